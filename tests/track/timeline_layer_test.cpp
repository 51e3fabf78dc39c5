// The track timeline layer through the C interface: seek_to_time against a
// reference worked out here from get_sample_info over every sample (the
// contract of the header, applied by brute force), the reading position,
// the 64-bit size, and the sample facts whatever the order of questions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/fragment_builder.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;
using nqtest::FragmentedSpec;
using nqtest::RunSpec;
using nqtest::TrackSpec;
using nqtest::TrafSpec;

struct Opened {
  std::unique_ptr<nqtest::MemorySource> source;
  nqtest::FilePtr file;
  nqtest::TrackPtr track;
};

::testing::AssertionResult Open(std::vector<uint8_t> bytes, uint32_t flags, Opened* out, uint32_t id = 1) {
  out->source = std::make_unique<nqtest::MemorySource>(std::move(bytes));
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  Mp4CoreFile* raw = nullptr;
  Mp4Status status = nqmp4corefile_open_external_with_options(
      reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps), reinterpret_cast<uintptr_t>(out->source.get()),
      &options, &raw);
  if (status != MP4_OK) return ::testing::AssertionFailure() << "open: " << status;
  out->file.reset(raw);
  out->track.reset(nqmp4coretrack_open(raw, id));
  if (out->track == nullptr) return ::testing::AssertionFailure() << "no track " << id;
  return ::testing::AssertionSuccess();
}

struct Fact {
  Mp4SampleInfo info;
  bool sync() const { return (info.flags & MP4_INFO_SYNC) != 0; }
  bool kept() const { return (info.flags & MP4_INFO_DISCARD) == 0; }
};

std::vector<Fact> AllFacts(Mp4CoreTrack* t) {
  std::vector<Fact> out;
  uint32_t n = nqmp4coretrack_get_sample_count(t);
  for (uint32_t i = 0; i < n; ++i) {
    Fact f{};
    EXPECT_EQ(nqmp4coretrack_get_sample_info(t, i, &f.info), MP4_OK) << i;
    out.push_back(f);
  }
  return out;
}

// The header's contract by brute force: candidates are the sync samples
// (every sample for EXACT), the kept ones when any is kept.
uint32_t Reference(const std::vector<Fact>& facts, int64_t t, uint32_t mode) {
  std::vector<uint32_t> all, kept;
  for (uint32_t i = 0; i < facts.size(); ++i) {
    if (mode != MP4_SEEK_EXACT && !facts[i].sync()) continue;
    all.push_back(i);
    if (facts[i].kept()) kept.push_back(i);
  }
  if (all.empty()) return Reference(facts, t, MP4_SEEK_EXACT);  // no sync sample: as EXACT
  const std::vector<uint32_t>& c = kept.empty() ? all : kept;
  auto pts = [&](uint32_t i) { return facts[i].info.pts; };
  int at = -1, after = -1, lowest = -1, highest = -1;
  for (uint32_t i : c) {
    if (pts(i) <= t && (at < 0 || pts(i) > pts(at))) at = static_cast<int>(i);
    if (pts(i) >= t && (after < 0 || pts(i) < pts(after))) after = static_cast<int>(i);
    if (lowest < 0 || pts(i) < pts(lowest)) lowest = static_cast<int>(i);
    if (highest < 0 || pts(i) > pts(highest)) highest = static_cast<int>(i);
  }
  switch (mode) {
    case MP4_SEEK_SYNC_AFTER:
      return static_cast<uint32_t>(after >= 0 ? after : highest);
    case MP4_SEEK_SYNC_NEAREST:
      if (at >= 0 && after >= 0) return static_cast<uint32_t>(t - pts(at) <= pts(after) - t ? at : after);
      return static_cast<uint32_t>(at >= 0 ? at : after);
    default:  // SYNC_BEFORE, EXACT
      return static_cast<uint32_t>(at >= 0 ? at : lowest);
  }
}

