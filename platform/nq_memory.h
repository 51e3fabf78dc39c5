// Heap memory of the runtime layer. Every byte buffer, handle and box object
// of the library comes from here, so that tests can count and limit it.
#ifndef NQMP4CORE_PLATFORM_NQ_MEMORY_H
#define NQMP4CORE_PLATFORM_NQ_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Returns memory for `size` bytes (at least 1), or nullptr.
void* NQMalloc(size_t size);
// Gives back memory from NQMalloc; nullptr is ignored.
void NQFree(void* pointer);

namespace nq {

// Makes room for one more item in an NQMalloc array holding `count` items,
// doubling its capacity (`first` at the start). False when memory or the
// 32-bit capacity runs out; the array is then as it was.
template <class T>
bool GrowArray(T** items, uint32_t count, uint32_t* capacity, uint32_t first) {
  static_assert(std::is_trivially_copyable<T>::value, "items move with memcpy");
  if (count < *capacity) return true;
  uint32_t grown = *capacity == 0 ? first : *capacity * 2;
  if (grown <= *capacity) return false;
  auto* bigger = static_cast<T*>(NQMalloc(sizeof(T) * size_t{grown}));
  if (bigger == nullptr) return false;
  if (count != 0) std::memcpy(bigger, *items, sizeof(T) * count);
  NQFree(*items);
  *items = bigger;
  *capacity = grown;
  return true;
}

}  // namespace nq

namespace nq {

// Counters over every NQMalloc/NQFree of the process, for tests, benchmarks
// and the fuzzer. Every function here may be called from any thread; the
// fields are read one by one, so a snapshot taken while other threads
// allocate need not agree across fields. Failure injection and the limit
// apply to the allocations of every thread.
struct AllocationStats {
  uint64_t live_bytes;   // bytes currently allocated
  uint64_t peak_bytes;   // highest live_bytes since the last reset
  uint64_t live_blocks;  // allocations not yet freed
  uint64_t total_calls;  // NQMalloc calls since the last reset
};

AllocationStats GetAllocationStats();
// Resets peak_bytes to live_bytes and total_calls to 0.
void ResetAllocationPeak();
// From now on, the `n`-th NQMalloc call (counted from 1) and every later one
// fails; 0 turns failure injection off.
void FailAllocationsAfter(uint64_t n);
// Every NQMalloc that would bring live_bytes above `limit` fails; 0 = no limit.
void SetAllocationLimit(uint64_t limit);

}  // namespace nq

#endif
