// "edts" with its "elst": the count is read with the box, the entries on
// request (ReadEntries) from a private stream at them.
#ifndef NQMP4CORE_MEDIA_EDIT_BOX_H
#define NQMP4CORE_MEDIA_EDIT_BOX_H

#include <cstdint>

#include "box/box.h"

class EditListBox;

namespace nq {

// One "elst" entry, widened to the version-1 fields.
struct EditEntry {
  uint64_t segment_duration;  // movie time scale
  int64_t media_time;         // media time scale; -1 for an empty edit
  int32_t media_rate;         // 16.16 fixed point
};

// The entries of an edit list, owned (NQMalloc).
class EditList {
 public:
  EditList() = default;
  ~EditList();
  EditList(const EditList&) = delete;
  EditList& operator=(const EditList&) = delete;

  uint32_t Count() const { return count_; }
  const EditEntry& operator[](uint32_t i) const { return entries_[i]; }
  const EditEntry* begin() const { return entries_; }
  const EditEntry* end() const { return entries_ + count_; }

 private:
  friend class ::EditListBox;
  EditEntry* entries_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace nq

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

  // Edits beyond this many are not kept: no real list comes near it, and the
  // count is untrusted.
  static constexpr uint32_t kMaxEdits = 1u << 16;
  // Reads the entries into `out` (empty first): as many as the count says,
  // the box holds, the stream holds and kMaxEdits allows; no field is read
  // past the box. Stops at the first entry that cannot be read, keeping
  // those before it. MP4_ERROR when memory runs out.
  [[nodiscard]] Mp4Status ReadEntries(nq::EditList* out);

 private:
  uint32_t entry_count_ = 0;
};

#endif
