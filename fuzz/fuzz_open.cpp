// libFuzzer target: each input is a file (plus a trailer that chooses how
// the memory source behaves) opened from memory and put through everything
// a player does. Any crash, sanitizer report, leak, broken interface promise
// or allocation beyond the bound is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/player_sequence.h"

namespace {

// No input of N bytes may make the library hold more than this at once.
uint64_t AllocationBound(size_t size) { return 64 * uint64_t{size} + (1u << 20); }


void Check(const uint8_t* data, size_t size, uint32_t open_flags) {
  nqtest::InputResult r = nqtest::RunFuzzInput(data, size, open_flags);
  for (const std::string& p : r.report.problems) std::fprintf(stderr, "interface promise broken: %s\n", p.c_str());
  if (!r.report.problems.empty()) std::abort();
  if (r.leaked_bytes != 0) {
    std::fprintf(stderr, "%llu bytes of NQMalloc memory still live after closing\n",
                 static_cast<unsigned long long>(r.leaked_bytes));
    std::abort();
  }
  if (r.peak_bytes > AllocationBound(size)) {
    std::fprintf(stderr, "allocation peak %llu bytes for an input of %zu bytes (bound %llu)\n",
                 static_cast<unsigned long long>(r.peak_bytes), size,
                 static_cast<unsigned long long>(AllocationBound(size)));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The strict open, and a player's (fragments, tolerance, empty tracks).
  Check(data, size, 0);
  Check(data, size, MP4_OPEN_PLAYER);
  return 0;
}
