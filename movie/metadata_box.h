// "meta": a metadata container. Its handler says how the item list names
// its items: "mdir" (iTunes: by box type) or "mdta" (by index into the
// "keys" box, the reverse-domain names phones write). Both the ISO form (a
// full box) and the QuickTime form (a plain box) are read.
#ifndef NQMP4CORE_MOVIE_METADATA_BOX_H
#define NQMP4CORE_MOVIE_METADATA_BOX_H

#include "box/box.h"
#include "movie/tag_item.h"

class ItemListBox;

// "keys": the names of an "mdta" item list, in order from index 1.
class MetadataKeysBox : public FullBox {
 public:
  MetadataKeysBox();
  ~MetadataKeysBox() override;

  void Print() override;
  // Reads the names the box holds (each cut to TagItem::kMaxKey bytes); an
  // entry that does not fit ends the list. Leaves the stream at the end.
  [[nodiscard]] Mp4Status Read() override;

  // The name at `index` (from 1), or nullptr.
  const char* GetKey(uint32_t index) const;
  uint32_t GetKeyCount() const { return names_.Count(); }

 private:
  TagItemList names_;  // only the keys are used
};

class MetadataBox : public Box {
 public:
  MetadataBox();
  ~MetadataBox() override;

  void Print() override;
  // Never fails on damaged contents: what can be read is kept and the stream
  // is left at the box's end (the status of that move is returned).
  [[nodiscard]] virtual Mp4Status Read();

  uint32_t GetHandlerType() const { return handler_type_; }
  // The items of the list, named; nullptr without an item list.
  TagItemList* GetItems();

 private:
  uint32_t handler_type_ = 0;
  MetadataKeysBox* keys_ = nullptr;
  ItemListBox* items_ = nullptr;
};

#endif
