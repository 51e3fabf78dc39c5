// The memory the library holds is bounded by its input: no file of N bytes
// makes it hold more than 64 N + 1 MiB at once (the truncation, corruption
// and nesting tests assert the same bound for every input they make). And
// every allocation may fail: each is made to fail in turn, and the open or
// the player sequence reports it instead of crashing or leaking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/robustness_support.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "support/player_sequence.h"

namespace {

TEST(AllocationBoundTest, EveryRealFileKnownOrUnknownLength) {
  std::vector<nqtest::MediaFile> files = nqtest::RealMediaFiles();
  if (files.empty()) GTEST_SKIP() << "no real media files found";
  double worst = 0, worst_of_bound = 0;
  std::string worst_name;
  for (const nqtest::MediaFile& f : files) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(f.path);
    if (bytes.empty()) continue;
    for (bool hidden : {false, true}) {
      nqtest::SourceBehaviour b;
      b.hide_size = hidden;
      nqtest::InputResult r = nqtest::RunInput(bytes.data(), bytes.size(), b);
      std::string name = f.name + (hidden ? " (length unknown)" : "");
      EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << name;
      EXPECT_EQ(r.leaked_bytes, 0u) << name;
      EXPECT_TRUE(r.report.problems.empty()) << name;
      // The ratio above the fixed part: what grows with the input.
      double ratio = double(r.peak_bytes) / double(bytes.size());
      std::printf("[          ] %-62s %9zu bytes  peak %8llu  (%.2f x)\n", name.c_str(), bytes.size(),
                  static_cast<unsigned long long>(r.peak_bytes), ratio);
      if (ratio > worst) {
        worst = ratio;
        worst_name = name;
      }
      worst_of_bound = std::max(worst_of_bound, double(r.peak_bytes) / double(nqtest::AllocationBound(bytes.size())));
    }
  }
  std::printf("[          ] worst peak / size: %.2f (%s); worst peak / bound: %.3f\n", worst, worst_name.c_str(),
              worst_of_bound);
}

// A text track whose "tx3g" entry holds the largest font table a 16-bit
// count allows, each font 3 bytes with no name: the memory a font takes must
// follow its bytes in the file, not the longest name a font could have.
TEST(AllocationBoundTest, FontTableOfTheSmallestFonts) {
  nqtest::TrackSpec text;
  text.handler = "text";
  text.sizes = {12, 12};
  text.sample_entries = [](nqtest::BoxWriter& w) {
    w.Open("tx3g");
    w.Zeros(6).U16(1);                        // reserved, data reference index
    w.U32(0).U8(0).U8(0).Zeros(4);            // display flags, justifications, background
    w.Zeros(8);                               // default text box
    w.U16(0).U16(0).U16(1).U8(0).U8(12).Zeros(4);  // style record
    w.Box("ftab", [](nqtest::BoxWriter& b) {
      b.U16(65535);
      for (uint32_t i = 0; i < 65535; ++i) b.U16(static_cast<uint16_t>(i)).U8(0);
    });
    w.End();
    return 1u;
  };
  nqtest::MovieSpec spec;
  spec.tracks = {text};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(spec).bytes;
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "length unknown" : "length known");
    nqtest::SourceBehaviour b;
    b.hide_size = hidden;
    nqtest::InputResult r = nqtest::RunInput(bytes.data(), bytes.size(), b);
    EXPECT_EQ(r.report.open_status, MP4_OK);
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << bytes.size() << " bytes";
    EXPECT_EQ(r.leaked_bytes, 0u);
    EXPECT_TRUE(r.report.problems.empty());
    std::printf("[          ] %zu bytes%s: peak %llu (%.2f x)\n", bytes.size(), hidden ? " (length unknown)" : "",
                static_cast<unsigned long long>(r.peak_bytes), double(r.peak_bytes) / double(bytes.size()));
  }
}

class FailingAllocationTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FailingAllocationTest, EachAllocationFailingInTurnIsReported) {
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(GetParam());
  if (bytes.empty()) GTEST_SKIP() << GetParam() << " is absent";
  nqtest::PlayerOptions options;
  options.max_pieces = 50;
  // How many allocations a clean run makes.
  nqtest::InputResult clean = nqtest::RunInput(bytes.data(), bytes.size(), {}, options);
  ASSERT_EQ(clean.report.open_status, MP4_OK);
  uint64_t calls = clean.allocation_calls;
  ASSERT_GT(calls, 5u);
  size_t failed_opens = 0;
  for (uint64_t n = 1; n <= calls; ++n) {
    nqtest::SourceBehaviour b;
    b.fail_allocations_after = n;
    nqtest::InputResult r = nqtest::RunInput(bytes.data(), bytes.size(), b, options);
    if (r.report.open_status != MP4_OK) ++failed_opens;
    EXPECT_EQ(r.leaked_bytes, 0u) << "allocation " << n << " failing";
    EXPECT_TRUE(r.report.problems.empty()) << "allocation " << n << " failing: " << r.report.problems[0];
  }
  // The allocations of the open come first: failing any of them fails it.
  EXPECT_GT(failed_opens, 0u);
  std::printf("[          ] %llu allocations failed in turn; %zu of them failed the open\n",
              static_cast<unsigned long long>(calls), failed_opens);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, FailingAllocationTest,
                         ::testing::Values(nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_chapters.mp4"),
                                           nqtest::MediaPath(nqtest::MediaDir::kTestData, "aac_wave.mov"),
                                           nqtest::MediaPath(nqtest::MediaDir::kTestData, "ac3.mp4")));

}  // namespace
