// The promise of a file still being written: after any sequence of growth
// and refreshes, every answer (each track's sample count, each sample's
// info and bytes) equals that of a fresh open of the same bytes. The file
// grows in memory, through the external-source interface, and the track
// handles compared are the ones opened when the file was first opened.
#ifndef NQMP4CORE_TESTS_SUPPORT_GROWTH_PROPERTY_H
#define NQMP4CORE_TESTS_SUPPORT_GROWTH_PROPERTY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/nqmp4core.h"

namespace nqtest {

struct GrowthOptions {
  uint32_t open_flags = MP4_OPEN_PLAYER;
  // Compare at most this many samples of a track and bytes of a sample.
  uint32_t max_samples = 4096;
  uint32_t max_bytes = 1u << 16;
  // Also compare with a fresh open at every cut, not only at the end.
  bool compare_each_cut = true;
};

// Opens the first `cuts[0]` bytes of `data` (or, while that open fails or
// reads a movie other than the whole file's, the first of the later cuts at
// which it does: a refresh indexes fragments, it does not read the movie
// again, and a tolerant open of a movie box cut short reads what it can of
// it; cuts before the end of the "moov" are passed over for that reason),
// then makes the data grow to each later cut and to `size`,
// refreshing after each. Returns what differed from a fresh open of the same
// bytes ("" when nothing did); an input whose open never succeeds gives "".
std::string CheckGrowth(const uint8_t* data, size_t size, const std::vector<size_t>& cuts,
                        const GrowthOptions& options = {});

// The fuzz target's form of the property: the file fed in five pieces of
// equal size, a refresh after each, the answers compared at the end.
std::string CheckGrowthInPieces(const uint8_t* data, size_t size);

}  // namespace nqtest

#endif
