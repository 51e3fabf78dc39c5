// "trun": one run of samples of a track fragment. Read reads the header
// only; the per-sample entries stay in the file and are read on demand
// (ReadEntry) by the fragment index.
#ifndef NQMP4CORE_FRAGMENT_TRACK_FRAGMENT_RUN_BOX_H
#define NQMP4CORE_FRAGMENT_TRACK_FRAGMENT_RUN_BOX_H

#include "box/box.h"

// One entry as stored; fields the run does not hold are left as they are.
struct TrackRunEntry {
  uint32_t duration;
  uint32_t size;
  uint32_t flags;
  uint32_t composition_offset;
};

class TrackFragmentRunBox : public FullBox {
 public:
  static constexpr uint32_t kDataOffset = 0x000001;
  static constexpr uint32_t kFirstSampleFlags = 0x000004;
  static constexpr uint32_t kDuration = 0x000100;
  static constexpr uint32_t kSize = 0x000200;
  static constexpr uint32_t kFlags = 0x000400;
  static constexpr uint32_t kCompositionOffset = 0x000800;

  TrackFragmentRunBox();
  [[nodiscard]] Mp4Status Read() override { return Read(UINT64_MAX); }
  // The header, reading no byte at or after `limit` (the end of the box
  // holding it). MP4_ERROR when the box is too small for the header fields
  // its flags announce (header_read() is then false), or when the entries
  // it announces do not fit in the box before `limit`. Leaves the stream at
  // the box's end.
  [[nodiscard]] Mp4Status Read(uint64_t limit);
  bool header_read() const { return header_read_; }

  bool Has(uint32_t flag) const { return (flags_ & flag) != 0; }

  // Bytes per entry for a run with these flags.
  static uint32_t EntrySize(uint32_t run_flags);
  // Reads one entry at the stream's position into `entry`.
  [[nodiscard]] static Mp4Status ReadEntry(NQfileStream* stream, uint32_t run_flags, TrackRunEntry* entry);

  uint32_t sample_count = 0;
  int32_t data_offset = 0;
  uint32_t first_sample_flags = 0;
  uint64_t entries_position = 0;  // file position of the first entry

 private:
  bool header_read_ = false;
};

#endif