struct SeekCase {
  std::string name;
  std::function<std::vector<uint8_t>()> bytes;
  uint32_t flags = 0;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Movie(TrackSpec t) {
  nqtest::MovieSpec spec;
  spec.tracks.push_back(std::move(t));
  return nqtest::BuildMovie(spec).bytes;
}

TrackSpec Video(uint32_t n) {
  TrackSpec t;
  t.timescale = 90000;
  for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(10 + i);
  t.samples_per_chunk = 3;
  return t;
}

void Edits(BoxWriter& w, std::vector<std::pair<uint64_t, int64_t>> edits) {
  w.Box("edts", [&](BoxWriter& e) {
    e.FullBox("elst", 1, 0, [&](BoxWriter& l) {
      l.U32(static_cast<uint32_t>(edits.size()));
      for (auto [duration, time] : edits) l.U64(duration).U64(static_cast<uint64_t>(time)).U16(1).U16(0);
    });
  });
}

// B-frames, decoded I P B B P B B ... and presented I B B P B B P ...: an
// offset of one frame for I, three for P, none for B.
TrackSpec BFrames() {
  TrackSpec t = Video(12);
  t.stts = {{12, 3000}};
  t.ctts = {{1, 3000}, {1, 9000}, {2, 0}, {1, 9000}, {2, 0}, {1, 9000}, {2, 0}, {1, 9000}, {2, 0}};
  t.has_stss = true;
  t.sync = {1, 5, 11};
  return t;
}

// Fragments: runs of 4 samples of 1000 units, a sync sample first in each,
// composition offsets of a B-frame stream.
FragmentedSpec Fragmented(uint32_t moov_samples, uint32_t fragments) {
  FragmentedSpec spec;
  TrackSpec t;
  t.timescale = 1000;
  for (uint32_t i = 0; i < moov_samples; ++i) t.sizes.push_back(20 + i);
  if (moov_samples != 0) {
    t.stts = {{moov_samples, 1000}};
    t.has_stss = true;
    t.sync = {1};
  }
  spec.movie.tracks.push_back(t);
  spec.trex.push_back(nqtest::TrexSpec{});
  for (uint32_t f = 0; f < fragments; ++f) {
    TrafSpec traf;
    traf.tfdt = uint64_t{moov_samples} * 1000 + uint64_t{f} * 4000;
    RunSpec r;
    r.count = 4;
    r.durations = {1000, 1000, 1000, 1000};
    r.sizes = {30, 31, 32, 33};
    r.flags = {0, nqtest::kNonSync, nqtest::kNonSync, nqtest::kNonSync};
    r.offsets = {1000, 2000, 0, 0};
    traf.runs = {r};
    spec.fragments.push_back(nqtest::FragmentSpec{{traf}});
  }
  return spec;
}

std::vector<SeekCase> SeekCases() {
  std::vector<SeekCase> cases;
  cases.push_back({"constant_durations", [] {
                     TrackSpec t = Video(10);
                     t.stts = {{10, 1000}};
                     t.has_stss = true;
                     t.sync = {1, 4, 7, 10};
                     return Movie(t);
                   }});
  cases.push_back({"variable_durations", [] {
                     TrackSpec t = Video(10);
                     t.stts = {{3, 1000}, {2, 3000}, {5, 500}};
                     t.has_stss = true;
                     t.sync = {1, 3, 6, 9};
                     return Movie(t);
                   }});
  cases.push_back({"bframes_ctts", [] { return Movie(BFrames()); }});
  cases.push_back({"empty_edit_and_media_start", [] {
                     TrackSpec t = BFrames();
                     // 100 ms empty, then media from 12000 for 200 ms (18000 units).
                     t.extra_trak = [](BoxWriter& w) { Edits(w, {{100, -1}, {200, 12000}}); };
                     return Movie(t);
                   }});
  cases.push_back({"no_stss", [] {
                     TrackSpec t = BFrames();
                     t.has_stss = false;
                     return Movie(t);
                   }});
  cases.push_back({"stss_out_of_order", [] {
                     TrackSpec t = Video(8);
                     t.stts = {{8, 1000}};
                     t.has_stss = true;
                     t.sync = {1, 4, 3, 6};
                     return Movie(t);
                   }});
  cases.push_back({"fragments", [] { return nqtest::BuildFragmented(Fragmented(0, 4)).bytes; }, MP4_OPEN_FRAGMENTS});
  cases.push_back(
      {"moov_and_fragments", [] { return nqtest::BuildFragmented(Fragmented(5, 3)).bytes; }, MP4_OPEN_FRAGMENTS});
  return cases;
}

class SeekToTimeTest : public testing::TestWithParam<SeekCase> {};

TEST_P(SeekToTimeTest, EveryModeAnswersAsTheReferenceBeforeBetweenOnAndAfterSamples) {
  Opened reference_handle, o;
  ASSERT_TRUE(Open(GetParam().bytes(), GetParam().flags, &reference_handle));
  std::vector<Fact> facts = AllFacts(reference_handle.track.get());
  ASSERT_FALSE(facts.empty());
  std::vector<int64_t> times;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const Fact& f : facts) {
    for (int64_t d : {-1, 0, 1, 400}) times.push_back(f.info.pts + d);
    lo = std::min(lo, f.info.pts);
    hi = std::max(hi, f.info.pts);
  }
  for (int64_t t : {lo - 100000, hi + 100000, int64_t{0}, INT64_MIN, INT64_MAX}) times.push_back(t);
  // One handle for every question: each seek starts where the last left.
  ASSERT_TRUE(Open(GetParam().bytes(), GetParam().flags, &o));
  Mp4CoreTrack* track = o.track.get();
  for (uint32_t mode : {MP4_SEEK_SYNC_BEFORE, MP4_SEEK_SYNC_AFTER, MP4_SEEK_SYNC_NEAREST, MP4_SEEK_EXACT}) {
    for (int64_t t : times) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " time " + std::to_string(t));
      uint32_t index = UINT32_MAX;
      ASSERT_EQ(nqmp4coretrack_seek_to_time(track, t, mode, &index), MP4_OK);
      EXPECT_EQ(index, Reference(facts, t, mode));
      uint32_t position = UINT32_MAX;
      ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
      EXPECT_EQ(position, index);
      Mp4CoreSample piece{};
      ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 0), MP4_OK);
      ASSERT_LT(index, facts.size());
      EXPECT_EQ((uint64_t{piece.dts_high} << 32) | piece.dts_low, facts[index].info.dts);
    }
  }
  uint32_t index = 0;
  EXPECT_EQ(nqmp4coretrack_seek_to_time(track, 0, 4, &index), MP4_ERROR);
  EXPECT_EQ(nqmp4coretrack_seek_to_time(track, 0, MP4_SEEK_EXACT, nullptr), MP4_ERROR);
  EXPECT_EQ(nqmp4coretrack_seek_to_time(nullptr, 0, MP4_SEEK_EXACT, &index), MP4_ERROR);
}

