// Damaged fragments, one kind per case: the open succeeds, the walk that
// meets the damage says what it found (as an open note), the samples of the damaged runs are refused with a status, and every
// sample that is delivered with MP4_OK is the right one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/fragment_builder.h"
#include "support/memory_source.h"

namespace {

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::kNonSync;
using nqtest::RunSpec;
using nqtest::TrafSpec;
using nqtest::TrexSpec;

struct DamageCase {
  const char* name;
  // Changes one run of a healthy two-fragment, two-track file.
  void (*damage)(FragmentedSpec&);
  uint32_t track;              // the damaged track
  uint32_t bad_first, bad_end;  // its samples [bad_first, bad_end) cannot be read
  const char* note;            // words of the open note
  // Samples of the damaged track that are not there at all: sample i is
  // row i + missing of the healthy file and row i + unplaced of the damaged
  // one as built.
  uint32_t missing = 0, unplaced = 0;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

FragmentedSpec Healthy() {
  FragmentedSpec s;
  nqtest::TrackSpec v;
  v.track_id = 1;
  v.handler = "vide";
  nqtest::TrackSpec a;
  a.track_id = 2;
  a.handler = "soun";
  s.movie.tracks = {v, a};
  s.trex = {TrexSpec{1, 1, 40, 0, kNonSync}, TrexSpec{2, 1, 1024, 20, 0}};
  for (uint64_t f = 0; f < 2; ++f) {
    TrafSpec vt;
    vt.track_id = 1;
    vt.tfdt = f * 200;
    RunSpec r;
    r.count = 5;
    r.sizes = {30, 10, 11, 12, 13};
    r.first_sample_flags = 0;
    vt.runs = {r};
    TrafSpec at;
    at.track_id = 2;
    at.tfdt = f * 8 * 1024;
    RunSpec ar;
    ar.count = 8;
    at.runs = {ar};
    s.fragments.push_back(FragmentSpec{{vt, at}});
  }
  return s;
}

std::vector<DamageCase> Cases() {
  return {
      {"VideoDataPastTheEnd", [](FragmentedSpec& s) { s.fragments[1].trafs[0].runs[0].offset_error = 1 << 20; }, 1, 5,
       10, nullptr},
      {"AudioDataPastTheEnd", [](FragmentedSpec& s) { s.fragments[1].trafs[1].runs[0].offset_error = 1 << 20; }, 2, 8,
       16, "outside the file"},
      {"DataBeforeTheFile", [](FragmentedSpec& s) { s.fragments[0].trafs[1].runs[0].offset_error = -(1 << 20); }, 2, 0,
       8, "before the file"},
      {"CountBeyondTheBox", [](FragmentedSpec& s) { s.fragments[0].trafs[0].runs[0].declared_count = 5000; }, 1, 0, 0,
       "more entries", 5, 5},
      {"HugeCountOfDefaultSamples",
       [](FragmentedSpec& s) { s.fragments[1].trafs[1].runs[0].declared_count = 0x7FFFFFFF; }, 2, 8, 0x7FFFFFFFu + 8,
       "outside the file"},
      {"MissingSampleDescription", [](FragmentedSpec& s) { s.fragments[0].trafs[1].description_index = 3; }, 2, 0, 8,
       "missing sample description"},
      {"FragmentOfAnUnknownTrack", [](FragmentedSpec& s) { s.fragments[0].trafs[1].track_id = 9; }, 2, 0, 0, nullptr,
       8, 0},
  };
}

class FragmentDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(FragmentDamage, RefusesTheDamagedSamplesAndDeliversTheOthersRight) {
  const DamageCase& c = GetParam();
  FragmentedSpec healthy = Healthy();
  nqtest::BuiltFragmented reference = nqtest::BuildFragmented(healthy);
  FragmentedSpec spec = Healthy();
  c.damage(spec);
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  uint64_t live_before = nq::GetAllocationStats().live_blocks;
  {
    nqtest::MemorySource source(built.bytes);
    Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_FRAGMENTS};
    Mp4CoreFile* raw = nullptr;
    ASSERT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                       reinterpret_cast<uintptr_t>(&source), &options, &raw),
              MP4_OK);
    nqtest::FilePtr file(raw);
    for (uint32_t id : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "track " << id);
      // The rows of the healthy file, in the damaged file's positions where
      // the damage did not move the data (it never does before the damage).
      const auto& want = reference.Of(id);
      const auto& placed = built.Of(id);
      nqtest::TrackPtr track(nqmp4coretrack_open(raw, id));
      ASSERT_NE(track, nullptr);
      uint32_t count = nqmp4coretrack_get_sample_count(track.get());
      uint32_t missing = id == c.track ? c.missing : 0;
      uint32_t unplaced = id == c.track ? c.unplaced : 0;
      EXPECT_EQ(count, want.size() - missing + (id == c.track && c.bad_end > want.size() ? c.bad_end - want.size() : 0));
      std::vector<uint8_t> buffer(64);
      auto bad = [&](uint32_t i) { return id == c.track && i >= c.bad_first && i < c.bad_end; };
      uint32_t ok = 0;
      for (uint32_t i = 0; i < count && i < 64; ++i) {
        Mp4Status seek = nqmp4coretrack_seekto_sample(track.get(), i);
        Mp4CoreSample s{};
        s.buffer = buffer.data();
        Mp4Status read = seek == MP4_OK ? nqmp4coretrack_get_next_sample(track.get(), &s, 64) : seek;
        if (bad(i)) {
          EXPECT_NE(read, MP4_OK) << "damaged sample " << i << " was delivered";
          continue;
        }
        // The status also tells whether the next sample could be looked
        // up: the sample is delivered whole all the same.
        if (read != MP4_OK) {
          ASSERT_TRUE(bad(i + 1) && seek == MP4_OK) << "sample " << i << " status " << read;
          ASSERT_NE(s.flags & MP4_SAMPLE_LAST_PIECE, 0u) << "sample " << i;
        }
        ++ok;
        // A sample of the healthy file: its time, size and bytes.
        ASSERT_LT(i + missing, want.size());
        ASSERT_LT(i + unplaced, placed.size());
        const auto& w = want[i + missing];
        uint64_t dts = (uint64_t{s.dts_high} << 32) | s.dts_low;
        EXPECT_EQ(dts, w.dts) << "sample " << i;
        EXPECT_EQ(s.size, w.size) << "sample " << i;
        for (uint32_t j = 0; j < s.size; ++j)
          ASSERT_EQ(buffer[j], built.bytes[placed[i + unplaced].pos + j]) << "sample " << i;
      }
      EXPECT_GT(ok, 0u);
      // The far end of a damaged track is reached without walking to it.
      (void)nqmp4coretrack_seekto_sample(track.get(), count - 1);
      uint64_t actual = 0;
      (void)nqmp4coretrack_seekto_CTS(track.get(), UINT64_MAX / 2, &actual);
      (void)nqmp4coretrack_get_random_access_sample_count(track.get());
    }
    // The walk that met the damage says what it was.
    const char* note = nqmp4corefile_get_open_note(raw, 0);
    if (c.note != nullptr) {
      ASSERT_NE(note, nullptr);
      EXPECT_NE(std::strstr(note, c.note), nullptr) << note;
    }
  }
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, live_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FragmentDamage, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A decoding time that goes back, or overlaps the run before, is taken as
// given, as peers take it: every sample stays readable, with the times the
// "tfdt" gives (the builder's rows), and a note says so.
struct TimeCase {
  const char* name;
  void (*change)(FragmentedSpec&);
  uint32_t track;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(DecodeTimes, ThatGoBackOrOverlapAreTakenAsGiven) {
  const TimeCase& c = GetParam();
  FragmentedSpec spec = Healthy();
  c.change(spec);
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  nqtest::MemorySource source(built.bytes);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                     reinterpret_cast<uintptr_t>(&source), &options, &raw),
            MP4_OK);
  nqtest::FilePtr file(raw);
  const auto& rows = built.Of(c.track);
  nqtest::TrackPtr track(nqmp4coretrack_open(raw, c.track));
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), rows.size());
  std::vector<uint8_t> buffer(64);
  // In order, then the same again after a jump back to each sample.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " sample " << i);
      if (pass == 1) {
        ASSERT_EQ(nqmp4coretrack_seekto_sample(track.get(), i), MP4_OK);
      }
      Mp4CoreSample s{};
      s.buffer = buffer.data();
      ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &s, 64), MP4_OK);
      EXPECT_EQ((uint64_t{s.dts_high} << 32) | s.dts_low, rows[i].dts);
      ASSERT_EQ(s.size, rows[i].size);
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + s.size),
                std::vector<uint8_t>(built.bytes.begin() + static_cast<long>(rows[i].pos),
                                     built.bytes.begin() + static_cast<long>(rows[i].pos + s.size)));
    }
  }
  bool noted = false;
  for (uint32_t n = 0; const char* note = nqmp4corefile_get_open_note(raw, n); ++n)
    noted = noted || std::strstr(note, "decoding times overlap") != nullptr;
  EXPECT_TRUE(noted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTimes,
    testing::Values(TimeCase{"GoesBackwards", [](FragmentedSpec& s) { s.fragments[1].trafs[0].tfdt = 0; }, 1},
                    // One tick before the end of the run before.
                    TimeCase{"OneTickBack", [](FragmentedSpec& s) { s.fragments[1].trafs[1].tfdt = 8 * 1024 - 1; }, 2},
                    TimeCase{"Overlaps", [](FragmentedSpec& s) { s.fragments[1].trafs[1].tfdt = 4096; }, 2},
                    // Durations in the entries: the overlap is found when the run is read.
                    TimeCase{"OverlapsStoredDurations",
                             [](FragmentedSpec& s) {
                               s.fragments[0].trafs[0].runs[0].durations = {40, 40, 40, 40, 40};
                               s.fragments[1].trafs[0].tfdt = 120;
                             },
                             1}),
    [](const testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

}  // namespace
