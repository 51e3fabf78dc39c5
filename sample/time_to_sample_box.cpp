#include "sample/time_to_sample_box.h"

namespace {
constexpr uint32_t kEntrySize = 8;
}

TimeToSampleBox::TimeToSampleBox() : FullBox() {}

TimeToSampleBox::~TimeToSampleBox() = default;

Mp4Status TimeToSampleBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (stream_->ReadUInt32(&entry_count_) != 4) return MP4_END_OF_FILE;
  // Entries the box cannot hold would be read from whatever follows it.
  uint64_t fit = BytesLeft() / kEntrySize;
  if (entry_count_ > fit) entry_count_ = static_cast<uint32_t>(fit);
  checkpoints_.SetEntryCount(entry_count_);
  return SwitchToPrivateStream();
}

Mp4Status TimeToSampleBox::ReadEntry(uint32_t* count, int32_t* delta) {
  uint32_t raw_delta = 0;
  if (stream_->ReadUInt32(count) != 4 || stream_->ReadUInt32(&raw_delta) != 4) return MP4_END_OF_FILE;
  *delta = static_cast<int32_t>(raw_delta);
  ++entries_read_;
  return MP4_OK;
}

Mp4Status TimeToSampleBox::AdvanceRun() {
  while (entries_read_ < entry_count_) {
    NQ_RETURN_IF_FAILED(ReadEntry(&samples_left_, &delta_));
    if (samples_left_ != 0) break;
  }
  return MP4_OK;
}

Mp4Status TimeToSampleBox::Position(uint32_t index) {
  entries_read_ = 0;
  samples_left_ = 0;
  delta_ = 0;
  decoding_time_ = 0;
  next_sample_ = index + 1;
  if (entry_count_ == 0) return MP4_OK;
  // A scan from the start passes every entry that starts before `index`.
  uint32_t first = 0;
  Point point{0, 0};
  (void)checkpoints_.Find([index](const Point& p) { return p.samples_before < index; }, &first, &point);
  NQ_RETURN_IF_FAILED(GoToPosition(4 + uint64_t{kEntrySize} * first));
  entries_read_ = first;
  uint32_t run_length = 0;
  NQ_RETURN_IF_FAILED(ReadEntry(&run_length, &delta_));
  uint64_t before = point.samples_before;
  uint64_t time = point.decoding_time;
  while (before + run_length < index && entries_read_ < entry_count_) {
    before += run_length;
    time += static_cast<uint64_t>(static_cast<int64_t>(run_length) * delta_);
    checkpoints_.Offer(entries_read_, Point{before, time});
    NQ_RETURN_IF_FAILED(ReadEntry(&run_length, &delta_));
  }
  uint64_t position = index - before;
  time += static_cast<uint64_t>(static_cast<int64_t>(position) * delta_);
  decoding_time_ = time;
  if (position < run_length) {
    samples_left_ = static_cast<uint32_t>(run_length - position - 1);
  } else {
    samples_left_ = 0;
    if (position == run_length) {
      NQ_RETURN_IF_FAILED(AdvanceRun());
      if (samples_left_ != 0) --samples_left_;
    }
  }
  return MP4_OK;
}

Mp4Status TimeToSampleBox::GetDTS(uint32_t index, uint64_t* time) {
  Mp4Status status = MP4_OK;
  if (valid_ && next_sample_ == index) {
    decoding_time_ += static_cast<uint64_t>(static_cast<int64_t>(delta_));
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
  *time = decoding_time_;
  return MP4_OK;
}

Mp4Status TimeToSampleBox::GetDuration(uint32_t index, uint32_t* duration) {
  if (!valid_ || next_sample_ != index + 1) {
    uint64_t time = 0;
    NQ_RETURN_IF_FAILED(GetDTS(index, &time));
  }
  *duration = static_cast<uint32_t>(delta_);
  return MP4_OK;
}

void TimeToSampleBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) == MP4_OK) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < entry_count_; ++j) {
      if (stream_->ReadUInt32(&value) != 4 || stream_->ReadUInt32(&value) != 4) break;
    }
  }
  valid_ = false;
}
