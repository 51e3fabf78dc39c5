#include "platform/nq_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each block carries its size in front, so that NQFree can count it.
constexpr size_t kHeader = 16;

nq::AllocationStats g_stats{};
uint64_t g_fail_after = 0;
uint64_t g_limit = 0;

}  // namespace

void* NQMalloc(size_t size) {
  ++g_stats.total_calls;
  if (g_fail_after != 0 && g_stats.total_calls >= g_fail_after) return nullptr;
  if (size == 0) size = 1;
  if (size > SIZE_MAX - kHeader) return nullptr;
  if (g_limit != 0 && (size > g_limit || g_stats.live_bytes > g_limit - size)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  g_stats.live_bytes += size;
  ++g_stats.live_blocks;
  if (g_stats.live_bytes > g_stats.peak_bytes) g_stats.peak_bytes = g_stats.live_bytes;
  return block + kHeader;
}

void NQFree(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof size);
  g_stats.live_bytes -= size;
  --g_stats.live_blocks;
  std::free(block);
}

namespace nq {

AllocationStats GetAllocationStats() { return g_stats; }

void ResetAllocationPeak() {
  g_stats.peak_bytes = g_stats.live_bytes;
  g_stats.total_calls = 0;
}

void FailAllocationsAfter(uint64_t n) {
  g_fail_after = n;
  g_stats.total_calls = 0;
}

void SetAllocationLimit(uint64_t limit) { g_limit = limit; }

}  // namespace nq
