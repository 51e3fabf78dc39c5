// "stts": decoding times in run-length form, read on demand.
#ifndef NQMP4CORE_SAMPLE_TIME_TO_SAMPLE_BOX_H
#define NQMP4CORE_SAMPLE_TIME_TO_SAMPLE_BOX_H

#include "box/box.h"
#include "sample/run_cursor.h"

// Each entry is a run of samples with one delta; the run cursor places a
// sample, and the time is the run's start time plus its deltas before it.
class TimeToSampleBox : public FullBox {
 public:
  TimeToSampleBox();
  ~TimeToSampleBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  // Decoding time of sample `index` (from 0), in media time-scale units.
  [[nodiscard]] Mp4Status GetDTS(uint32_t index, uint64_t* time);
  // Decoding duration of sample `index`, the delta of its run: free right
  // after GetDTS(index), a lookup of that sample otherwise.
  [[nodiscard]] Mp4Status GetDuration(uint32_t index, uint32_t* duration);

  uint32_t GetEntryCount() const { return entry_count_; }

 private:
  template <class, class>
  friend class nq::RunCursor;
  struct Run {
    uint64_t start_time;  // decoding time of the run's first sample
    int32_t delta;
  };
  // The decoding time at the start of the next run (modulo 2^64).
  struct Carry {
    uint64_t time;
  };
  // The cursor reads entries with these; inline (defined in the .cpp file)
  // because a pass over one-sample runs calls ReadRun for every sample.
  [[nodiscard]] inline Mp4Status ReadRun(uint32_t entry, Carry* carry, uint64_t* length, Run* run);
  [[nodiscard]] Mp4Status SeekEntry(uint32_t entry, Carry* carry);

  uint32_t entry_count_ = 0;
  nq::RunCursor<Run, Carry> cursor_;
};

#endif
