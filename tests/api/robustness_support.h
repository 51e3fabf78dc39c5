// Shared by the robustness tests: the real media files to run (those of this
// project and those of other projects, read where they lie), a walker over
// their box headers, and the allocation bound every input must keep.
#ifndef NQMP4CORE_TESTS_API_ROBUSTNESS_SUPPORT_H
#define NQMP4CORE_TESTS_API_ROBUSTNESS_SUPPORT_H

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nqtest {

struct MediaFile {
  std::string name;  // for test output
  std::string path;
};

inline bool IsMediaName(const std::string& n) {
  for (const char* skip : {".txt", ".facts", ".md", ".tsv", ".sh"}) {
    std::string s(skip);
    if (n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0) return false;
  }
  return !n.empty() && n[0] != '.';
}

inline std::vector<MediaFile> FilesIn(const std::string& dir, const std::string& label) {
  std::vector<MediaFile> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (e->d_type == DT_REG && IsMediaName(n)) out.push_back({label + "/" + n, dir + "/" + n});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const MediaFile& a, const MediaFile& b) { return a.name < b.name; });
  return out;
}

// Every real file there is; the shared folder may be absent.
inline std::vector<MediaFile> RealMediaFiles() {
  std::vector<MediaFile> all = FilesIn(NQ_TEST_DATA_DIR, "data");
  for (auto& f : FilesIn(NQ_SAMPLES_DIR, "samples")) all.push_back(f);
  for (auto& f : FilesIn(NQ_SHARED_MEDIA_DIR, "shared")) all.push_back(f);
  return all;
}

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
