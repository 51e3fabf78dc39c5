/*
 * Looks up a sample's composition offset without loading the table: Read keeps the entry count and
 * leaves the entries in the stream. GetCTSOffset passes the index to the run cursor, which fetches
 * runs through ReadRun and SeekEntry. Read must come first, since it sets up the cursor.
 */
#include "sample/composition_offset_box.h"

namespace {
constexpr uint32_t kEntrySize = 8;
}

CompositionOffsetBox::CompositionOffsetBox() : FullBox("mp4CompositionOffsetBox") {}

CompositionOffsetBox::~CompositionOffsetBox() = default;

Mp4Status CompositionOffsetBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  signed_v0_ = options_.signed_composition_offsets;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  uint64_t fit = BytesLeft() / kEntrySize;
  // A count larger than the box can hold is cut: with 20 bytes left, at most 2 entries remain.
  if (entry_count_ > fit) entry_count_ = static_cast<uint32_t>(fit);
  cursor_.Reset(entry_count_, Carry{});
  return SwitchToPrivateStream();
}

// In version 1, offset 0xFFFFFFFE is -2, so decoding time 10 gives 8.
uint64_t CompositionOffsetBox::CompositionTime(uint64_t decoding_time, uint32_t offset) const {
  // Some writers store negative offsets in a version-0 box; the open
  // option reads them as such.
  if (version_ == 1 || (signed_v0_ && offset >= 0x80000000u)) return decoding_time + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset)));
  return decoding_time + offset;
}

inline Mp4Status CompositionOffsetBox::ReadRun(uint32_t, Carry*, uint64_t* length, Run* run) {
  uint32_t count = 0;
  // Consumes exactly one entry, leaving the stream at the next.
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&count));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&run->offset));
  *length = count;
  return MP4_OK;
}

Mp4Status CompositionOffsetBox::SeekEntry(uint32_t entry, Carry*) {
  // Entries follow the 4-byte count, so entry 3 starts at 28.
  return GoToPosition(4 + uint64_t{kEntrySize} * entry);
}

Mp4Status CompositionOffsetBox::GetCTSOffset(uint32_t index, uint32_t* offset) {
  uint64_t within = 0;
  NQ_RETURN_IF_FAILED(cursor_.Find(*this, index, &within, nullptr));
  *offset = cursor_.values().offset;
  return MP4_OK;
}

void CompositionOffsetBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) == MP4_OK) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < entry_count_; ++j) {
      if (stream_->ReadU32(&value) != MP4_OK || stream_->ReadU32(&value) != MP4_OK) break;
    }
  }
  // The loop above moved the stream the cursor reads from.
  cursor_.Invalidate();
}
