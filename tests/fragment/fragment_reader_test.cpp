// Fragmented files built in code: the precedence of the defaults, the ways a
// run places its data and its times, samples in "moov" before the fragments,
// and what reading them costs. Every sample is checked through every reading
// function against the rows the fragment builder works out from its description.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "api/handles.h"
#include "fragment/track_fragments.h"
#include "fragment_check.h"
#include "support/fragment_builder.h"
#include "support/memory_source.h"

namespace {

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::kNonSync;
using nqtest::Row;
using nqtest::RunSpec;
using nqtest::TrafSpec;
using nqtest::TrexSpec;

nqtest::TrackSpec EmptyTrack(uint32_t id, const char* handler) {
  nqtest::TrackSpec t;
  t.track_id = id;
  t.handler = handler;
  t.timescale = 1000;
  return t;
}

Mp4Status OpenWith(nqtest::MemorySource& source, uint32_t flags, Mp4CoreFile** file) {
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  return nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                  reinterpret_cast<uintptr_t>(&source), &options, file);
}

// A built file opened with its fragments, and its track 1.
struct OpenedTrack {
  std::unique_ptr<nqtest::MemorySource> source;
  nqtest::FilePtr file;
  nqtest::TrackPtr track;
};

void OpenTrackOne(const FragmentedSpec& spec, OpenedTrack* out) {
  out->source = std::make_unique<nqtest::MemorySource>(nqtest::BuildFragmented(spec).bytes);
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(OpenWith(*out->source, MP4_OPEN_FRAGMENTS, &raw), MP4_OK);
  out->file.reset(raw);
  out->track.reset(nqmp4coretrack_open(raw, 1));
  ASSERT_NE(out->track, nullptr);
}

std::vector<Row> RowsOf(const nqtest::BuiltFragmented& built, uint32_t id) {
  std::vector<Row> rows;
  for (const auto& s : built.Of(id)) rows.push_back({s.dts, s.cts, s.size, s.pos, s.sync});
  return rows;
}

RunSpec Samples(uint32_t count) {
  RunSpec r;
  r.count = count;
  return r;
}

struct LayoutCase {
  const char* name;
  FragmentedSpec spec;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  auto base = [] {
    FragmentedSpec s;
    s.movie.tracks = {EmptyTrack(1, "vide"), EmptyTrack(2, "soun")};
    s.trex = {TrexSpec{1, 1, 40, 100, kNonSync}, TrexSpec{2, 1, 1024, 30, 0}};
    return s;
  };
  {
    // Sizes, durations and flags from "trex" alone; sync samples by the
    // first-sample flags.
    LayoutCase c{"TrexDefaults", base()};
    TrafSpec v;
    v.track_id = 1;
    v.tfdt = 0;
    RunSpec r = Samples(5);
    r.first_sample_flags = 0;
    v.runs = {r};
    TrafSpec a;
    a.track_id = 2;
    a.tfdt = 0;
    a.runs = {Samples(8)};
    c.spec.fragments = {FragmentSpec{{v, a}}, FragmentSpec{{v, a}}};
    c.spec.fragments[1].trafs[0].tfdt = 200;
    c.spec.fragments[1].trafs[1].tfdt = 8192;
    cases.push_back(c);
  }
  {
    // "tfhd" defaults win over "trex"; per-sample fields over both.
    LayoutCase c{"HeaderAndRunFieldsOverride", base()};
    TrafSpec v;
    v.track_id = 1;
    v.duration = 33;
    v.size = 50;
    v.flags = 0;
    v.tfdt = 1000;
    RunSpec r = Samples(4);
    r.sizes = {10, 20, 30, 40};
    r.flags = {0, kNonSync, kNonSync, 0};
    r.durations = {10, 20, 30, 40};
    v.runs = {r, Samples(3)};
    c.spec.fragments = {FragmentSpec{{v}}};
    cases.push_back(c);
  }
  {
    // Version-1 runs with negative composition offsets; version-0 tfdt.
    LayoutCase c{"SignedOffsetsInVersion1Runs", base()};
    TrafSpec v;
    v.track_id = 1;
    v.tfdt = 5000;
    v.tfdt_version = 0;
    RunSpec r = Samples(4);
    r.version = 1;
    r.offsets = {40, static_cast<uint32_t>(-40), 0, static_cast<uint32_t>(-80)};
    r.flags = {0, kNonSync, kNonSync, kNonSync};
    v.runs = {r};
    c.spec.fragments = {FragmentSpec{{v}}, FragmentSpec{{v}}};
    c.spec.fragments[1].trafs[0].tfdt = 5160;
    cases.push_back(c);
  }
  {
    // No "tfdt" anywhere: times go on from the end of the previous run,
    // whose durations are read from its entries.
    LayoutCase c{"TimesContinueWithoutDecodeTime", base()};
    TrafSpec v;
    v.track_id = 1;
    RunSpec r = Samples(3);
    r.durations = {7, 9, 11};
    r.first_sample_flags = 0;
    v.runs = {r, Samples(2)};
    c.spec.fragments = {FragmentSpec{{v}}, FragmentSpec{{v}}, FragmentSpec{{v}}};
    cases.push_back(c);
  }
  {
    // Data placed from the moof ("default-base-is-moof") and from the end
    // of the previous track fragment (no base at all), and a run without a
    // data offset that continues where the previous one ended.
    LayoutCase c{"DataBases", base()};
    TrafSpec v;
    v.track_id = 1;
    v.base = TrafSpec::kMoof;
    v.tfdt = 0;
    RunSpec first = Samples(2);
    first.first_sample_flags = 0;
    RunSpec follow = Samples(2);
    follow.data_offset = false;
    v.runs = {first, follow};
    TrafSpec a;
    a.track_id = 2;
    a.base = TrafSpec::kImplied;
    a.tfdt = 0;
    RunSpec ar = Samples(3);
    ar.data_offset = false;
    ar.sizes = {5, 6, 7};
    a.runs = {ar};
    TrafSpec v2 = v;
    v2.base = TrafSpec::kImplied;
    v2.tfdt = 160;
    TrafSpec a2 = a;
    a2.tfdt = 3072;
    c.spec.fragments = {FragmentSpec{{v, a}}, FragmentSpec{{v2, a2}}};
    cases.push_back(c);
  }
  {
    // Empty runs and a fragment without the audio track.
    LayoutCase c{"EmptyRunsAndAbsentTracks", base()};
    TrafSpec v;
    v.track_id = 1;
    v.tfdt = 0;
    RunSpec r = Samples(2);
    r.first_sample_flags = 0;
    v.runs = {Samples(0), r, Samples(0)};
    TrafSpec a;
    a.track_id = 2;
    a.tfdt = 0;
    a.runs = {Samples(2)};
    c.spec.fragments = {FragmentSpec{{v, a}}, FragmentSpec{{v}}};
    c.spec.fragments[1].trafs[0].tfdt = 80;
    cases.push_back(c);
  }
  return cases;
}

class FragmentLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(FragmentLayouts, EveryReadingFunctionGivesTheBuiltSamples) {
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(GetParam().spec);
  nqtest::MemorySource source(built.bytes);
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(OpenWith(source, MP4_OPEN_FRAGMENTS, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  EXPECT_EQ(nqmp4corefile_get_open_note(file.get(), 0), nullptr);
  for (const auto& [id, samples] : built.samples) {
    if (samples.empty()) continue;
    nqtest::CheckTrackRows(file.get(), id, RowsOf(built, id), built.bytes);
  }
  uint32_t fragments = 0, samples = 0;
  ASSERT_EQ(nqmp4corefile_get_fragment_info(file.get(), 0, &fragments, &samples), MP4_OK);
  EXPECT_EQ(fragments, GetParam().spec.fragments.size());
  size_t want = 0;
  for (const auto& [id, rows] : built.samples) want += rows.size();
  EXPECT_EQ(samples, want);
}

INSTANTIATE_TEST_SUITE_P(Built, FragmentLayouts, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(FragmentReader, MoovSamplesComeFirstAndFragmentsContinueTheirTimes) {
  FragmentedSpec spec;
  nqtest::TrackSpec video = EmptyTrack(1, "vide");
  video.sizes = {11, 12, 13};
  video.stts = {{3, 40}};
  video.sync = {1};
  video.has_stss = true;
  spec.movie.tracks = {video};
  spec.trex = {TrexSpec{1, 1, 40, 9, kNonSync}};
  TrafSpec v;
  v.track_id = 1;  // no tfdt: the first run starts where the moov samples end (120)
  RunSpec r = Samples(4);
  r.first_sample_flags = 0;
  v.runs = {r};
  spec.fragments = {FragmentSpec{{v}}, FragmentSpec{{v}}};
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);

  std::vector<Row> rows;
  for (uint32_t i = 0; i < 3; ++i) rows.push_back({40u * i, 40u * i, video.sizes[i], built.moov_sample_offsets[0][i], i == 0});
  ASSERT_EQ(built.Of(1).front().dts, 120u);
  for (const Row& row : RowsOf(built, 1)) rows.push_back(row);

  nqtest::MemorySource source(built.bytes);
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(OpenWith(source, MP4_OPEN_FRAGMENTS, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  nqtest::CheckTrackRows(file.get(), 1, rows, built.bytes);
  nqtest::TrackPtr track(nqmp4coretrack_open(file.get(), 1));
  EXPECT_EQ(nqmp4coretrack_get_duration(track.get()), 120u + 8 * 40);

  // The strict open sees the moov samples only.
  Mp4CoreFile* strict = nullptr;
  ASSERT_EQ(source.Open(&strict), MP4_OK);
  nqtest::FilePtr strict_file(strict);
  nqtest::TrackPtr strict_track(nqmp4coretrack_open(strict, 1));
  ASSERT_NE(strict_track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_sample_count(strict_track.get()), 3u);
}

TEST(FragmentReader, OpenReadsNoRunEntryAndInOrderReadingOneEntryPerSample) {
  FragmentedSpec spec;
  spec.movie.tracks = {EmptyTrack(1, "vide")};
  spec.trex = {TrexSpec{1, 1, 40, 0, kNonSync}};
  const uint32_t kPerRun = 300, kFragments = 20;
  for (uint32_t f = 0; f < kFragments; ++f) {
    TrafSpec v;
    v.track_id = 1;
    v.tfdt = uint64_t{f} * kPerRun * 40;
    RunSpec r = Samples(kPerRun);
    r.first_sample_flags = 0;
    for (uint32_t i = 0; i < kPerRun; ++i) r.sizes.push_back(1 + (i * 7 + f) % 13);
    v.runs = {r};
    spec.fragments.push_back(FragmentSpec{{v}});
  }
  OpenedTrack opened;
  ASSERT_NO_FATAL_FAILURE(OpenTrackOne(spec, &opened));
  Mp4CoreTrack* track = opened.track.get();
  TrackFragments* fragments = track->fragments;
  ASSERT_NE(fragments, nullptr);
  // Opening the file and the track walked the first fragment at most, and
  // read its first entry at most.
  EXPECT_LE(fragments->RunCount(), 1u);
  EXPECT_LE(fragments->EntryBytesRead(), 4u);
  // The index: one record per run, whatever the number of samples.
  EXPECT_EQ(sizeof(FragmentRun), 64u);
  EXPECT_LE(fragments->IndexBytes(), 2 * kFragments * sizeof(FragmentRun));

  Mp4CoreSample piece{};
  uint32_t n = 0;
  while (nqmp4coretrack_get_next_sample(track, &piece, UINT32_MAX) == MP4_OK) ++n;
  EXPECT_EQ(n, kPerRun * kFragments);
  EXPECT_EQ(fragments->RunCount(), kFragments);
  // One 4-byte entry per sample (the first read twice), and a seek only
  // where the reading moves to the next run's entries.
  EXPECT_LE(fragments->EntryBytesRead(), 4u * (n + 1));
  EXPECT_LE(fragments->EntrySeeks(), kFragments + 1);
}

// The facts of every fragment sample in order: durations and sync flags
// from the entries (a run's last sample reaches to the next run's start, here
// after a gap), each entry read about once, a seek about once per run.
TEST(FragmentReader, SampleFactsInOrderReadEachEntryAboutOnce) {
  FragmentedSpec spec;
  spec.movie.tracks = {EmptyTrack(1, "vide")};
  spec.trex = {TrexSpec{1, 1, 40, 0, kNonSync}};
  const uint32_t kPerRun = 120, kFragments = 12, kGap = 7;
  std::vector<uint64_t> dts;
  std::vector<bool> sync;
  uint64_t t = 0;
  for (uint32_t f = 0; f < kFragments; ++f) {
    TrafSpec v;
    v.track_id = 1;
    v.tfdt = t;
    RunSpec r = Samples(kPerRun);
    for (uint32_t i = 0; i < kPerRun; ++i) {
      const uint32_t n = f * kPerRun + i;
      r.durations.push_back(40 + n % 3);
      r.sizes.push_back(1 + n % 13);
      r.flags.push_back(n % 30 == 0 ? 0 : kNonSync);
      dts.push_back(t);
      sync.push_back(n % 30 == 0);
      t += 40 + n % 3;
    }
    t += kGap;
    v.runs = {r};
    spec.fragments.push_back(FragmentSpec{{v}});
  }
  OpenedTrack opened;
  ASSERT_NO_FATAL_FAILURE(OpenTrackOne(spec, &opened));
  Mp4CoreTrack* track = opened.track.get();
  const uint32_t n = kPerRun * kFragments;
  ASSERT_EQ(nqmp4coretrack_get_sample_count(track), n);
  TrackFragments* fragments = track->fragments;
  const uint64_t bytes_before = fragments->EntryBytesRead(), seeks_before = fragments->EntrySeeks();
  for (uint32_t i = 0; i < n; ++i) {
    Mp4SampleInfo info;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track, i, &info), MP4_OK) << i;
    EXPECT_EQ(info.dts, dts[i]) << i;
    // The last sample ends with its own duration: nothing follows it.
    const uint64_t end = i + 1 < n ? dts[i + 1] : dts[i] + 40 + i % 3;
    EXPECT_EQ(info.duration, end - dts[i]) << i;
    EXPECT_EQ((info.flags & MP4_INFO_SYNC) != 0, sync[i]) << i;
  }
  // 12-byte entries (duration, size, flags): each read about once; two seeks
  // a run (its end looks at the next run's first sample, which is then
  // read again where its own facts are asked).
  EXPECT_LE(fragments->EntryBytesRead() - bytes_before, 12u * n + 12u * n / 10);
  EXPECT_LE(fragments->EntrySeeks() - seeks_before, 2u * kFragments + 1);
}

}  // namespace
