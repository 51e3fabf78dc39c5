/*
 * Reads an "edts" box down to its "elst" child and decodes the entries only while printing.
 * EditBox owns the list box made during its read. The list box's Print relies on the count and the
 * private stream that its Read leaves behind.
 */
#include "media/edit_box.h"

#include "box/container.h"

EditBox::EditBox() : Box("mp4EditBox") {}

EditBox::~EditBox() { delete edit_list_; }

void EditBox::Print() {
  Box::Print();
  if (edit_list_ != nullptr) edit_list_->Print();
}

Mp4Status EditBox::Read() {
  return nq::ReadChildren(
      *this,
      [this](Box& scratch, uint32_t type) -> Mp4Status {
        if (type == FourCC("elst")) return nq::ReadChildInto(edit_list_, scratch);
        return nq::kSkipChild;
      },
      MP4_ERROR);
}

EditListBox::EditListBox() : FullBox("mp4EditListBox") {}

EditListBox::~EditListBox() = default;

void EditListBox::Print() {
  FullBox::Print();
  // The entries follow the 4-byte count.
  if (GoToPosition(4) != MP4_OK) return;
  for (uint32_t i = 0; i < entry_count_; ++i) {
    uint64_t segment_duration = 0;
    uint64_t media_time = 0;
    uint16_t rate_integer = 0, rate_fraction = 0;
    bool ok;
    // An entry takes 20 bytes in version 1 (8 + 8 + 4) and 12 bytes otherwise (4 + 4 + 4).
    if (version_ == 1) {
      ok = stream_->ReadU64(&segment_duration) == MP4_OK && stream_->ReadU64(&media_time) == MP4_OK;
    } else {
      uint32_t duration32 = 0;
      int32_t time32 = 0;
      ok = stream_->ReadU32(&duration32) == MP4_OK && stream_->ReadS32(&time32) == MP4_OK;
      segment_duration = duration32;
      // Widened through a signed type, so a 32-bit -1 becomes 0xFFFFFFFFFFFFFFFF, the same value a
      // version 1 entry holds for -1.
      media_time = static_cast<uint64_t>(int64_t{time32});
    }
    ok = ok && stream_->ReadU16(&rate_integer) == MP4_OK && stream_->ReadU16(&rate_fraction) == MP4_OK;
    // The count is untrusted: stop at the end of the data.
    if (!ok) break;
  }
}

Mp4Status EditListBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  return SwitchToPrivateStream();
}
