// "ilst": the iTunes-style item list. Each child is one item named by its
// box type ("©nam", "trkn", "covr"), by a "mean"/"name" pair ("----"), or by
// its index into a "keys" list; its values are "data" boxes. Only where each
// value lies is kept; the values are read when a caller asks for them.
#ifndef NQMP4CORE_MOVIE_ITEM_LIST_BOX_H
#define NQMP4CORE_MOVIE_ITEM_LIST_BOX_H

#include "box/box.h"
#include "movie/tag_item.h"

class ItemListBox : public Box {
 public:
  ItemListBox();
  ~ItemListBox() override;

  void Print() override;
  // Reads every item it can; a damaged item is passed over, and the list
  // ends at the first child whose size does not fit. Always leaves the
  // stream at the box's end and returns that move's status.
  [[nodiscard]] virtual Mp4Status Read();

  TagItemList& Items() { return items_; }

 private:
  TagItemList items_;
};

// Reads the "data" boxes of one item whose payload runs from `payload` to
// `end` and appends an item per value (every cover, the first value of any
// other item) to `list`, named as the code says. A "----" item takes the name
// of its "name" box. Appends nothing for a damaged item.
void ReadItemValues(NQfileStream* stream, uint64_t payload, uint64_t end, uint32_t code, TagItemList* list);

// The end of the child box whose header `child` read, when the child lies
// within [.., parent_end) and is at least a header long; 0 otherwise (the
// child is damaged and the list it belongs to ends there).
uint64_t ChildEnd(const Box& child, uint64_t parent_end);
// The end of `box` as a position: its start plus size, or the end of the
// stream for a box of size 0 or one whose end wraps.
uint64_t BoxEnd(Box& box);

#endif