// After a seek the random access steps go on from the sample it chose.
TEST_P(SeekToTimeTest, RandomAccessStepsContinueFromTheChosenSample) {
  Opened o;
  ASSERT_TRUE(Open(GetParam().bytes(), GetParam().flags, &o));
  Mp4CoreTrack* track = o.track.get();
  std::vector<Fact> facts = AllFacts(track);
  std::vector<uint32_t> syncs;
  for (uint32_t i = 0; i < facts.size(); ++i) {
    if (facts[i].sync()) syncs.push_back(i);
  }
  std::sort(syncs.begin(), syncs.end());
  for (size_t k = 0; k + 1 < syncs.size(); ++k) {
    // Only tables in order step through the points in sample order.
    if (GetParam().name == "stss_out_of_order") break;
    uint32_t index = 0;
    ASSERT_EQ(nqmp4coretrack_seek_to_time(track, facts[syncs[k]].info.pts, MP4_SEEK_SYNC_BEFORE, &index), MP4_OK);
    if (index != syncs[k]) continue;  // another point is presented at that time (edit list)
    Mp4CoreSample piece{};  // no buffer: the whole sample in one piece, nothing read
    ASSERT_EQ(nqmp4coretrack_get_next_random_access_point(track, &piece, UINT32_MAX), MP4_OK);
    uint32_t position = 0;
    ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
    EXPECT_EQ(position, syncs[k + 1]) << "from " << syncs[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeekToTimeTest, testing::ValuesIn(SeekCases()),
                         [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST(SeekToTimeTest, ATrackWithoutSamplesHasNoAnswer) {
  FragmentedSpec spec = Fragmented(0, 0);
  Opened o;
  ASSERT_TRUE(Open(nqtest::BuildFragmented(spec).bytes, MP4_OPEN_PLAYER, &o));
  uint32_t index = 77;
  EXPECT_EQ(nqmp4coretrack_seek_to_time(o.track.get(), 0, MP4_SEEK_SYNC_BEFORE, &index), MP4_NO_MORE_SAMPLES);
  EXPECT_EQ(index, 77u);
}

// The reading position through every way of moving.
TEST(PositionTest, FollowsSeeksStepsAndReads) {
  Opened o;
  ASSERT_TRUE(Open(Movie(BFrames()), 0, &o));
  Mp4CoreTrack* track = o.track.get();
  std::vector<Fact> facts = AllFacts(track);
  uint32_t position = 99;
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(position, 0u);
  Mp4CoreSample piece{};
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 4), MP4_OK);  // a piece: still sample 0
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, UINT32_MAX), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(position, 1u);
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, 7), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(position, 7u);
  uint64_t actual = 0;
  ASSERT_EQ(nqmp4coretrack_seekto_CTS(track, facts[10].info.cts + 10, &actual), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(facts[position].info.cts, actual);
  EXPECT_EQ(position, 10u);  // sync samples 0, 4 and 10 (stss 1, 5, 11)
  ASSERT_EQ(nqmp4coretrack_get_prev_random_access_point(track, &piece, UINT32_MAX), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(position, 4u);
  while (nqmp4coretrack_get_next_sample(track, &piece, UINT32_MAX) == MP4_OK) {
  }
  ASSERT_EQ(nqmp4coretrack_get_position(track, &position), MP4_OK);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(nqmp4coretrack_get_position(track, nullptr), MP4_ERROR);
}

// The 64-bit total is the sum of the sizes the facts give, on built and
// real files, and agrees with the 32-bit one where that answers.
TEST(TrackSize64Test, EqualsTheSumOfTheSampleSizes) {
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> inputs = {
      {Movie(BFrames()), 0}, {nqtest::BuildFragmented(Fragmented(5, 3)).bytes, MP4_OPEN_FRAGMENTS}};
  for (const char* name : {"frag_moov_samples.mp4", "hevc_aac.mp4", "aac_51.mp4"}) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(nqtest::MediaPath(nqtest::MediaDir::kTestData, name));
    if (!bytes.empty()) inputs.push_back({bytes, MP4_OPEN_FRAGMENTS});
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(k);
    Opened o;
    ASSERT_TRUE(Open(inputs[k].first, inputs[k].second, &o));
    uint64_t sum = 0;
    for (const Fact& f : AllFacts(o.track.get())) sum += f.info.size;
    uint64_t total = 0;
    uint32_t count = 0;
    ASSERT_EQ(nqmp4coretrack_get_track_size64(o.track.get(), &total, &count), MP4_OK);
    EXPECT_EQ(total, sum);
    EXPECT_EQ(count, nqmp4coretrack_get_sample_count(o.track.get()));
    uint32_t total32 = 0, count32 = 0;
    ASSERT_EQ(nqmp4coretrack_get_track_size(o.track.get(), &total32, &count32), MP4_OK);
    EXPECT_EQ(total32, sum);
    EXPECT_EQ(count32, count);
  }
}

// A constant-size "stsz" claiming 2^32 - 4096 (or 2^20) one-byte samples in
// a small file, followed by a fragment: the total is worked out from the
// constant, not summed sample by sample (that took 13.6 s), and a total the
// file cannot hold is no answer.
TEST(TrackSize64Test, AConstantSizeCountBeyondTheDataIsAnError) {
  for (uint32_t claimed : {uint32_t{1} << 20, UINT32_MAX - 4095}) {
    SCOPED_TRACE(claimed);
    FragmentedSpec spec = Fragmented(0, 1);
    spec.movie.tracks[0].custom_stbl = [claimed](BoxWriter& b) {
      b.FullBox("stts", 0, 0, [&](BoxWriter& w) { w.U32(1).U32(claimed).U32(1); });
      b.FullBox("stsz", 0, 0, [&](BoxWriter& w) { w.U32(1).U32(claimed); });
      b.FullBox("stsc", 0, 0, [](BoxWriter& w) { w.U32(1).U32(1).U32(1).U32(1); });
      b.FullBox("stco", 0, 0, [](BoxWriter& w) { w.U32(1).U32(0); });
    };
    Opened o;
    ASSERT_TRUE(Open(nqtest::BuildFragmented(spec).bytes, MP4_OPEN_PLAYER, &o));
    ASSERT_EQ(nqmp4coretrack_get_sample_count(o.track.get()), claimed + 4);
    uint32_t total32 = 1, count32 = 1;
    EXPECT_EQ(nqmp4coretrack_get_track_size(o.track.get(), &total32, &count32), MP4_ERROR);
    EXPECT_EQ(total32, 0u);
    uint64_t total = 1;
    uint32_t count = 1;
    EXPECT_EQ(nqmp4coretrack_get_track_size64(o.track.get(), &total, &count), MP4_ERROR);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(count, 0u);
  }
}

// The facts of fragment samples do not depend on the questions asked
// before: a fresh handle asked in order, one asked for the count first, and
// one asked backwards answer alike, and a run's last sample lasts until the
// next run's first (the builder's decoding times).
TEST(SampleFactsOrderTest, FragmentSamplesAnswerTheSameInAnyOrder) {
  FragmentedSpec spec = Fragmented(3, 4);
  // The runs' last entries claim 500 units: their samples last until the
  // next run starts all the same.
  for (auto& f : spec.fragments) f.trafs[0].runs[0].durations[3] = 500;
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  Opened fresh, counted, backwards;
  ASSERT_TRUE(Open(built.bytes, MP4_OPEN_FRAGMENTS, &fresh));
  ASSERT_TRUE(Open(built.bytes, MP4_OPEN_FRAGMENTS, &counted));
  ASSERT_TRUE(Open(built.bytes, MP4_OPEN_FRAGMENTS, &backwards));
  const uint32_t n = 3 + 16;
  std::vector<Mp4SampleInfo> a(n), b(n), c(n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(nqmp4coretrack_get_sample_info(fresh.track.get(), i, &a[i]), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_sample_count(counted.track.get()), n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(nqmp4coretrack_get_sample_info(counted.track.get(), i, &b[i]), MP4_OK);
  for (uint32_t i = n; i-- > 0;) ASSERT_EQ(nqmp4coretrack_get_sample_info(backwards.track.get(), i, &c[i]), MP4_OK);
  const auto& expected = built.Of(1);
  ASSERT_EQ(expected.size(), 16u);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0);
    EXPECT_EQ(std::memcmp(&a[i], &c[i], sizeof a[i]), 0);
    if (i < 3) continue;
    uint32_t k = i - 3;
    EXPECT_EQ(a[i].dts, expected[k].dts);
    uint64_t next = k + 1 < expected.size() ? expected[k + 1].dts : expected[k].dts + (k % 4 == 3 ? 500 : 1000);
    EXPECT_EQ(a[i].duration, next - expected[k].dts);
  }
}

// A sample is a sync sample when "stss" lists it, in whatever order the
// table lists them: asked in order, backwards or alone, the flags agree.
TEST(SampleFactsOrderTest, ASyncTableOutOfOrderFlagsTheSamplesItLists) {
  TrackSpec t = Video(8);
  t.stts = {{8, 1000}};
  t.has_stss = true;
  t.sync = {1, 4, 3, 6};
  std::vector<uint8_t> bytes = Movie(t);
  const bool listed[8] = {true, false, true, true, false, true, false, false};
  Opened in_order, backwards;
  ASSERT_TRUE(Open(bytes, 0, &in_order));
  ASSERT_TRUE(Open(bytes, 0, &backwards));
  for (uint32_t i = 0; i < 8; ++i) {
    Mp4SampleInfo info;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(in_order.track.get(), i, &info), MP4_OK);
    EXPECT_EQ((info.flags & MP4_INFO_SYNC) != 0, listed[i]) << "in order, sample " << i;
  }
  for (uint32_t i = 8; i-- > 0;) {
    Mp4SampleInfo info;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(backwards.track.get(), i, &info), MP4_OK);
    EXPECT_EQ((info.flags & MP4_INFO_SYNC) != 0, listed[i]) << "backwards, sample " << i;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    Opened alone;
    ASSERT_TRUE(Open(bytes, 0, &alone));
    Mp4SampleInfo info;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(alone.track.get(), i, &info), MP4_OK);
    EXPECT_EQ((info.flags & MP4_INFO_SYNC) != 0, listed[i]) << "alone, sample " << i;
  }
}

