/*
 * Maps the place of a random access point to its sample number by reading a table of 32-bit
 * entries on demand. Read notes how many entries are stated and how many fit in the box; each
 * lookup then seeks for itself, so lookups may come in any order.
 */
#include "sample/sync_sample_box.h"

SyncSampleBox::SyncSampleBox() : FullBox("mp4SyncSampleBox") {}

SyncSampleBox::~SyncSampleBox() = default;

Mp4Status SyncSampleBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  if (key != PROP_SYNC_SAMPLE_COUNT) return MP4_ERROR;
  *static_cast<uint32_t*>(out) = entry_count_;
  return MP4_OK;
}

Mp4Status SyncSampleBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  uint64_t fit = BytesLeft() / 4;
  entries_held_ = entry_count_ < fit ? entry_count_ : static_cast<uint32_t>(fit);
  return SwitchToPrivateStream();
}

Mp4Status SyncSampleBox::GetRandomAccessPoint(uint32_t index, uint32_t* sample) {
  if (index >= entry_count_ || index >= entries_held_) return MP4_ERROR;
  // Entry 3 lies at 4 + 4 * 3 = 16, behind the count field.
  NQ_RETURN_IF_FAILED(GoToPosition(4 + uint64_t{4} * index));
  uint32_t number = 0;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&number));
  *sample = number - 1;
  return MP4_OK;
}

void SyncSampleBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) != MP4_OK) return;
  uint32_t number = 0;
  for (uint32_t j = 0; j < entries_held_; ++j) {
    if (stream_->ReadU32(&number) != MP4_OK) break;
  }
}
