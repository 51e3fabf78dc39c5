// "ctts": composition offsets in run-length form, read on demand.
#ifndef NQMP4CORE_SAMPLE_COMPOSITION_OFFSET_BOX_H
#define NQMP4CORE_SAMPLE_COMPOSITION_OFFSET_BOX_H

#include "box/box.h"
#include "sample/run_cursor.h"

// Each entry is a run of samples with one offset, placed by the run cursor.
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
  template <class, class>
  friend class nq::RunCursor;
  struct Run {
    uint32_t offset;
  };
  // Nothing but the sample count passes from one entry to the next.
  struct Carry {};
  // The cursor reads entries with these; inline (defined in the .cpp file)
  // because a pass over one-sample runs calls ReadRun for every sample.
  [[nodiscard]] inline Mp4Status ReadRun(uint32_t entry, Carry* carry, uint64_t* length, Run* run);
  [[nodiscard]] Mp4Status SeekEntry(uint32_t entry, Carry* carry);

  uint32_t entry_count_ = 0;
  nq::RunCursor<Run, Carry> cursor_;
  bool signed_v0_ = false;  // MP4_OPEN_SIGNED_CTTS
};

#endif
