// Heap memory of the runtime layer. Every byte buffer, handle and box object
// of the library comes from here, so that tests can count and limit it.
#ifndef NQMP4CORE_PLATFORM_NQ_MEMORY_H
#define NQMP4CORE_PLATFORM_NQ_MEMORY_H

#include <cstddef>
#include <cstdint>

// Returns memory for `size` bytes (at least 1), or nullptr.
void* NQMalloc(size_t size);
// Gives back memory from NQMalloc; nullptr is ignored.
void NQFree(void* pointer);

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