// A sync table longer than what is kept of it in memory: every answer comes
// from the table in the file through the sparse copy (every stride-th entry),
// equal to the set the table lists, and what the track holds for it stays
// within 64 KiB whatever the table's length.
TEST(SampleFactsOrderTest, ALongSyncTableAnswersFromTheFileInBoundedMemory) {
  constexpr uint32_t kSamples = 120000;
  TrackSpec t = Video(0);
  t.sizes.assign(kSamples, 10);
  t.samples_per_chunk = 1000;
  t.stts = {{kSamples, 1000}};
  t.has_stss = true;
  std::vector<bool> listed(kSamples, false);
  // Irregular gaps of 1 to 4 samples: about 48000 entries.
  for (uint32_t i = 0; i < kSamples; i += 1 + (i * 2654435761u >> 30)) {
    t.sync.push_back(i + 1);
    listed[i] = true;
  }
  ASSERT_GT(t.sync.size(), 2u * 16384u);
  std::vector<uint8_t> bytes = Movie(t);
  Opened opened;
  ASSERT_TRUE(Open(bytes, 0, &opened));
  nq::ResetAllocationPeak();
  const uint64_t before = nq::GetAllocationStats().live_bytes;
  Mp4SampleInfo info;
  ASSERT_EQ(nqmp4coretrack_get_sample_info(opened.track.get(), 5, &info), MP4_OK);
  EXPECT_LE(nq::GetAllocationStats().peak_bytes - before, 64u * 1024u + 4096u);
  for (uint32_t i = 0; i < kSamples; ++i) {
    ASSERT_EQ(nqmp4coretrack_get_sample_info(opened.track.get(), i, &info), MP4_OK);
    ASSERT_EQ((info.flags & MP4_INFO_SYNC) != 0, listed[i]) << "sample " << i;
  }
  // Seeks land on the listed sample at or before / at or after, as the set says.
  for (uint32_t target : {0u, 1u, 2u, 16383u, 16384u, 65535u, 65536u, 99999u, kSamples - 1}) {
    uint32_t before_it = target, after_it = target;
    while (!listed[before_it]) --before_it;
    while (after_it < kSamples && !listed[after_it]) ++after_it;
    uint32_t index = 0;
    ASSERT_EQ(nqmp4coretrack_seek_to_time(opened.track.get(), int64_t{target} * 1000, MP4_SEEK_SYNC_BEFORE, &index),
              MP4_OK);
    EXPECT_EQ(index, before_it) << "before " << target;
    if (after_it < kSamples) {
      ASSERT_EQ(nqmp4coretrack_seek_to_time(opened.track.get(), int64_t{target} * 1000, MP4_SEEK_SYNC_AFTER, &index),
                MP4_OK);
      EXPECT_EQ(index, after_it) << "after " << target;
    }
  }
}

