// Decoding times ("stts") and composition offsets ("ctts"): every lookup order
// gives what a plain expansion of the runs gives, and the run caches keep
// their cost promises.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sample/composition_offset_box.h"
#include "sample/time_to_sample_box.h"
#include "table_fixture.h"

namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// Both tables share this layout of a run count followed by pairs of sample count and value, so one
// builder serves "stts" and "ctts".
std::vector<uint8_t> RunBox(const char* type, const Runs& runs, uint8_t version = 0) {
  nqtest::BoxWriter w;
  w.FullBox(type, version, 0, [&](nqtest::BoxWriter& b) {
    b.U32(static_cast<uint32_t>(runs.size()));
    for (auto [count, value] : runs) b.U32(count).U32(value);
  });
  return w.Take();
}

// The run value of every sample 0 .. n-1, expanded once.
std::vector<uint32_t> Expand(const Runs& runs, uint32_t n) {
  std::vector<uint32_t> out;
  // Samples past the runs repeat the last run's value, even if that run is itself empty: {2, 100},
  // {0, 7} expands to 100, 100, 7, 7 and so on. Without runs the value is 0.
  for (auto [count, value] : runs)
    for (uint32_t k = 0; k < count && out.size() < n; ++k) out.push_back(value);
  while (out.size() < n) out.push_back(runs.empty() ? 0 : runs.back().second);
  return out;
}

// Decoding times: the sum of the signed deltas of the samples before.
std::vector<uint64_t> ReferenceDts(const Runs& runs, uint32_t n) {
  std::vector<uint32_t> deltas = Expand(runs, n);
  std::vector<uint64_t> out(n);
  uint64_t t = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Stored before the sample's own delta is added, so sample 0 is at 0 and a delta first shows
    // in the sample after it.
    out[i] = t;
    // Widened with its sign before the unsigned addition, which wraps: a delta of 0xFFFFFFFF
    // counts as -1 and takes 2000 to 1999.
    t += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(deltas[i])));
  }
  return out;
}

// `expected` may be shorter than `lookups` or empty. It pins the reference expansion for the first
// samples, and the reference then judges the box for the rest.
struct RunCase {
  const char* name;
  Runs runs;
  uint32_t lookups;               // samples 0 .. lookups-1 (some beyond the runs)
  std::vector<uint64_t> expected;  // known answers for the first samples
};

// `count` runs of 0 to 4 samples; beyond a thousand runs the lookups out of
// sequence start from checkpoints, and beyond some 32,000 runs also from the
// finer ones kept inside the interval last searched.
Runs ManyRuns(uint32_t count = 120) {
  Runs runs;
  // Five successive runs hold 0 + 1 + 2 + 3 + 4 = 10 samples, so 120 runs hold 240, 6000 hold
  // 12000 and 90000 hold 180000. The cases look up a little more than that to go past the end.
  // Every fifth run is empty, and the values stay within 100 to 999.
  for (uint32_t j = 0; j < count; ++j) runs.push_back({j % 5, 100 + (j * 37) % 900});
  return runs;
}

// Empty runs come first, inside and last, because a search has to step over them without giving
// them a sample. In "two_runs_and_beyond" the runs end with sample 4, and the delta of 500 goes
// on: sample 5 is at 3500, sample 6 at 4000.
const RunCase kDtsCases[] = {
    {"single_run", {{1000, 512}}, 1003, {0, 512, 1024}},
    {"two_runs_and_beyond", {{2, 1000}, {3, 500}}, 8, {0, 1000, 2000, 2500, 3000, 3500, 4000}},
    {"negative_delta", {{2, 1000}, {1, 0xFFFFFFFF}, {1, 10}}, 6, {0, 1000, 2000, 1999}},
    {"empty_run_inside", {{2, 1000}, {0, 7}, {3, 500}}, 7, {0, 1000, 2000, 2500, 3000}},
    {"empty_run_first", {{0, 9}, {3, 100}}, 5, {0, 100, 200}},
    {"empty_run_last", {{2, 100}, {0, 7}}, 5, {0, 100, 200, 207, 214}},
    {"no_entries", {}, 4, {0, 0, 0, 0}},
    {"many_runs", ManyRuns(), 260, {}},
    {"thousands_of_runs", ManyRuns(6000), 12100, {}},
    {"fine_checkpoints", ManyRuns(90000), 180100, {}},
};

class DtsTest : public testing::TestWithParam<RunCase> {};

