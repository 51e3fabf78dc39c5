// Bounded checkpoints for the run-length tables ("stts", "ctts", "stsc"),
// so that a lookup out of sequence scans from the nearest checkpoint before
// it instead of from the start of the table.
#ifndef NQMP4CORE_SAMPLE_RUN_CHECKPOINTS_H
#define NQMP4CORE_SAMPLE_RUN_CHECKPOINTS_H

#include <cstdint>

#include "platform/nq_memory.h"

namespace nq {

// Two levels, both bounded whatever the table's size (memory does not grow
// with the samples):
//   - coarse: the scan state before every stride-th entry of the table, at
//     most kCapacity of them;
//   - fine: the state before every fine-stride-th entry of one coarse
//     interval (the one the last lookup fell in), at most kFineCapacity.
// A time search probes samples close to each other, so after its first probe
// in an interval the next ones scan a few entries instead of half a stride.
// Any state a scan reaches from a correct state is the one a scan from the
// start of the table reaches there, so every checkpoint is exact. Each level
// fills a prefix of its slots, in entry order, only at the entry it awaits
// next. The arrays are allocated on the first checkpoint each takes; without
// memory the tables simply scan further. With 16-byte states ("stts",
// "stsc") that is at most 16 KiB per level, 8 KiB with the 8-byte ones of
// "ctts".
template <class State>
class RunCheckpoints {
 public:
  static constexpr uint32_t kCapacity = 1024;
  static constexpr uint32_t kFineCapacity = 1024;
  // Below this stride a coarse interval is scanned whole: no fine level.
  static constexpr uint32_t kMinFineStride = 32;

  RunCheckpoints() = default;
  ~RunCheckpoints() {
    NQFree(coarse_.points);
    NQFree(fine_.points);
  }
  RunCheckpoints(const RunCheckpoints&) = delete;
  RunCheckpoints& operator=(const RunCheckpoints&) = delete;

  void SetEntryCount(uint32_t entries) {
    stride_ = entries / kCapacity + 1;
    // Entries stride, 2 stride, ... below `entries` can take one.
    coarse_.Reset(stride_, entries / stride_, stride_);
    fine_stride_ = (stride_ - 1) / kFineCapacity + 1;
    fine_capacity_ = stride_ >= kMinFineStride ? (stride_ - 1) / fine_stride_ : 0;
    window_ = kNone;
    fine_.Reset(fine_stride_, 0, kNone);
    Await();
  }

  // The furthest checkpoint whose state satisfies `usable` (which must hold
  // for a prefix of the checkpoints, in entry order): its entry number and
  // state. False when none does (start from entry 0). The fine level moves
  // to the coarse interval found.
  template <class Usable>
  bool Find(Usable&& usable, uint32_t* entry, State* state) {
    uint32_t lo = 0;
    bool found = coarse_.Find(usable, &lo);
    uint64_t base = found ? uint64_t{lo + 1} * stride_ : 0;
    if (found) {
      *entry = static_cast<uint32_t>(base);
      *state = coarse_.points[lo];
    }
    if (fine_capacity_ == 0) return found;
    if (base != window_) {
      window_ = base;
      fine_.filled = 0;
      fine_.capacity = fine_capacity_;
      fine_.next_entry = base + fine_stride_;
      Await();
      return found;
    }
    uint32_t k = 0;
    if (!fine_.Find(usable, &k)) return found;
    *entry = static_cast<uint32_t>(base + uint64_t{k + 1} * fine_stride_);
    *state = fine_.points[k];
    return true;
  }

  // The scan stands before entry `entry` in `state`. One comparison for the
  // entries that take no checkpoint: a sequential pass offers every entry.
  void Offer(uint32_t entry, const State& state) {
    if (entry != next_entry_) return;
    if (entry == coarse_.next_entry) coarse_.Take(state);
    if (entry == fine_.next_entry) fine_.Take(state);
    Await();
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  struct Level {
    State* points = nullptr;
    // The entry that takes the next checkpoint; kNone when no more can be kept.
    uint64_t next_entry = kNone;
    uint32_t stride = 0;
    uint32_t capacity = 0;
    uint32_t filled = 0;
    uint32_t allocated = 0;  // slots of `points`
    bool no_memory = false;

    void Reset(uint32_t level_stride, uint32_t slots, uint64_t first) {
      stride = level_stride;
      capacity = slots;
      filled = 0;
      no_memory = false;
      next_entry = slots == 0 ? kNone : first;
    }

    template <class Usable>
    bool Find(Usable& usable, uint32_t* index) const {
      uint32_t lo = 0, hi = filled;  // the answer lies in [lo, hi)
      if (hi == 0 || !usable(points[0])) return false;
      while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (usable(points[mid])) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      *index = lo;
      return true;
    }

    void Take(const State& state) {
      if (filled >= capacity || no_memory) {
        next_entry = kNone;
        return;
      }
      if (allocated < capacity) {
        // Only a new table (nothing kept yet) asks for more slots.
        if (filled != 0) {
          next_entry = kNone;
          return;
        }
        NQFree(points);
        points = static_cast<State*>(NQMalloc(sizeof(State) * capacity));
        if (points == nullptr) {
          allocated = 0;
          no_memory = true;
          next_entry = kNone;
          return;
        }
        allocated = capacity;
      }
      points[filled++] = state;
      next_entry = filled >= capacity ? kNone : next_entry + stride;
    }
  };

  void Await() { next_entry_ = coarse_.next_entry < fine_.next_entry ? coarse_.next_entry : fine_.next_entry; }

  Level coarse_;
  Level fine_;
  // The entry either level awaits next (the nearer one).
  uint64_t next_entry_ = kNone;
  uint32_t stride_ = 0;
  uint32_t fine_stride_ = 0;
  uint32_t fine_capacity_ = 0;
  // The first entry of the coarse interval the fine level covers.
  uint64_t window_ = kNone;
};

}  // namespace nq

#endif
