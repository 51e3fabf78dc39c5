// The cursor that every run-length table ("stts", "ctts", "stsc") looks its
// samples up with: the tables say only how an entry is read and what it
// means; where a sample lies, the cache and the checkpoints live here.
#ifndef NQMP4CORE_SAMPLE_RUN_CURSOR_H
#define NQMP4CORE_SAMPLE_RUN_CURSOR_H

#include <cstdint>

#include "platform/nq_status.h"
#include "sample/run_checkpoints.h"

namespace nq {

// The runs: entry e covers the `length` samples after those of entries
// 0 .. e-1, all with the entry's Values. An entry of length 0 covers no
// sample; the last entry's run has no end, so samples beyond the table take
// its values; with no entries every sample takes Values{}.
//
// A table T reads its entries for the cursor:
//   T::ReadRun(entry, &carry, &length, &values) reads entry `entry` where the
//     stream stands, and moves `carry` (what a scan must know beyond the
//     sample count: the time at the run's start, the entry's first chunk)
//     from before the entry to after it;
//   T::SeekEntry(entry, &carry) makes the stream stand at entry `entry`, given
//     the carry before it (at entry 0 it may read the carry itself).
//
// Invariant while valid_: the stream stands right after entry entries_read_ - 1,
// whose run (values_) covers [run_start_, run_start_ + run_length_) and holds
// the sample answered last, next_ - 1; carry_ is the carry after that entry.
// The next sample therefore costs no read inside a run and reads only the
// entries up to the next nonempty run at its end, without a seek. Any other
// sample is answered from the run in hand when that run holds it, and is
// otherwise scanned for from the furthest of the checkpoint at or before it
// and (when ahead) the place the stream stands. next_ is 64 bits
// wide so that the answer for sample 2^32 - 1 cannot make sample 0 look next.
template <class Values, class Carry>
class RunCursor {
 public:
  static constexpr uint64_t kEndless = UINT64_MAX;

  // The table has `entries` entries and its stream stands at entry 0 with
  // `first` as the carry before it.
  void Reset(uint32_t entries, const Carry& first) {
    entry_count_ = entries;
    checkpoints_.SetEntryCount(entries);
    Start(0, 0, first);
    next_ = 0;
    valid_ = true;
  }

  // The next lookup repositions (the stream was moved elsewhere).
  void Invalidate() { valid_ = false; }

  // Places sample `index`: its distance from the start of its run, and
  // whether the answer continues the last one (the sample after it, in the
  // same run; `continued` may be null). values() then holds the run's values.
  template <class Table>
  [[nodiscard]] Mp4Status Find(Table& table, uint32_t index, uint64_t* within, bool* continued) {
    bool sequential = valid_ && index == next_;
    // The common case: the next sample, inside the same run.
    if (sequential && index - run_start_ < run_length_) {
      next_ = uint64_t{index} + 1;
      *within = index - run_start_;
      if (continued != nullptr) *continued = *within != 0;
      return MP4_OK;
    }
    uint32_t entries_before = entries_read_;
    Mp4Status status = sequential ? Reach(table, index) : Position(table, index);
    valid_ = status == MP4_OK;
    if (!valid_) return status;
    next_ = uint64_t{index} + 1;
    *within = index - run_start_;
    if (continued != nullptr) *continued = sequential && entries_read_ == entries_before && *within != 0;
    return MP4_OK;
  }

  const Values& values() const { return values_; }
  // Whether the run in values() covers sample `index` (its values then need
  // no lookup).
  bool Holds(uint32_t index) const { return valid_ && index >= run_start_ && index - run_start_ < run_length_; }

 private:
  // The carry as a base: an empty one (the "ctts" scan's) takes no room.
  struct Point : Carry {
    uint64_t samples_before;
  };

  void Start(uint32_t entry, uint64_t samples_before, const Carry& carry) {
    entries_read_ = entry;
    run_start_ = samples_before;
    run_length_ = entry_count_ == 0 ? kEndless : 0;
    values_ = Values{};
    carry_ = carry;
  }

  // Reads runs forward until the current one holds `index` (not before
  // run_start_).
  template <class Table>
  [[nodiscard]] Mp4Status Reach(Table& table, uint32_t index) {
    while (run_length_ != kEndless && index - run_start_ >= run_length_) {
      run_start_ += run_length_;
      checkpoints_.Offer(entries_read_, Point{carry_, run_start_});
      uint64_t length = 0;
      NQ_RETURN_IF_FAILED(table.ReadRun(entries_read_, &carry_, &length, &values_));
      ++entries_read_;
      run_length_ = entries_read_ == entry_count_ ? kEndless : length;
    }
    return MP4_OK;
  }

  template <class Table>
  [[nodiscard]] Mp4Status Position(Table& table, uint32_t index) {
    // The run in hand holds the sample: no read at all (a time search probes
    // samples close to each other, often in one run).
    bool ahead = valid_ && index >= run_start_;
    if (ahead && index - run_start_ < run_length_) return MP4_OK;
    uint32_t entry = 0;
    Point point{Carry{}, 0};
    // A scan from the start enters every entry whose run starts at or before
    // `index`, so such a checkpoint holds what that scan would.
    bool found =
        checkpoints_.Find([index](const Point& p) { return p.samples_before <= index; }, &entry, &point);
    // Going on from where the stream stands is no further than the checkpoint.
    if (ahead && (!found || entry <= entries_read_)) return Reach(table, index);
    Start(entry, point.samples_before, point);
    if (entry_count_ == 0) return MP4_OK;
    NQ_RETURN_IF_FAILED(table.SeekEntry(entry, &carry_));
    return Reach(table, index);
  }

  uint32_t entry_count_ = 0;
  uint32_t entries_read_ = 0;
  uint64_t run_start_ = 0;
  uint64_t run_length_ = 0;
  uint64_t next_ = 0;
  Values values_{};
  Carry carry_{};
  bool valid_ = false;
  RunCheckpoints<Point> checkpoints_;
};

}  // namespace nq

#endif
