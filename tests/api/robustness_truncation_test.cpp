// Every prefix of every real file either opens or fails with a status, and
// whatever a truncated file delivers with MP4_OK is the real file's bytes at
// the position the track reports: a file cut short never yields garbage.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/robustness_support.h"
#include "support/memory_source.h"
#include "support/player_sequence.h"

namespace {

using nqtest::MediaFile;

// Every byte for the first 2 KiB and within 32 bytes of the start and end of
// every "moov" (every 16th byte to 512 bytes), then 100 steps over the rest.
std::vector<size_t> PrefixLengths(const std::vector<uint8_t>& bytes) {
  std::set<size_t> lengths;
  size_t n = bytes.size();
  for (size_t i = 0; i <= n && i <= 2048; ++i) lengths.insert(i);
  for (const nqtest::BoxHeader& h : nqtest::Boxes(bytes)) {
    if (std::string(h.type, 4) != "moov" || h.depth != 0) continue;
    for (uint64_t edge : {h.start, h.start + h.size}) {
      uint64_t from = edge > 512 ? edge - 512 : 0;
      for (uint64_t i = from; i <= edge + 512 && i <= n; ++i) {
        uint64_t distance = i > edge ? i - edge : edge - i;
        if (distance <= 32 || i % 16 == 0) lengths.insert(static_cast<size_t>(i));
      }
    }
  }
  size_t step = n / 100 + 1;
  for (size_t i = 0; i <= n; i += step) lengths.insert(i);
  lengths.insert(n);
  return {lengths.begin(), lengths.end()};
}

class TruncationTest : public ::testing::TestWithParam<MediaFile> {};

TEST_P(TruncationTest, EveryPrefixOpensOrFailsAndNeverDeliversGarbage) {
  const MediaFile& file = GetParam();
  std::vector<uint8_t> full = nqtest::ReadFileBytes(file.path);
  if (file.path.empty()) GTEST_SKIP() << "no real media files found (tests/data, samples, ../shared/media)";
  if (full.empty()) GTEST_SKIP() << file.path << " is empty or unreadable";
  std::vector<size_t> lengths = PrefixLengths(full);
  size_t opened = 0, bad = 0;
  uint64_t checked_bytes = 0;
  for (size_t length : lengths) {
    nqtest::PlayerOptions options;
    options.first_capacity = 64 * 1024;  // every sample of every track, in few pieces
    options.max_pieces = 200000;
    options.on_piece = [&](const nqtest::PieceView& p) {
      if (p.status != MP4_OK || p.bytes == nullptr || p.sample->size == 0) return;
      bool inside = p.position <= length && p.sample->size <= length - p.position;
      bool same = inside && std::memcmp(p.bytes, full.data() + p.position, p.sample->size) == 0;
      if (!same && ++bad <= 5) {
        ADD_FAILURE() << file.name << " cut at " << length << ": track " << p.track_id << " delivered "
                      << p.sample->size << " bytes at " << p.position << " with MP4_OK that "
                      << (inside ? "differ from the file" : "lie beyond the data");
      }
      checked_bytes += p.sample->size;
    };
    nqtest::InputResult r = nqtest::RunInput(full.data(), length, nqtest::SourceBehaviour{}, options);
    if (r.report.open_status == MP4_OK) ++opened;
    EXPECT_TRUE(r.report.problems.empty()) << file.name << " cut at " << length << ": " << r.report.problems[0];
    EXPECT_EQ(r.leaked_bytes, 0u) << file.name << " cut at " << length;
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(length)) << file.name << " cut at " << length;
    if (bad > 5 || HasFatalFailure()) break;
  }
  std::printf("[          ] %s: %zu prefixes, %zu opened, %llu sample bytes compared\n", file.name.c_str(),
              lengths.size(), opened, static_cast<unsigned long long>(checked_bytes));
}

std::string CaseName(const ::testing::TestParamInfo<MediaFile>& info) {
  std::string n;
  for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

std::vector<MediaFile> FilesOrPlaceholder() {
  std::vector<MediaFile> files = nqtest::RealMediaFiles();
  if (files.empty()) files.push_back({"none", ""});
  return files;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, TruncationTest, ::testing::ValuesIn(FilesOrPlaceholder()), CaseName);

}  // namespace
