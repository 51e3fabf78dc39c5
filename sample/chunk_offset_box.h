// "stco" and "co64": the file position of every chunk, read on demand.
#ifndef NQMP4CORE_SAMPLE_CHUNK_OFFSET_BOX_H
#define NQMP4CORE_SAMPLE_CHUNK_OFFSET_BOX_H

#include "box/box.h"

// Both tables cache the offset of the chunk looked up last; the private
// stream stands right after its entry, so the next chunk costs one read and
// no seek.
class GenericChunkOffsetBox : public FullBox {
 public:
  explicit GenericChunkOffsetBox(const char* name);
  ~GenericChunkOffsetBox() override;

  // File position of chunk `chunk` (from 1). MP4_ERROR for chunk 0 and for
  // chunks beyond the table.
  [[nodiscard]] virtual Mp4Status GetChunkOffset(uint32_t chunk, uint64_t* offset) = 0;

  uint32_t GetEntryCount() const { return entry_count_; }

 protected:
  // Reads version, flags and the entry count, then switches to the private
  // stream. `entry_size` is 4 or 8.
  [[nodiscard]] Mp4Status ReadTable(uint32_t entry_size);
  // Where the next entry read comes from: 0 when the entry of `chunk` lies
  // right at the private stream's position, 1 when it is the cached one, 2
  // when the stream must be positioned; MP4_ERROR through `status` for a
  // chunk outside the table.
  int Classify(uint32_t chunk, Mp4Status* status) const;
  void WalkEntries();

  uint32_t entry_count_ = 0;
  // Entries that lie within the box; lookups beyond them fail.
  uint32_t entries_held_ = 0;
  uint32_t cached_chunk_ = 0;
  bool valid_ = true;
};

class ChunkOffsetBox : public GenericChunkOffsetBox {
 public:
  ChunkOffsetBox();
  ~ChunkOffsetBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;
  [[nodiscard]] Mp4Status GetChunkOffset(uint32_t chunk, uint64_t* offset) override;

 private:
  uint32_t cached_offset_ = 0;
};

class ChunkLargeOffsetBox : public GenericChunkOffsetBox {
 public:
  ChunkLargeOffsetBox();
  ~ChunkLargeOffsetBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;
  [[nodiscard]] Mp4Status GetChunkOffset(uint32_t chunk, uint64_t* offset) override;

 private:
  uint64_t cached_offset_ = 0;
};

#endif
