// "stts": decoding times in run-length form, read on demand.
#ifndef NQMP4CORE_SAMPLE_TIME_TO_SAMPLE_BOX_H
#define NQMP4CORE_SAMPLE_TIME_TO_SAMPLE_BOX_H

#include "box/box.h"
#include "sample/run_checkpoints.h"

// Keeps the run that the last looked-up sample lies in, so that the next
// sample costs at most one entry read and never a seek; any other sample is
// found by scanning the runs, from the nearest checkpoint before it.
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
  // Reads entries until one with a nonzero sample count; at the end of the
  // table the last entry's values stay.
  [[nodiscard]] Mp4Status AdvanceRun();
  [[nodiscard]] Mp4Status ReadEntry(uint32_t* count, int32_t* delta);
  [[nodiscard]] Mp4Status Position(uint32_t index);

  uint32_t entry_count_ = 0;
  uint32_t samples_left_ = 0;
  int32_t delta_ = 0;
  uint32_t entries_read_ = 0;
  uint32_t next_sample_ = 0;
  uint64_t decoding_time_ = 0;
  // False after a failed lookup or a Print: the next lookup repositions.
  bool valid_ = true;
  struct Point {
    uint64_t samples_before;
    uint64_t decoding_time;
  };
  nq::RunCheckpoints<Point> checkpoints_;
};

#endif
