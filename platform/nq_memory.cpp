#include "platform/nq_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Each block carries its size in front, so that NQFree can count it.
constexpr size_t kHeader = 16;

// Handles of different files live on different threads, and all of them
// allocate here: every counter is atomic. Relaxed order is enough, since no
// other memory is published through them; the limit is kept exactly by
// reserving the bytes with a compare-and-swap before the block is taken.
std::atomic<uint64_t> g_live_bytes{0};
std::atomic<uint64_t> g_peak_bytes{0};
std::atomic<uint64_t> g_live_blocks{0};
std::atomic<uint64_t> g_total_calls{0};
std::atomic<uint64_t> g_fail_after{0};
std::atomic<uint64_t> g_limit{0};

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

void RaisePeak(uint64_t live) {
  uint64_t peak = g_peak_bytes.load(kRelaxed);
  while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live, kRelaxed)) {
  }
}

// Adds `size` to the live bytes unless that would pass `limit` (0: none).
bool Reserve(uint64_t size, uint64_t limit) {
  if (limit == 0) {
    RaisePeak(g_live_bytes.fetch_add(size, kRelaxed) + size);
    return true;
  }
  uint64_t live = g_live_bytes.load(kRelaxed);
  do {
    if (size > limit || live > limit - size) return false;
  } while (!g_live_bytes.compare_exchange_weak(live, live + size, kRelaxed));
  RaisePeak(live + size);
  return true;
}

}  // namespace

void* NQMalloc(size_t size) {
  uint64_t call = g_total_calls.fetch_add(1, kRelaxed) + 1;
  uint64_t fail_after = g_fail_after.load(kRelaxed);
  if (fail_after != 0 && call >= fail_after) return nullptr;
  if (size == 0) size = 1;
  if (size > SIZE_MAX - kHeader) return nullptr;
  if (!Reserve(size, g_limit.load(kRelaxed))) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) {
    g_live_bytes.fetch_sub(size, kRelaxed);
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  g_live_blocks.fetch_add(1, kRelaxed);
  return block + kHeader;
}

void NQFree(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  g_live_bytes.fetch_sub(size, kRelaxed);
  g_live_blocks.fetch_sub(1, kRelaxed);
  std::free(block);
}

namespace nq {

AllocationStats GetAllocationStats() {
  AllocationStats stats{};
  stats.live_bytes = g_live_bytes.load(kRelaxed);
  stats.peak_bytes = g_peak_bytes.load(kRelaxed);
  stats.live_blocks = g_live_blocks.load(kRelaxed);
  stats.total_calls = g_total_calls.load(kRelaxed);
  return stats;
}

void ResetAllocationPeak() {
  g_peak_bytes.store(g_live_bytes.load(kRelaxed), kRelaxed);
  g_total_calls.store(0, kRelaxed);
}

void FailAllocationsAfter(uint64_t n) {
  // The count starts over first, so that no call counted before it fails.
  g_total_calls.store(0, kRelaxed);
  g_fail_after.store(n, kRelaxed);
}

void SetAllocationLimit(uint64_t limit) { g_limit.store(limit, kRelaxed); }

}  // namespace nq
