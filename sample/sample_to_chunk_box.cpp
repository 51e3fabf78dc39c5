#include "sample/sample_to_chunk_box.h"

namespace {
constexpr uint32_t kEntrySize = 12;
}

SampleToChunkBox::SampleToChunkBox() : FullBox("mp4SampleToChunkBox") {}

SampleToChunkBox::~SampleToChunkBox() = default;

Mp4Status SampleToChunkBox::AdvanceEntry() {
  first_chunk_ = next_first_chunk_;
  if (stream_->ReadUInt32(&samples_per_chunk_) != 4) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&description_index_) != 4) return MP4_END_OF_FILE;
  ++entries_read_;
  if (entries_read_ < entry_count_ && stream_->ReadUInt32(&next_first_chunk_) != 4) return MP4_END_OF_FILE;
  return MP4_OK;
}

Mp4Status SampleToChunkBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (stream_->ReadUInt32(&entry_count_) != 4) return MP4_END_OF_FILE;
  uint64_t fit = BytesLeft() / kEntrySize;
  if (entry_count_ > fit) entry_count_ = static_cast<uint32_t>(fit);
  checkpoints_.SetEntryCount(entry_count_);
  if (entry_count_ != 0) {
    if (stream_->ReadUInt32(&next_first_chunk_) != 4) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(AdvanceEntry());
    // Entries whose runs hold no chunk (the next entry starts at the same
    // chunk) are passed over.
    while (next_first_chunk_ <= first_chunk_ && entries_read_ < entry_count_) NQ_RETURN_IF_FAILED(AdvanceEntry());
    current_chunk_ = first_chunk_;
    samples_left_in_chunk_ = samples_per_chunk_;
  }
  return SwitchToPrivateStream();
}

Mp4Status SampleToChunkBox::Sequential() {
  // A chunk of samples_per_chunk 0 holds no sample: the samples go on in the
  // next entry's first chunk. Every pass either reads an entry or fails.
  while (samples_left_in_chunk_ == 0) {
    if (current_chunk_ == UINT32_MAX) return MP4_ERROR;
    ++current_chunk_;
    while (current_chunk_ >= next_first_chunk_ && entries_read_ < entry_count_) NQ_RETURN_IF_FAILED(AdvanceEntry());
    samples_left_in_chunk_ = samples_per_chunk_;
    if (samples_per_chunk_ == 0) {
      if (entries_read_ >= entry_count_) return MP4_ERROR;
      current_chunk_ = next_first_chunk_ - 1;
    }
  }
  return MP4_OK;
}

Mp4Status SampleToChunkBox::Position(uint32_t index) {
  if (entry_count_ == 0) return MP4_ERROR;
  uint64_t run_start = 0;
  uint64_t run_length = 0;
  entries_read_ = 0;
  // A scan from the start enters every entry whose run starts at or before
  // `index`.
  uint32_t first = 0;
  Point point{0, 0};
  if (checkpoints_.Find([index](const Point& p) { return p.run_start <= index; }, &first, &point)) {
    NQ_RETURN_IF_FAILED(GoToPosition(8 + uint64_t{kEntrySize} * first));
    entries_read_ = first;
    next_first_chunk_ = point.first_chunk;
    run_start = point.run_start;
  } else {
    NQ_RETURN_IF_FAILED(GoToPosition(4));
    if (stream_->ReadUInt32(&next_first_chunk_) != 4) return MP4_END_OF_FILE;
  }
  while (run_start + run_length <= index && entries_read_ < entry_count_) {
    run_start += run_length;
    checkpoints_.Offer(entries_read_, Point{run_start, next_first_chunk_});
    NQ_RETURN_IF_FAILED(AdvanceEntry());
    if (entries_read_ < entry_count_) {
      run_length = static_cast<uint64_t>(next_first_chunk_ - first_chunk_) * samples_per_chunk_;
    }
  }
  // Only the last entry's endless run can stop the scan with no samples.
  if (samples_per_chunk_ == 0) return MP4_ERROR;
  uint64_t d = index - run_start;
  current_chunk_ = static_cast<uint32_t>(first_chunk_ + d / samples_per_chunk_);
  samples_left_in_chunk_ = static_cast<uint32_t>(samples_per_chunk_ - d % samples_per_chunk_);
  return MP4_OK;
}

Mp4Status SampleToChunkBox::GetChunkIndex(uint32_t index, uint32_t* position, uint32_t* chunk) {
  if (entry_count_ == 0) return MP4_ERROR;
  Mp4Status status = (valid_ && next_sample_ == index) ? Sequential() : Position(index);
  valid_ = status == MP4_OK;
  if (!valid_) return status;
  *position = samples_per_chunk_ - samples_left_in_chunk_;
  --samples_left_in_chunk_;
  next_sample_ = index + 1;
  *chunk = current_chunk_;
  return MP4_OK;
}

Mp4Status SampleToChunkBox::GetSampleDescriptionIndex(uint32_t chunk, uint32_t* description) {
  if (!valid_ || chunk != current_chunk_) return MP4_ERROR;
  *description = description_index_;
  return MP4_OK;
}

void SampleToChunkBox::Print() {
  FullBox::Print();
  if (GoToPosition(4) == MP4_OK) {
    uint32_t value = 0;
    for (uint32_t j = 0; j < entry_count_; ++j) {
      if (stream_->ReadUInt32(&value) != 4 || stream_->ReadUInt32(&value) != 4 || stream_->ReadUInt32(&value) != 4)
        break;
    }
  }
  valid_ = false;
}