// A run whose decoding time goes back (taken as given): the last sample of
// the run before keeps its own duration whether or not the later run was
// walked when the question came.
TEST(SampleFactsOrderTest, ARunGoingBackLeavesTheDurationAlikeInAnyOrder) {
  FragmentedSpec spec = Fragmented(0, 3);
  spec.fragments[1].trafs[0].tfdt = 4000 - 2500;  // 2500 before the end of the first fragment
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  Opened in_order, counted;
  ASSERT_TRUE(Open(built.bytes, MP4_OPEN_FRAGMENTS, &in_order));
  ASSERT_TRUE(Open(built.bytes, MP4_OPEN_FRAGMENTS, &counted));
  ASSERT_EQ(nqmp4coretrack_get_sample_count(counted.track.get()), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    Mp4SampleInfo a, b;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(in_order.track.get(), i, &a), MP4_OK);
    ASSERT_EQ(nqmp4coretrack_get_sample_info(counted.track.get(), i, &b), MP4_OK);
    EXPECT_EQ(a.duration, b.duration) << "sample " << i;
    EXPECT_EQ(a.dts, b.dts) << "sample " << i;
  }
  Mp4SampleInfo last_of_first;
  ASSERT_EQ(nqmp4coretrack_get_sample_info(in_order.track.get(), 3, &last_of_first), MP4_OK);
  EXPECT_EQ(last_of_first.duration, 1000u) << "the entry's own duration";
}

