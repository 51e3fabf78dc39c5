// Shared by the robustness tests: a walker over the box headers of real
// files (found with support/media_files.h), and the allocation bound every
// input must keep.
#ifndef NQMP4CORE_TESTS_API_ROBUSTNESS_SUPPORT_H
#define NQMP4CORE_TESTS_API_ROBUSTNESS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/media_files.h"

namespace nqtest {

// The most the library may hold at once for an input of `size` bytes.
inline uint64_t AllocationBound(uint64_t size) { return 64 * size + (1u << 20); }

struct BoxHeader {
  uint64_t start;
  uint64_t size;       // whole box
  uint32_t header;     // 8 or 16
  char type[5];
  int depth;
};

// The box headers of `bytes`, descending into the containers this library
// reads (and into the sample descriptions and their entries).
inline void WalkBoxes(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end, int depth,
                      std::vector<BoxHeader>* out) {
  auto u32 = [&](uint64_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
  };
  uint64_t at = begin;
  while (at + 8 <= end && depth < 16) {
    BoxHeader h{};
    h.start = at;
    h.size = u32(at);
    h.header = 8;
    for (int i = 0; i < 4; ++i) h.type[i] = static_cast<char>(b[at + 4 + i]);
    h.depth = depth;
    if (h.size == 1) {
      if (at + 16 > end) return;
      h.size = (uint64_t{u32(at + 8)} << 32) | u32(at + 12);
      h.header = 16;
    } else if (h.size == 0) {
      h.size = end - at;
    }
    if (h.size < h.header || h.size > end - at) return;
    out->push_back(h);
    std::string t(h.type, 4);
    uint64_t payload = at + h.header;
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts",
                                              "udta", "tref", "gmhd", "wave"};
    bool container = std::find(std::begin(kContainers), std::end(kContainers), t) != std::end(kContainers);
    if (container) WalkBoxes(b, payload, at + h.size, depth + 1, out);
    if (t == "stsd" && payload + 8 <= at + h.size) WalkBoxes(b, payload + 8, at + h.size, depth + 1, out);
    if ((t == "mp4a" || t == "mp4v" || t == "avc1" || t == "ac-3" || t == "samr") && depth > 0) {
      uint64_t skip = t[0] == 'm' && t[3] == 'v' ? 78 : t == "avc1" ? 78 : 28;
      if (payload + skip < at + h.size) WalkBoxes(b, payload + skip, at + h.size, depth + 1, out);
    }
    at += h.size;
  }
}

inline std::vector<BoxHeader> Boxes(const std::vector<uint8_t>& bytes) {
  std::vector<BoxHeader> out;
  WalkBoxes(bytes, 0, bytes.size(), 0, &out);
  return out;
}

}  // namespace nqtest

#endif
