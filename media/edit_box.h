// "edts" with its "elst". The edit list is not applied: only its count is
// kept, with a private stream at its entries for the diagnostic walk.
#ifndef NQMP4CORE_MEDIA_EDIT_BOX_H
#define NQMP4CORE_MEDIA_EDIT_BOX_H

#include "box/box.h"

class EditListBox;

class EditBox : public Box {
 public:
  EditBox();
  ~EditBox() override;
  void Print() override;
  // MP4_ERROR for an "edts" that holds no child box at all.
  [[nodiscard]] virtual Mp4Status Read();

  EditListBox* GetEditList() const { return edit_list_; }

 private:
  EditListBox* edit_list_ = nullptr;
};

class EditListBox : public FullBox {
 public:
  EditListBox();
  ~EditListBox() override;
  // Reads every entry from the private stream.
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint32_t GetEntryCount() const { return entry_count_; }

 private:
  uint32_t entry_count_ = 0;
};

#endif