// A media time scale of 0 places no edit on the media: no sample is
// discarded and the times are the composition times.
TEST(EditWindowTest, AMediaTimeScaleOfZeroDiscardsNothing) {
  TrackSpec t = BFrames();
  t.timescale = 0;
  t.extra_trak = [](BoxWriter& w) { Edits(w, {{100, -1}, {200, 6000}}); };
  Opened o;
  ASSERT_TRUE(Open(Movie(t), 0, &o));
  ASSERT_EQ(nqmp4coretrack_get_edit_count(o.track.get()), 2u);
  std::vector<Fact> facts = AllFacts(o.track.get());
  ASSERT_EQ(facts.size(), 12u);
  for (uint32_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i].info.flags & MP4_INFO_DISCARD, 0u) << i;
    EXPECT_EQ(facts[i].info.pts, static_cast<int64_t>(facts[i].info.cts)) << i;
  }
}

// An edit of segment_duration 0 in a fragmented file whose "moov" holds no
// sample and whose movie header says duration 0 runs to the end: every
// fragment sample from the edit's media time on is kept.
TEST(EditWindowTest, AZeroSegmentDurationInAFragmentedFileRunsToTheEnd) {
  FragmentedSpec spec = Fragmented(0, 3);
  spec.movie.tracks[0].extra_trak = [](BoxWriter& w) { Edits(w, {{0, 1000}}); };
  Opened o;
  ASSERT_TRUE(Open(nqtest::BuildFragmented(spec).bytes, MP4_OPEN_FRAGMENTS, &o));
  std::vector<Fact> facts = AllFacts(o.track.get());
  ASSERT_EQ(facts.size(), 12u);
  for (uint32_t i = 0; i < facts.size(); ++i) {
    int64_t cts = static_cast<int64_t>(facts[i].info.cts);
    EXPECT_EQ(facts[i].info.pts, cts - 1000) << i;
    // Only a sample that ends by the media time is left out.
    bool ends_before = cts + facts[i].info.duration <= 1000;
    EXPECT_EQ((facts[i].info.flags & MP4_INFO_DISCARD) != 0, ends_before) << i;
  }
}

}  // namespace
