// Bounded checkpoints for the run-length tables ("stts", "ctts", "stsc"),
// so that a lookup out of sequence scans from the nearest checkpoint before
// it instead of from the start of the table.
#ifndef NQMP4CORE_SAMPLE_RUN_CHECKPOINTS_H
#define NQMP4CORE_SAMPLE_RUN_CHECKPOINTS_H

#include <cstdint>

#include "platform/nq_memory.h"

namespace nq {

// Keeps the scan state before every stride-th entry, at most kCapacity of
// them whatever the table's size (memory does not grow with the samples).
// States are taken only from scans that ran from the start of the table or
// from an earlier checkpoint, so each equals the state a scan from the start
// reaches there. The array, sized for the table, is allocated on the first
// scan that records one; without memory the tables simply scan from the start.
template <class State>
class RunCheckpoints {
 public:
  static constexpr uint32_t kCapacity = 1024;

  RunCheckpoints() = default;
  ~RunCheckpoints() { NQFree(points_); }
  RunCheckpoints(const RunCheckpoints&) = delete;
  RunCheckpoints& operator=(const RunCheckpoints&) = delete;

  void SetEntryCount(uint32_t entries) {
    stride_ = entries / kCapacity + 1;
    // Entries stride, 2 stride, ... below `entries` can take one.
    capacity_ = entries / stride_;
    NQFree(points_);
    points_ = nullptr;
    no_memory_ = false;
    filled_ = 0;
    next_entry_ = stride_;
  }

  // The furthest checkpoint whose state satisfies `usable` (which must hold
  // for a prefix of the checkpoints): its entry number and state. False when
  // none does (start from entry 0).
  template <class Usable>
  bool Find(Usable&& usable, uint32_t* entry, State* state) const {
    uint32_t lo = 0, hi = filled_;  // the answer lies in [lo, hi)
    if (hi == 0 || !usable(points_[0])) return false;
    while (hi - lo > 1) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (usable(points_[mid])) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    *entry = (lo + 1) * stride_;
    *state = points_[lo];
    return true;
  }

  // The scan stands before entry `entry` in `state`. One comparison for the
  // entries that take no checkpoint: a sequential pass offers every entry.
  void Offer(uint32_t entry, const State& state) {
    if (entry != next_entry_) return;
    if (filled_ >= capacity_ || no_memory_) {
      next_entry_ = kNone;
      return;
    }
    if (points_ == nullptr) {
      points_ = static_cast<State*>(NQMalloc(sizeof(State) * capacity_));
      if (points_ == nullptr) {
        no_memory_ = true;
        next_entry_ = kNone;
        return;
      }
    }
    points_[filled_++] = state;
    next_entry_ += stride_;
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  State* points_ = nullptr;
  // The entry that takes the next checkpoint; kNone before SetEntryCount and
  // when no more can be kept.
  uint64_t next_entry_ = kNone;
  uint32_t stride_ = 0;
  uint32_t capacity_ = 0;
  uint32_t filled_ = 0;
  bool no_memory_ = false;
};

}  // namespace nq

#endif
