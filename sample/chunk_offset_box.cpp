/*
 * Looks up chunk positions in tables of 4-byte or 8-byte entries without loading them. Read takes
 * the count and moves to a private stream; each lookup then asks Classify whether to reuse the
 * cached offset, read on or seek first. A failed seek or read clears valid_, so the next lookup
 * seeks.
 */
#include "sample/chunk_offset_box.h"

namespace {
enum { kNextEntry = 0, kCached = 1, kReposition = 2 };
}

GenericChunkOffsetBox::GenericChunkOffsetBox(const char* name) : FullBox(name) {}

GenericChunkOffsetBox::~GenericChunkOffsetBox() = default;

Mp4Status GenericChunkOffsetBox::ReadTable(uint32_t entry_size) {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  uint64_t fit = BytesLeft() / entry_size;
  // Limits lookups to entries the box has room for: a count of 10 with 20 bytes left and 4-byte
  // entries gives 5. entry_count_ keeps the stored number.
  entries_held_ = entry_count_ < fit ? entry_count_ : static_cast<uint32_t>(fit);
  return SwitchToPrivateStream();
}

int GenericChunkOffsetBox::Classify(uint32_t chunk, Mp4Status* status) const {
  *status = MP4_OK;
  if (chunk == 0 || chunk > entries_held_) {
    *status = MP4_ERROR;
    return kReposition;
  }
  if (!valid_) return kReposition;
  // After Read, cached_chunk_ is 0 and the stream stands at the first entry, so chunk 1 counts as
  // next and needs no seek.
  if (uint64_t{cached_chunk_} + 1 == chunk) return kNextEntry;
  if (cached_chunk_ == chunk) return kCached;
  return kReposition;
}

void GenericChunkOffsetBox::WalkEntries() {
  uint64_t offset = 0;
  for (uint32_t c = 1; c <= entries_held_; ++c) {
    if (GetChunkOffset(c, &offset) != MP4_OK) break;
  }
}

ChunkOffsetBox::ChunkOffsetBox() : GenericChunkOffsetBox("mp4ChunkOffsetBox") {}

ChunkOffsetBox::~ChunkOffsetBox() = default;

Mp4Status ChunkOffsetBox::Read() { return ReadTable(4); }

Mp4Status ChunkOffsetBox::GetChunkOffset(uint32_t chunk, uint64_t* offset) {
  Mp4Status status;
  int how = Classify(chunk, &status);
  if (status != MP4_OK) return status;
  if (how != kCached) {
    if (how == kReposition) {
      // Positions count from the 4-byte entry count, so chunk 1 lies at 4 and chunk 3 at 12.
      status = GoToPosition(uint64_t{4} * chunk);
      if (status != MP4_OK) {
        valid_ = false;
        return status;
      }
    }
    status = stream_->ReadU32(&cached_offset_);
    if (status != MP4_OK) {
      valid_ = false;
      return status;
    }
    cached_chunk_ = chunk;
    valid_ = true;
  }
  *offset = cached_offset_;
  return MP4_OK;
}

void ChunkOffsetBox::Print() {
  GenericChunkOffsetBox::Print();
  WalkEntries();
}

ChunkLargeOffsetBox::ChunkLargeOffsetBox() : GenericChunkOffsetBox("ChunkLargeOffsetBox") {}

ChunkLargeOffsetBox::~ChunkLargeOffsetBox() = default;

Mp4Status ChunkLargeOffsetBox::Read() { return ReadTable(8); }

Mp4Status ChunkLargeOffsetBox::GetChunkOffset(uint32_t chunk, uint64_t* offset) {
  Mp4Status status;
  int how = Classify(chunk, &status);
  if (status != MP4_OK) return status;
  if (how != kCached) {
    if (how == kReposition) {
      // The 4-byte count precedes 8-byte entries: chunk 1 lies at 4, chunk 3 at 20.
      status = GoToPosition(uint64_t{8} * chunk - 4);
      if (status != MP4_OK) {
        valid_ = false;
        return status;
      }
    }
    status = stream_->ReadU64(&cached_offset_);
    if (status != MP4_OK) {
      valid_ = false;
      return status;
    }
    cached_chunk_ = chunk;
    valid_ = true;
  }
  *offset = cached_offset_;
  return MP4_OK;
}

void ChunkLargeOffsetBox::Print() {
  GenericChunkOffsetBox::Print();
  WalkEntries();
}
