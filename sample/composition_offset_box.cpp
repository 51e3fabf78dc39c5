#include "sample/composition_offset_box.h"

#include "api/nqmp4core.h"

namespace {
constexpr uint32_t kEntrySize = 8;
}

CompositionOffsetBox::CompositionOffsetBox() : FullBox("mp4CompositionOffsetBox") {}

CompositionOffsetBox::~CompositionOffsetBox() = default;

Mp4Status CompositionOffsetBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  signed_v0_ = (stream_->OpenFlags() & MP4_OPEN_SIGNED_CTTS) != 0;
  if (stream_->ReadUInt32(&entry_count_) != 4) return MP4_END_OF_FILE;
  uint64_t fit = BytesLeft() / kEntrySize;
  if (entry_count_ > fit) entry_count_ = static_cast<uint32_t>(fit);
  checkpoints_.SetEntryCount(entry_count_);
  return SwitchToPrivateStream();
}

uint64_t CompositionOffsetBox::CompositionTime(uint64_t decoding_time, uint32_t offset) const {
  // Some writers store negative offsets in a version-0 box; the open
  // option reads them as such.
  if (version_ == 1 || (signed_v0_ && offset >= 0x80000000u)) return decoding_time + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset)));
  return decoding_time + offset;
}

Mp4Status CompositionOffsetBox::ReadEntry(uint32_t* count, uint32_t* offset) {
  if (stream_->ReadUInt32(count) != 4 || stream_->ReadUInt32(offset) != 4) return MP4_END_OF_FILE;
  ++entries_read_;
  return MP4_OK;
}

Mp4Status CompositionOffsetBox::AdvanceRun() {
  while (entries_read_ < entry_count_) {
    NQ_RETURN_IF_FAILED(ReadEntry(&samples_left_, &offset_));
    if (samples_left_ != 0) break;
  }
  return MP4_OK;
}

Mp4Status CompositionOffsetBox::Position(uint32_t index) {
  entries_read_ = 0;
  samples_left_ = 0;
  offset_ = 0;
  next_sample_ = index + 1;
  if (entry_count_ == 0) return MP4_OK;
  // A scan from the start passes every entry that starts at or before `index`.
  uint32_t first = 0;
  Point point{0};
  (void)checkpoints_.Find([index](const Point& p) { return p.samples_before <= index; }, &first, &point);
  NQ_RETURN_IF_FAILED(GoToPosition(4 + uint64_t{kEntrySize} * first));
  entries_read_ = first;
  uint32_t run_length = 0;
  NQ_RETURN_IF_FAILED(ReadEntry(&run_length, &offset_));
  uint64_t before = point.samples_before;
  while (before + run_length <= index && entries_read_ < entry_count_) {
    before += run_length;
    checkpoints_.Offer(entries_read_, Point{before});
    NQ_RETURN_IF_FAILED(ReadEntry(&run_length, &offset_));
  }
  uint64_t end = before + run_length;
  samples_left_ = index < end ? static_cast<uint32_t>(end - index - 1) : 0;
  return MP4_OK;
}

Mp4Status CompositionOffsetBox::GetCTSOffset(uint32_t index, uint32_t* offset) {
  Mp4Status status = MP4_OK;
  if (valid_ && next_sample_ == index) {
    if (samples_left_ == 0) status = AdvanceRun();
    if (status == MP4_OK) {
      if (samples_left_ != 0) --samples_left_;
      ++next_sample_;
    }
  } else {
    status = Position(index);
  }
  valid_ = status == MP4_OK;
  if (!valid_) return status;
  *offset = offset_;
  return MP4_OK;
}

void CompositionOffsetBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) == MP4_OK) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < entry_count_; ++j) {
      if (stream_->ReadUInt32(&value) != 4 || stream_->ReadUInt32(&value) != 4) break;
    }
  }
  valid_ = false;
}