TEST_P(DtsTest, EveryOrderMatchesTheExpandedRuns) {
  const RunCase& c = GetParam();
  std::vector<uint64_t> ref = ReferenceDts(c.runs, c.lookups);
  // Checks the reference against the known answers first, so that a mistake in the expansion is
  // not blamed on the box.
  for (uint32_t i = 0; i < c.expected.size(); ++i) ASSERT_EQ(ref[i], c.expected[i]) << i;
  for (tables::Order order : tables::kOrders) {
    // Made anew for each order, since the caches and checkpoints left by one order would change
    // the path the next one takes.
    nqtest::OneBox<TimeToSampleBox> box(RunBox("stts", c.runs), tables::kFillerAfter);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    for (uint32_t i : tables::Indices(c.lookups, order)) {
      uint64_t t = 7;
      ASSERT_EQ(box->GetDTS(i, &t), MP4_OK) << tables::OrderName(order) << " sample " << i;
      EXPECT_EQ(t, ref[i]) << tables::OrderName(order) << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, DtsTest, testing::ValuesIn(kDtsCases),
                         [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Offsets are unsigned here: 0xFFFFFFFF has to come back unchanged, while the same bits in a
// decoding time delta mean -1.
const RunCase kOffsetCases[] = {
    {"runs_and_beyond", {{1, 0}, {1, 2000}, {2, 500}}, 11, {0, 2000, 500, 500, 500, 500, 500, 500, 500, 500, 500}},
    {"empty_runs", {{0, 3}, {2, 10}, {0, 4}, {1, 20}}, 5, {10, 10, 20, 20, 20}},
    {"largest_offset", {{2, 0xFFFFFFFF}, {1, 1}}, 4, {0xFFFFFFFF, 0xFFFFFFFF, 1, 1}},
    {"no_entries", {}, 3, {0, 0, 0}},
    {"many_runs", ManyRuns(), 260, {}},
    {"thousands_of_runs", ManyRuns(6000), 12100, {}},
    {"fine_checkpoints", ManyRuns(90000), 180100, {}},
};

class CtsOffsetTest : public testing::TestWithParam<RunCase> {};

TEST_P(CtsOffsetTest, EveryOrderMatchesTheExpandedRuns) {
  const RunCase& c = GetParam();
  // An offset belongs to its sample alone and is not summed over the samples before, so the plain
  // expansion is already the reference.
  std::vector<uint32_t> ref = Expand(c.runs, c.lookups);
  for (uint32_t i = 0; i < c.expected.size(); ++i) ASSERT_EQ(ref[i], c.expected[i]) << i;
  for (tables::Order order : tables::kOrders) {
    nqtest::OneBox<CompositionOffsetBox> box(RunBox("ctts", c.runs), tables::kFillerAfter);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    for (uint32_t i : tables::Indices(c.lookups, order)) {
      uint32_t offset = 7;
      ASSERT_EQ(box->GetCTSOffset(i, &offset), MP4_OK) << tables::OrderName(order) << " sample " << i;
      EXPECT_EQ(offset, ref[i]) << tables::OrderName(order) << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CtsOffsetTest, testing::ValuesIn(kOffsetCases),
                         [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(TimeTables, SequentialPassReadsEachEntryOnceAndJumpSeeksOnce) {
  // Ten samples in four runs, the first run holding samples 0 to 2 and the second just sample 3.
  // The jump below relies on that border.
  Runs runs = {{3, 10}, {1, 20}, {4, 30}, {2, 40}};
  for (const char* type : {"stts", "ctts"}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> bytes = RunBox(type, runs);
    nqtest::OneBox<TimeToSampleBox> stts(bytes, tables::kFillerAfter);
    nqtest::OneBox<CompositionOffsetBox> ctts(bytes, tables::kFillerAfter);
    // Both boxes are built from the same bytes, but only the one that matches `type` is asked,
    // here and for the counters.
    auto lookup = [&](uint32_t i) {
      uint64_t t = 0;
      uint32_t o = 0;
      return std::string(type) == "stts" ? stts->GetDTS(i, &t) : ctts->GetCTSOffset(i, &o);
    };
    auto counters = [&] { return std::string(type) == "stts" ? stts.Counters() : ctts.Counters(); };
    for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(lookup(i), MP4_OK);
    EXPECT_EQ(counters().seeks, 0u);
    // Eight bytes a run, 32 in all. The counters are not reset, so this includes whatever Read
    // took from the private stream.
    EXPECT_EQ(counters().bytes_read, 8u * runs.size());
    // The pass ended in the last run, so sample 2 means going back to the first.
    ASSERT_EQ(lookup(2), MP4_OK);
    EXPECT_EQ(counters().seeks, 1u);
    uint64_t bytes_before = counters().bytes_read;
    ASSERT_EQ(lookup(3), MP4_OK);  // continues sequentially from the jump
    EXPECT_EQ(counters().seeks, 1u);
    // Sample 3 opens the second run, so going on from sample 2 costs just that one entry.
    EXPECT_EQ(counters().bytes_read - bytes_before, 8u);
  }
}

// The last sample number a lookup can name (a sync entry of 0 names it) must
// not make sample 0 look like the sample after it.
TEST(TimeTables, LookupOfTheLastSampleNumberLeavesSampleZeroIntact) {
  Runs runs = {{1, 1000}, {2, 500}};
  nqtest::OneBox<TimeToSampleBox> stts(RunBox("stts", runs), tables::kFillerAfter);
  nqtest::OneBox<CompositionOffsetBox> ctts(RunBox("ctts", runs), tables::kFillerAfter);
  uint64_t t = 0;
  uint32_t o = 0;
  ASSERT_EQ(stts->GetDTS(UINT32_MAX, &t), MP4_OK);
  // The runs hold three samples and reach 1000 + 500 + 500 = 2000 at sample 3. The remaining
  // UINT32_MAX - 3 samples add 500 each, which needs the 64-bit product.
  EXPECT_EQ(t, 2000u + uint64_t{500} * (UINT32_MAX - 3));
  ASSERT_EQ(ctts->GetCTSOffset(UINT32_MAX, &o), MP4_OK);
  EXPECT_EQ(o, 500u);
  std::vector<uint64_t> dts = ReferenceDts(runs, 4);
  std::vector<uint32_t> offsets = Expand(runs, 4);
  // Asked in rising order straight after the last number, so that sample 0 is the first to meet
  // the state it left.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(stts->GetDTS(i, &t), MP4_OK);
    EXPECT_EQ(t, dts[i]) << i;
    ASSERT_EQ(ctts->GetCTSOffset(i, &o), MP4_OK);
    EXPECT_EQ(o, offsets[i]) << i;
  }
}

TEST(TimeTables, ReadLeavesTheSharedStreamAtTheBoxEnd) {
  std::vector<uint8_t> bytes = RunBox("stts", {{2, 5}});
  nqtest::OneBox<TimeToSampleBox> box(bytes, tables::kFillerAfter);
  ASSERT_EQ(box.ReadStatus(), MP4_OK);
  // `bytes` does not include the filler, so its size is where the box ends. The lookups use a
  // stream of their own, as the next check shows, and thus leave this position alone.
  EXPECT_EQ(box.PositionAfterRead(), bytes.size());
  EXPECT_NE(box->GetStream(), box.stream());
  EXPECT_STREQ(box->GetBoxName(), "mp4FullBox");
}

TEST(TimeTables, PrintLeavesEveryAnswerUnchanged) {
  Runs runs = {{2, 1000}, {3, 500}};
  nqtest::OneBox<TimeToSampleBox> stts(RunBox("stts", runs), tables::kFillerAfter);
  nqtest::OneBox<CompositionOffsetBox> ctts(RunBox("ctts", runs), tables::kFillerAfter);
  uint64_t t = 0;
  uint32_t o = 0;
  // Looks up sample 0 before printing, so that there is a cached run for Print to disturb. Sample
  // 1 then follows on from it.
  ASSERT_EQ(stts->GetDTS(0, &t), MP4_OK);
  ASSERT_EQ(ctts->GetCTSOffset(0, &o), MP4_OK);
  stts->Print();
  ctts->Print();
  ASSERT_EQ(stts->GetDTS(1, &t), MP4_OK);
  EXPECT_EQ(t, 1000u);
  ASSERT_EQ(ctts->GetCTSOffset(1, &o), MP4_OK);
  EXPECT_EQ(o, 1000u);
  ASSERT_EQ(stts->GetDTS(3, &t), MP4_OK);
  EXPECT_EQ(t, 2500u);
}

// An entry count beyond what the box holds must not turn the following box
// into runs.
TEST(TimeTables, EntriesBeyondTheBoxAreNotRead) {
  nqtest::BoxWriter w;
  // Claims 50 runs and holds one, of two samples with a delta of 100. If the "free" box behind
  // were read as a run, its bytes would alter the times from sample 3 on; instead the delta goes
  // on, and sample 40 is at 4000.
  w.FullBox("stts", 0, 0, [](nqtest::BoxWriter& b) { b.U32(50).U32(2).U32(100); });
  nqtest::OneBox<TimeToSampleBox> box(w.Take(), tables::kFillerAfter);
  ASSERT_EQ(box.ReadStatus(), MP4_OK);
  uint64_t t = 0;
  for (uint32_t i : {0u, 1u, 2u, 3u, 40u}) {
    ASSERT_EQ(box->GetDTS(i, &t), MP4_OK);
    EXPECT_EQ(t, 100u * i) << i;
  }
}

TEST(TimeTables, TableCutByTheFileEndKeepsItsWholeEntries) {
  // The whole file ends inside the second entry.
  nqtest::BoxWriter w;
  // After the count come one whole entry of eight bytes and the first half of a second, while the
  // declared size reaches further.
  w.FullBox("stts", 0, 0, [](nqtest::BoxWriter& b) { b.U32(2).U32(2).U32(100).U32(5); }, nqtest::BoxSize::Declared(40));
  // No filler here, as its bytes would complete the cut entry and hide the end of the file.
  nqtest::OneBox<TimeToSampleBox> box(w.Take(), nqtest::HarnessOptions{});
  ASSERT_EQ(box.ReadStatus(), MP4_OK);
  uint64_t t = 0;
  EXPECT_EQ(box->GetDTS(0, &t), MP4_OK);
  EXPECT_EQ(box->GetDTS(1, &t), MP4_OK);
  EXPECT_EQ(t, 100u);
  EXPECT_EQ(box->GetDTS(2, &t), MP4_OK);  // beyond the one whole entry: its delta goes on
  EXPECT_EQ(t, 200u);
  // Going back from beyond the runs must still find the whole entry.
  EXPECT_EQ(box->GetDTS(1, &t), MP4_OK);
  EXPECT_EQ(t, 100u);
}

}  // namespace
