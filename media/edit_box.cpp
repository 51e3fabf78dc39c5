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
    if (version_ == 1) {
      ok = stream_->ReadUInt64(&segment_duration) == 8 && stream_->ReadUInt64(&media_time) == 8;
    } else {
      uint32_t duration32 = 0, time32 = 0;
      ok = stream_->ReadUInt32(&duration32) == 4 && stream_->ReadUInt32(&time32) == 4;
      segment_duration = duration32;
      media_time = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(time32)));
    }
    ok = ok && stream_->ReadUInt16(&rate_integer) == 2 && stream_->ReadUInt16(&rate_fraction) == 2;
    // The count is untrusted: stop at the end of the data.
    if (!ok) break;
  }
}

Mp4Status EditListBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (stream_->ReadUInt32(&entry_count_) != 4) return MP4_END_OF_FILE;
  return SwitchToPrivateStream();
}
