// Mutations of real files: single bytes of every box header (and the
// version of full boxes), the size fields set to the values that
// break naive readers (0, 1, smaller than the header, one off, beyond the
// file, 2^31, 2^32 - 1), and the entry counts and first entries of every
// table set to values that overflow, underflow or exceed the data. Each
// mutant goes through the whole player sequence: none may crash, leak,
// break an interface promise or allocate beyond the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/robustness_support.h"
#include "support/memory_source.h"
#include "support/player_sequence.h"

namespace {

struct Mutation {
  std::string what;
  uint64_t at;
  std::vector<uint8_t> bytes;  // written over the file at `at`
};

std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

uint32_t Read32(const std::vector<uint8_t>& b, uint64_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool IsFullBox(const std::string& t) {
  static const char* const kFull[] = {"mvhd", "tkhd", "mdhd", "hdlr", "vmhd", "smhd", "nmhd", "hmhd",
                                      "dref", "url ", "elst", "stsd", "stts", "ctts", "stsc", "stsz",
                                      "stz2", "stco", "co64", "stss", "padb", "esds", "chpl", "iods"};
  return std::find(std::begin(kFull), std::end(kFull), t) != std::end(kFull);
}

// Offset of the entry count after the full-box header, for the tables.
int CountOffset(const std::string& t) {
  if (t == "stsz" || t == "stz2") return 4;  // after the constant size / field size
  if (t == "chpl") return -1;                // a one-byte count after 4 reserved bytes (version 1)
  static const char* const kTables[] = {"stts", "ctts", "stsc", "stco", "co64", "stss", "elst", "dref", "stsd"};
  return std::find(std::begin(kTables), std::end(kTables), t) != std::end(kTables) ? 0 : -2;
}

std::vector<Mutation> Mutations(const std::vector<uint8_t>& file) {
  std::vector<Mutation> out;
  for (const nqtest::BoxHeader& h : nqtest::Boxes(file)) {
    std::string t(h.type, 4);
    std::string where = t + "@" + std::to_string(h.start);
    uint32_t size = static_cast<uint32_t>(h.size);
    // Single bytes of the header: each byte of the size field three ways,
    // each byte of the type made unknown, the version byte of a full box.
    auto byte = [&](uint32_t i, uint8_t m) {
      if (h.start + i < file.size() && file[h.start + i] != m) {
        out.push_back({where + " byte " + std::to_string(i) + "=" + std::to_string(m), h.start + i, {m}});
      }
    };
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint8_t m : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(file[h.start + i] ^ 0x80)}) byte(i, m);
    }
    for (uint32_t i = 4; i < 8; ++i) byte(i, 0xFF);
    if (IsFullBox(t)) {
      for (uint8_t m : {uint8_t{0x01}, uint8_t{0xFF}}) byte(h.header, m);
    }
    // The size field as a whole.
    if (h.header == 8) {
      for (uint32_t s : {0u, 1u, 4u, 7u, 8u, 11u, size - 1, size + 1, size * 2, 0x7FFFFFFFu, 0x80000000u,
                         0xFFFFFFFFu}) {
        out.push_back({where + " size=" + std::to_string(s), h.start, Be32(s)});
      }
    }
    // Table counts and the first entry.
    int count_offset = CountOffset(t);
    uint64_t fields = h.start + h.header + 4;  // after version and flags
    if (count_offset >= 0 && fields + count_offset + 4 <= file.size()) {
      uint64_t at = fields + static_cast<uint64_t>(count_offset);
      uint32_t count = Read32(file, at);
      for (uint32_t c : {0u, 1u, count - 1, count + 1, count * 2 + 1, 0x10000000u, 0x1FFFFFFFu, 0x40000000u,
                         0x7FFFFFFFu, 0xFFFFFFFFu}) {
        out.push_back({where + " count=" + std::to_string(c), at, Be32(c)});
      }
      if (at + 8 <= h.start + h.size) {
        for (uint32_t e : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
          out.push_back({where + " first entry=" + std::to_string(e), at + 4, Be32(e)});
        }
      }
      if (t == "stsz") {
        // A constant sample size in place of the table.
        for (uint32_t s : {1u, 0xFFFFFFFFu}) out.push_back({where + " constant size=" + std::to_string(s), fields, Be32(s)});
      }
    }
    if (t == "chpl" && fields + 5 <= file.size()) {
      for (uint8_t c : {uint8_t{0}, uint8_t{0xFF}}) out.push_back({where + " chapter count", fields + 4, {c}});
    }
  }
  return out;
}

struct CorruptionCase {
  const char* name;
  std::string path;
};

class CorruptionTest : public ::testing::TestWithParam<CorruptionCase> {};

TEST_P(CorruptionTest, EveryMutantRunsThePlayerSequenceSafely) {
  std::vector<uint8_t> original = nqtest::ReadFileBytes(GetParam().path);
  if (original.empty()) GTEST_SKIP() << GetParam().path << " is absent";
  std::vector<Mutation> mutations = Mutations(original);
  ASSERT_GT(mutations.size(), 100u) << "the walker found too few boxes in " << GetParam().path;
  nqtest::PlayerOptions options;
  options.max_pieces = 100;
  options.large_capacity = 64 * 1024;
  size_t opened = 0;
  const bool verbose = std::getenv("NQ_ROBUSTNESS_VERBOSE") != nullptr;
  for (const Mutation& m : mutations) {
    std::vector<uint8_t> bytes = original;
    for (size_t i = 0; i < m.bytes.size() && m.at + i < bytes.size(); ++i) bytes[m.at + i] = m.bytes[i];
    if (verbose) std::fprintf(stderr, "%s\n", m.what.c_str());
    nqtest::InputResult r = nqtest::RunInput(bytes.data(), bytes.size(), nqtest::SourceBehaviour{}, options);
    if (r.report.open_status == MP4_OK) ++opened;
    EXPECT_TRUE(r.report.problems.empty()) << m.what << ": " << r.report.problems[0];
    EXPECT_EQ(r.leaked_bytes, 0u) << m.what;
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << m.what;
  }
  std::printf("[          ] %zu mutants, %zu opened\n", mutations.size(), opened);
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, CorruptionTest,
    ::testing::Values(CorruptionCase{"h264_aac_chapters", nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_chapters.mp4")},
                      CorruptionCase{"aac_wave_mov", nqtest::MediaPath(nqtest::MediaDir::kTestData, "aac_wave.mov")},
                      CorruptionCase{"ac3", nqtest::MediaPath(nqtest::MediaDir::kTestData, "ac3.mp4")},
                      CorruptionCase{"shared_minimal", nqtest::MediaPath(nqtest::MediaDir::kShared, "minimal.mp4")},
                      CorruptionCase{"shared_stz2", nqtest::MediaPath(nqtest::MediaDir::kShared, "stz2.mp4")}),
    [](const ::testing::TestParamInfo<CorruptionCase>& info) { return std::string(info.param.name); });

}  // namespace
