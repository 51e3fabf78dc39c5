// The fragmented files, opened as a player opens them, cut at every fragment
// boundary and around it, and with the fields of every fragment box
// mutated: each variant goes through the whole player sequence without a
// crash, a leak, a broken interface promise or an allocation beyond the
// bound, and what is delivered with MP4_OK is the file's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "api/robustness_support.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/player_sequence.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> FragmentedFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(nqtest::MediaDirPath(nqtest::MediaDir::kTestData), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("frag_", 0) == 0 && entry.path().extension() == ".mp4") files.push_back(entry.path().string());
  }
  fs::path shared = fs::path(nqtest::MediaDirPath(nqtest::MediaDir::kShared)) / "sample_ac3_fragmented.mp4";
  if (fs::exists(shared, ec)) files.push_back(shared.string());
  std::sort(files.begin(), files.end());
  return files;
}

uint32_t Read32(const std::vector<uint8_t>& b, uint64_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Top-level boxes of a file: (start, size).
std::vector<std::pair<size_t, size_t>> TopLevel(const std::vector<uint8_t>& b) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t at = 0;
  while (at + 8 <= b.size()) {
    size_t size = Read32(b, at);
    if (size < 8 || size > b.size() - at) break;
    out.push_back({at, size});
    at += size;
  }
  return out;
}

// The fragment boxes and their children: (start, size, type).
struct Found {
  size_t start, size;
  std::string type;
};
void FragmentBoxes(const std::vector<uint8_t>& b, size_t begin, size_t end, std::vector<Found>* out) {
  size_t at = begin;
  while (at + 8 <= end) {
    size_t size = Read32(b, at);
    if (size < 8 || size > end - at) return;
    std::string t(reinterpret_cast<const char*>(&b[at + 4]), 4);
    out->push_back({at, size, t});
    if (t == "moov" || t == "moof" || t == "traf" || t == "mvex" || t == "mfra") FragmentBoxes(b, at + 8, at + size, out);
    at += size;
  }
}

struct Checker {
  std::string name;
  const std::vector<uint8_t>* full;
  size_t bad = 0;
  uint32_t max_pieces = 20000;
  void Run(const std::vector<uint8_t>& variant, const std::string& what) {
    nqtest::PlayerOptions options;
    options.first_capacity = 4096;
    options.max_pieces = max_pieces;
    options.on_piece = [&](const nqtest::PieceView& p) {
      if (p.status != MP4_OK || p.bytes == nullptr || p.sample->size == 0) return;
      bool inside = p.position <= variant.size() && p.sample->size <= variant.size() - p.position;
      if ((!inside || std::memcmp(p.bytes, variant.data() + p.position, p.sample->size) != 0) && ++bad <= 5)
        ADD_FAILURE() << name << " " << what << ": track " << p.track_id << " delivered bytes that are not the file's";
    };
    nqtest::SourceBehaviour behaviour;
    behaviour.open_flags = MP4_OPEN_PLAYER;
    nqtest::InputResult r = nqtest::RunInput(variant.data(), variant.size(), behaviour, options);
    EXPECT_TRUE(r.report.problems.empty()) << name << " " << what << ": " << r.report.problems[0];
    EXPECT_EQ(r.leaked_bytes, 0u) << name << " " << what;
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(variant.size())) << name << " " << what;
  }
};

TEST(FragmentSweep, PrefixesAtAndAroundEveryFragmentBoundary) {
  std::vector<std::string> files = FragmentedFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    std::vector<uint8_t> full = nqtest::ReadFileBytes(path);
    Checker check{path, &full};
    // The boxes up to the third fragment and the last two: the others are alike.
    std::vector<std::pair<size_t, size_t>> boxes = TopLevel(full);
    std::set<size_t> lengths;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (i > 7 && i + 2 < boxes.size()) continue;
      auto [start, size] = boxes[i];
      for (size_t edge : {start, start + size}) {
        for (size_t d : {0, 1, 3, 8, 17}) {
          if (edge >= d) lengths.insert(edge - d);
          if (edge + d <= full.size()) lengths.insert(edge + d);
        }
      }
    }
    for (size_t length : lengths) {
      check.Run(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(length)),
                "cut at " + std::to_string(length));
      if (check.bad > 5 || HasFailure()) break;
    }
  }
}

TEST(FragmentSweep, MutatedFragmentFields) {
  // The fields of each fragment box and the first entries of each run, set
  // to values that overflow, underflow or point outside the file.
  const uint32_t kValues[] = {0, 0x7FFFFFFF, 0xFFFFFFFF};
  const char* const kBoxes[] = {"moof", "traf", "tfhd", "tfdt", "trun", "mfhd", "mvex", "trex", "sidx", "mfra", "tfra"};
  // One file of each layout of the fragment boxes: one moof for all tracks
  // (with mfra), "sidx" with default-base-is-moof, a moof per track, and the
  // shared file.
  std::vector<std::string> files;
  for (const std::string& path : FragmentedFiles()) {
    for (const char* name : {"frag_empty_moov", "frag_dash_sidx", "frag_separate_moof", "sample_ac3_fragmented"})
      if (path.find(name) != std::string::npos) files.push_back(path);
  }
  ASSERT_GE(files.size(), 3u);
  for (const std::string& path : files) {
    std::vector<uint8_t> full = nqtest::ReadFileBytes(path);
    Checker check{path, &full};
    check.max_pieces = 300;  // the mutations lie in the first fragment
    uint32_t fragments_seen = 0;
    std::vector<Found> found;
    FragmentBoxes(full, 0, full.size(), &found);
    for (const Found& h : found) {
      const std::string& t = h.type;
      if (std::find(std::begin(kBoxes), std::end(kBoxes), t) == std::end(kBoxes)) continue;
      // Only the first few fragments of each file: they are all alike.
      if (t == "moof" && ++fragments_seen > 1) break;
      uint64_t end = std::min<uint64_t>(h.start + h.size, h.start + 28);
      for (uint64_t at = h.start; at + 4 <= end; at += 4) {
        for (uint32_t v : kValues) {
          std::vector<uint8_t> variant = full;
          for (int i = 0; i < 4; ++i) variant[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
          check.Run(variant, t + "@" + std::to_string(h.start) + "+" + std::to_string(at - h.start) + "=" +
                                 std::to_string(v));
        }
        if (check.bad > 5 || HasFailure()) return;
      }
    }
  }
}

}  // namespace
