/*
 * Turns a sample index into a decoding time or duration from run-length entries that stay in the
 * stream. Read() parses the entry count, limits it to what the box holds and resets the cursor,
 * then switches streams; later lookups go through the cursor, which calls SeekEntry and ReadRun.
 * Cursor and stream position belong together, so Print(), which moves the stream, ends by
 * invalidating the cursor.
 */
#include "sample/time_to_sample_box.h"

namespace {
constexpr uint32_t kEntrySize = 8;
}

TimeToSampleBox::TimeToSampleBox() : FullBox() {}

TimeToSampleBox::~TimeToSampleBox() = default;

Mp4Status TimeToSampleBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  // Entries the box cannot hold would be read from whatever follows it.
  uint64_t fit = BytesLeft() / kEntrySize;
  if (entry_count_ > fit) entry_count_ = static_cast<uint32_t>(fit);
  cursor_.Reset(entry_count_, Carry{0});
  return SwitchToPrivateStream();
}

inline Mp4Status TimeToSampleBox::ReadRun(uint32_t, Carry* carry, uint64_t* length, Run* run) {
  uint32_t count = 0;
  uint32_t delta = 0;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&count));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&delta));
  run->delta = static_cast<int32_t>(delta);
  run->start_time = carry->time;
  // The delta is signed, so the product is formed in 64 bits and wraps when added: delta -2 with
  // count 3 takes 6 off the time.
  carry->time += static_cast<uint64_t>(int64_t{run->delta} * count);
  *length = count;
  return MP4_OK;
}

Mp4Status TimeToSampleBox::SeekEntry(uint32_t entry, Carry*) {
  // The first 4 bytes are the entry count, so entry 3 starts at 4 + 8 * 3 = 28.
  return GoToPosition(4 + uint64_t{kEntrySize} * entry);
}

Mp4Status TimeToSampleBox::GetDTS(uint32_t index, uint64_t* time) {
  uint64_t within = 0;
  NQ_RETURN_IF_FAILED(cursor_.Find(*this, index, &within, nullptr));
  const Run& run = cursor_.values();
  // Modulo 2^64, as the deltas are summed.
  *time = run.start_time + within * static_cast<uint64_t>(int64_t{run.delta});
  return MP4_OK;
}

Mp4Status TimeToSampleBox::GetDuration(uint32_t index, uint32_t* duration) {
  if (!cursor_.Holds(index)) {
    uint64_t time = 0;
    NQ_RETURN_IF_FAILED(GetDTS(index, &time));
  }
  *duration = static_cast<uint32_t>(cursor_.values().delta);
  return MP4_OK;
}

void TimeToSampleBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) == MP4_OK) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < entry_count_; ++j) {
      if (stream_->ReadU32(&value) != MP4_OK || stream_->ReadU32(&value) != MP4_OK) break;
    }
  }
  cursor_.Invalidate();
}
