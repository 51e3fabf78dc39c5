// libFuzzer target: each input is a file (plus a trailer that chooses how
// the memory source behaves) opened from memory and put through everything
// a player does. Any crash, sanitizer report, leak, broken interface promise
// or allocation beyond the bound is a finding, and so is a break of either
// promise of support/lookup_promises.h: delivered bytes are the file's bytes
// at the position the track reported, and a sample's answers do not depend
// on the order of lookups. So is a break of the growth promise of
// support/growth_property.h: the file fed in pieces, with a refresh after
// each, answers as a fresh open of the whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/growth_property.h"
#include "support/lookup_promises.h"
#include "support/player_sequence.h"

namespace {

// No input of N bytes may make the library hold more than this at once.
uint64_t AllocationBound(size_t size) { return 64 * uint64_t{size} + (1u << 20); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t file_size = 0;
  nqtest::SourceBehaviour behaviour = nqtest::DecodeTrailer(data, size, &file_size);
  std::vector<std::string> findings;
  nqtest::PlayerOptions options;
  options.on_every_piece = [&](const nqtest::PieceView& p) {
    nqtest::CheckDeliveredBytes(data, file_size, p, &findings);
  };
  // The strict open, and a player's (fragments, tolerance, empty tracks).
  for (uint32_t open_flags : {0u, MP4_OPEN_PLAYER}) {
    behaviour.open_flags = open_flags;
    nqtest::InputResult r = nqtest::RunInput(data, file_size, behaviour, options);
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
  behaviour.open_flags = 0;
  // The order check reads through a plain source of its own: for an input
  // whose trailer asks for a difficult source it would repeat the check of
  // the same file with the plain trailer.
  if (nqtest::IsPlainSource(behaviour)) {
    nqtest::CheckLookupOrder(data, file_size, &findings);
    std::string growth = nqtest::CheckGrowthInPieces(data, file_size);
    if (!growth.empty()) findings.push_back("growth: " + growth);
  }
  for (const std::string& f : findings) std::fprintf(stderr, "position and bytes or lookup order: %s\n", f.c_str());
  if (!findings.empty()) std::abort();
  return 0;
}
