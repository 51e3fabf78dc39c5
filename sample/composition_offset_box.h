// "ctts": composition offsets in run-length form, read on demand.
#ifndef NQMP4CORE_SAMPLE_COMPOSITION_OFFSET_BOX_H
#define NQMP4CORE_SAMPLE_COMPOSITION_OFFSET_BOX_H

#include "box/box.h"
#include "sample/run_checkpoints.h"

// Same run cache as the time-to-sample box: the next sample costs at most one
// entry read, any other sample a scan from the nearest checkpoint before it.
class CompositionOffsetBox : public FullBox {
 public:
  CompositionOffsetBox();
  ~CompositionOffsetBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  // The offset of sample `index` as stored (32 bits). Version 1 boxes hold
  // signed offsets; see CompositionTime.
  [[nodiscard]] Mp4Status GetCTSOffset(uint32_t index, uint32_t* offset);

  // The composition time of a sample at `decoding_time` with the stored
  // `offset`: unsigned in a version-0 box, signed in a version-1 box
  // (ISO/IEC 14496-12), modulo 2^64.
  uint64_t CompositionTime(uint64_t decoding_time, uint32_t offset) const;

  uint32_t GetEntryCount() const { return entry_count_; }

 private:
  [[nodiscard]] Mp4Status AdvanceRun();
  [[nodiscard]] Mp4Status ReadEntry(uint32_t* count, uint32_t* offset);
  [[nodiscard]] Mp4Status Position(uint32_t index);

  uint32_t entry_count_ = 0;
  uint32_t samples_left_ = 0;
  uint32_t offset_ = 0;
  uint32_t next_sample_ = 0;
  uint32_t entries_read_ = 0;
  bool valid_ = true;
  bool signed_v0_ = false;  // MP4_OPEN_SIGNED_CTTS
  struct Point {
    uint64_t samples_before;
  };
  nq::RunCheckpoints<Point> checkpoints_;
};

#endif
