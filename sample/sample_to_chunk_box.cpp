/*
 * Finds the chunk of a sample and its place there by walking run-length entries through a cursor.
 * The cursor calls ReadRun and SeekEntry to move over the table and reports how far into a run the
 * sample lies; Place turns that into chunk and position. GetChunkIndex keeps the result, and
 * GetSampleDescriptionIndex relies on it, so the two are called in that order.
 */
#include "sample/sample_to_chunk_box.h"

namespace {
constexpr uint32_t kEntrySize = 12;
}

SampleToChunkBox::SampleToChunkBox() : FullBox("mp4SampleToChunkBox") {}

SampleToChunkBox::~SampleToChunkBox() = default;

Mp4Status SampleToChunkBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  uint64_t fit = BytesLeft() / kEntrySize;
  // After this cut the last entry that fits counts as the last run, the one without an end.
  if (entry_count_ > fit) entry_count_ = static_cast<uint32_t>(fit);
  Carry first{0};
  // Read ahead because ReadRun expects the stream just behind an entry's first_chunk, with that
  // value in the carry.
  if (entry_count_ != 0) NQ_RETURN_IF_FAILED(stream_->ReadU32(&first.first_chunk));
  cursor_.Reset(entry_count_, first);
  return SwitchToPrivateStream();
}

inline Mp4Status SampleToChunkBox::ReadRun(uint32_t entry, Carry* carry, uint64_t* length, Run* run) {
  run->first_chunk = carry->first_chunk;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&run->samples_per_chunk));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&run->description));
  *length = 0;
  // The last entry's run has no end: there is no next first_chunk to read.
  if (entry + 1 >= entry_count_) return MP4_OK;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&carry->first_chunk));
  // First chunks 1 and then 5 with 3 samples each give (5 - 1) * 3 = 12 samples. The test keeps
  // the unsigned difference from wrapping; otherwise the length stays 0.
  if (carry->first_chunk > run->first_chunk) {
    *length = uint64_t{carry->first_chunk - run->first_chunk} * run->samples_per_chunk;
  }
  return MP4_OK;
}

Mp4Status SampleToChunkBox::SeekEntry(uint32_t entry, Carry* carry) {
  // Lands behind the entry's first_chunk, at 32 for entry 2, which starts at 28. The carry is not
  // touched, so it must already hold that first_chunk.
  if (entry != 0) return GoToPosition(8 + uint64_t{kEntrySize} * entry);
  NQ_RETURN_IF_FAILED(GoToPosition(4));
  return stream_->ReadU32(&carry->first_chunk);
}

inline Mp4Status SampleToChunkBox::Place(uint64_t within, bool continued) {
  const Run& run = cursor_.values();
  // Only the last entry's endless run can hold a sample without chunks.
  if (run.samples_per_chunk == 0) return MP4_ERROR;
  // Valid only for the sample right after the last one placed, in the same run, since it steps the
  // stored chunk and position.
  if (continued) {
    if (++position_ < run.samples_per_chunk) return MP4_OK;
    if (chunk_ == UINT32_MAX) return MP4_ERROR;
    ++chunk_;
    position_ = 0;
    return MP4_OK;
  }
  // With first_chunk 5, 3 samples per chunk and within 7, this gives chunk 5 + 2 = 7 and position
  // 1.
  uint64_t chunks = within / run.samples_per_chunk;
  if (chunks > UINT32_MAX - run.first_chunk) return MP4_ERROR;
  chunk_ = static_cast<uint32_t>(run.first_chunk + chunks);
  position_ = static_cast<uint32_t>(within % run.samples_per_chunk);
  return MP4_OK;
}

Mp4Status SampleToChunkBox::GetChunkIndex(uint32_t index, uint32_t* position, uint32_t* chunk) {
  if (entry_count_ == 0) return MP4_ERROR;
  uint64_t within = 0;
  bool continued = false;
  Mp4Status status = cursor_.Find(*this, index, &within, &continued);
  if (status == MP4_OK) status = Place(within, continued);
  valid_ = status == MP4_OK;
  if (!valid_) {
    // The chunk and place may have moved: the next lookup starts afresh.
    cursor_.Invalidate();
    return status;
  }
  *position = position_;
  *chunk = chunk_;
  return MP4_OK;
}

Mp4Status SampleToChunkBox::GetSampleDescriptionIndex(uint32_t chunk, uint32_t* description) {
  if (!valid_ || chunk != chunk_) return MP4_ERROR;
  *description = cursor_.values().description;
  return MP4_OK;
}

void SampleToChunkBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) == MP4_OK) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < entry_count_; ++j) {
      if (stream_->ReadU32(&value) != MP4_OK || stream_->ReadU32(&value) != MP4_OK ||
          stream_->ReadU32(&value) != MP4_OK)
        break;
    }
  }
  // The loop moved the stream without the cursor's knowledge, so both the cursor and the last
  // answer are dropped.
  valid_ = false;
  cursor_.Invalidate();
}
