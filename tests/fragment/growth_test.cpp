// A recording read while it is written: after any sequence of growth and
// refreshes every answer equals a fresh open of the same bytes, and
// nqmp4corefile_refresh_with_state says where the walk stands.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/fragment_builder.h"
#include "support/growth_property.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/lookup_promises.h"
#include "support/player_sequence.h"

namespace {

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::kNonSync;
using nqtest::RunSpec;
using nqtest::TrafSpec;
using nqtest::TrexSpec;

// Two tracks; runs with and without per-sample sizes, data placed every way
// the format allows, one "tfdt" that goes back.
FragmentedSpec Recording() {
  FragmentedSpec spec;
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.handler = "vide";
  nqtest::TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  spec.movie.tracks = {video, audio};
  spec.trex = {TrexSpec{1, 1, 40, 0, kNonSync}, TrexSpec{2, 1, 1024, 6, 0}};
  for (uint32_t f = 0; f < 3; ++f) {
    TrafSpec v;
    v.track_id = 1;
    v.tfdt = f == 2 ? 200 : uint64_t{f} * 160;
    RunSpec r;
    r.count = 4;
    r.sizes = {9 + f, 3, 4, 5};
    r.first_sample_flags = 0;
    v.runs = {r};
    TrafSpec a;
    a.track_id = 2;
    a.base = f == 1 ? TrafSpec::kImplied : TrafSpec::kMoof;
    if (f != 1) a.tfdt = uint64_t{f} * 3 * 1024;
    RunSpec ar;
    ar.count = 3;
    ar.data_offset = f != 1;
    a.runs = {ar};
    spec.fragments.push_back(FragmentSpec{{v, a}});
  }
  return spec;
}

size_t MovieEnd(FragmentedSpec spec) {
  spec.fragments.clear();
  return nqtest::BuildFragmented(spec).bytes.size();
}

Mp4CoreFile* OpenGrowing(nqtest::MemorySource& source) {
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  EXPECT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                     reinterpret_cast<uintptr_t>(&source), &options, &raw),
            MP4_OK);
  return raw;
}

uint32_t Samples(Mp4CoreFile* file, uint32_t id) {
  uint32_t fragments = 0, samples = 0;
  EXPECT_EQ(nqmp4corefile_get_fragment_info(file, id, &fragments, &samples), MP4_OK);
  return samples;
}

TEST(Growth, OpenedAtEveryByteAndGrownToTheEndEqualsAFreshOpen) {
  for (bool mdat_to_end : {false, true}) {
    FragmentedSpec spec = Recording();
    spec.fragments.back().mdat_to_end = mdat_to_end;
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
    const std::vector<uint8_t>& bytes = built.bytes;
    nqtest::GrowthOptions options;
    options.compare_each_cut = false;
    for (size_t cut = MovieEnd(spec); cut <= bytes.size(); ++cut) {
      std::string difference = nqtest::CheckGrowth(bytes.data(), bytes.size(), {cut}, options);
      ASSERT_EQ(difference, "") << (mdat_to_end ? "mdat of size 0, " : "") << "cut at " << cut;
    }
  }
}

// A child of the movie that runs to the end of the data (size 0) or claims
// past the movie's end reads on as far as the data goes at the open: the
// fragments are looked for from the movie's end, so that a file opened short
// and grown answers as a fresh open of the longer file.
TEST(Growth, AMovieChildReadingPastTheMovieLeavesTheFragmentsWhereTheMovieEnds) {
  for (bool to_end : {true, false}) {
    FragmentedSpec spec = Recording();
    auto with_claim = [&spec](nqtest::BoxSize claim) {
      spec.movie.tracks[0].extra_trak = [claim](nqtest::BoxWriter& t) {
        t.Box("free", [](nqtest::BoxWriter& f) { f.Zeros(4); }, claim);
      };
      return nqtest::BuildFragmented(spec);
    };
    nqtest::BuiltFragmented built = with_claim(nqtest::BoxSize::ToEnd());
    if (!to_end) {
      // Past the movie to the end of the first fragment, a box boundary: a
      // fresh open of the whole goes on from there.
      const std::vector<uint8_t>& b = built.bytes;
      const uint8_t tag[] = {'f', 'r', 'e', 'e'};
      size_t at = std::search(b.begin(), b.end(), tag, tag + 4) - b.begin() - 4;
      ASSERT_LT(at + 8, b.size());
      built = with_claim(nqtest::BoxSize::Declared(built.fragment_ends[0] - at));
    }
    const std::vector<uint8_t>& bytes = built.bytes;
    nqtest::GrowthOptions options;
    options.compare_each_cut = false;
    for (size_t cut = MovieEnd(spec); cut <= bytes.size(); cut += 7) {
      std::string difference = nqtest::CheckGrowth(bytes.data(), bytes.size(), {cut}, options);
      ASSERT_EQ(difference, "") << (to_end ? "to the end, " : "past the movie, ") << "cut at " << cut;
    }
  }
}

// Opened where the movie ends and where the first fragment's header has
// begun, then one byte more at a time.
TEST(Growth, GrownByteByByteEqualsAFreshOpenAtEveryStep) {
  for (bool mdat_to_end : {false, true}) {
    FragmentedSpec spec = Recording();
    spec.fragments.back().mdat_to_end = mdat_to_end;
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
    for (size_t start : {MovieEnd(spec), MovieEnd(spec) + 5}) {
      std::vector<size_t> cuts;
      for (size_t cut = start; cut <= built.bytes.size(); ++cut) cuts.push_back(cut);
      EXPECT_EQ(nqtest::CheckGrowth(built.bytes.data(), built.bytes.size(), cuts), "")
          << (mdat_to_end ? "mdat of size 0, " : "") << "opened at " << start;
    }
  }
}

// The real fragmented files, cut at many points.
TEST(Growth, FragmentedFilesGrownInStepsEqualAFreshOpen) {
  std::vector<nqtest::MediaFile> files;
  for (nqtest::MediaDir dir : {nqtest::MediaDir::kTestData, nqtest::MediaDir::kShared}) {
    for (const nqtest::MediaFile& f : nqtest::FilesIn(nqtest::MediaDirPath(dir), "media")) {
      if (f.name.find("frag") != std::string::npos || f.name.find("dash") != std::string::npos ||
          f.name.find("cenc") != std::string::npos || f.name.find("cbcs") != std::string::npos) {
        files.push_back(f);
      }
    }
  }
  ASSERT_FALSE(files.empty());
  nqtest::GrowthOptions options;
  options.max_samples = 600;
  options.max_bytes = 256;
  for (const nqtest::MediaFile& f : files) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(f.path);
    if (bytes.empty()) continue;
    // Forty cuts spread over the file, and the same again opened later.
    std::vector<size_t> cuts;
    for (size_t k = 1; k < 40; ++k) cuts.push_back(bytes.size() * k / 40 + k % 7);
    EXPECT_EQ(nqtest::CheckGrowth(bytes.data(), bytes.size(), cuts, options), "") << f.name;
    std::vector<size_t> late(cuts.begin() + 20, cuts.end());
    EXPECT_EQ(nqtest::CheckGrowth(bytes.data(), bytes.size(), late, options), "") << f.name;
  }
}

// Every input the fuzzer kept, fed in pieces as the fuzz target feeds it.
TEST(Growth, EveryKeptFuzzInputGrownInPiecesEqualsAFreshOpen) {
  std::vector<nqtest::MediaFile> inputs = nqtest::FilesIn(std::string(NQ_SOURCE_DIR) + "/fuzz/regressions", "regressions");
  ASSERT_FALSE(inputs.empty());
  for (const nqtest::MediaFile& input : inputs) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(input.path);
    size_t file_size = 0;
    nqtest::SourceBehaviour behaviour = nqtest::DecodeTrailer(bytes.data(), bytes.size(), &file_size);
    if (!nqtest::IsPlainSource(behaviour)) continue;
    EXPECT_EQ(nqtest::CheckGrowthInPieces(bytes.data(), file_size), "") << input.name;
  }
}

// A "traf" whose size runs past its "moof" is cut at the moof's end: read
// once, and a refresh of the unchanged data adds nothing.
TEST(Growth, ATrackFragmentPastItsMovieFragmentIsIndexedOnce) {
  FragmentedSpec spec = Recording();
  spec.fragments.resize(1);
  spec.fragments[0].trafs.resize(1);
  spec.fragments[0].trafs[0].size_error = 64;
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  nqtest::MemorySource source(built.bytes);
  nqtest::FilePtr file(OpenGrowing(source));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Samples(file.get(), 1), 4u);
  for (int refresh = 0; refresh < 2; ++refresh) {
    ASSERT_EQ(nqmp4corefile_refresh(file.get()), MP4_OK);
    EXPECT_EQ(Samples(file.get(), 1), 4u) << "after refresh " << refresh;
  }
  bool noted = false;
  for (uint32_t n = 0; const char* note = nqmp4corefile_get_open_note(file.get(), n); ++n)
    noted = noted || std::strstr(note, "runs past") != nullptr;
  EXPECT_TRUE(noted);
}

// The open finds the file ending inside the box after the movie (the first
// "moof", or a "sidx" before it): that box is still being written, and a
// refresh after it has grown indexes its fragment.
TEST(Growth, TheFirstBoxAfterTheMovieCutAtTheOpenIsIndexedOnceWhole) {
  for (bool sidx : {false, true}) {
    SCOPED_TRACE(sidx ? "sidx first" : "moof first");
    FragmentedSpec spec = Recording();
    size_t movie_end = MovieEnd(spec);
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
    std::vector<uint8_t> bytes = built.bytes;
    if (sidx) {
      // A segment index of 32 bytes between the movie and the first fragment
      // (the data offsets count from each moof, so nothing moves).
      nqtest::BoxWriter w;
      w.FullBox("sidx", 0, 0, [](nqtest::BoxWriter& b) { b.U32(1).U32(1000).U32(0).U32(0).U32(0); });
      bytes.insert(bytes.begin() + static_cast<long>(movie_end), w.Data().begin(), w.Data().end());
    }
    for (size_t cut : {movie_end + 4, movie_end + 8, movie_end + 20}) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      nqtest::MemorySource source(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
      nqtest::FilePtr file(OpenGrowing(source));
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(Samples(file.get(), 1), 0u);
      EXPECT_EQ(nqmp4corefile_get_open_note(file.get(), 0), nullptr);
      source.data = bytes;
      ASSERT_EQ(nqmp4corefile_refresh(file.get()), MP4_OK);
      EXPECT_EQ(Samples(file.get(), 1), built.Of(1).size());
      EXPECT_EQ(Samples(file.get(), 2), built.Of(2).size());
    }
  }
}

// Samples of a run without per-sample sizes whose data the file does not
// hold yet (an "mdat" of size 0, being written) are refused until it does.
TEST(Growth, DefaultSizedSamplesPastTheDataAreReadOnceTheyArrive) {
  FragmentedSpec spec = Recording();
  spec.fragments.resize(1);
  spec.fragments[0].mdat_to_end = true;
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  const auto& rows = built.Of(2);
  nqtest::MemorySource source(std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + static_cast<long>(rows[0].pos)));
  nqtest::FilePtr file(OpenGrowing(source));
  ASSERT_NE(file, nullptr);
  nqtest::TrackPtr track(nqmp4coretrack_open(file.get(), 2));
  ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), rows.size());
  Mp4SampleInfo info{};
  EXPECT_NE(nqmp4coretrack_get_sample_info(track.get(), 0, &info), MP4_OK);
  source.data = built.bytes;
  ASSERT_EQ(nqmp4corefile_refresh(file.get()), MP4_OK);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), i, &info), MP4_OK) << i;
    EXPECT_EQ(info.position, rows[i].pos) << i;
    EXPECT_EQ(info.dts, rows[i].dts) << i;
    std::vector<uint8_t> buffer(64);
    Mp4CoreSample s{};
    s.buffer = buffer.data();
    ASSERT_EQ(nqmp4coretrack_seekto_sample(track.get(), i), MP4_OK);
    ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &s, 64), MP4_OK) << i;
    EXPECT_EQ(buffer[0], built.bytes[rows[i].pos]) << i;
  }
}

// The one fact of a known sample a refresh changes: the duration of the
// track's last fragment sample, its own until a later run is indexed, then
// the distance to that run (its own again when that run goes back).
TEST(Growth, TheLastSampleTakesTheDistanceToTheNextFragmentOnceItIsIndexed) {
  for (uint64_t next_tfdt : {uint64_t{4 * 40 + 10}, uint64_t{4 * 40}, uint64_t{100}}) {
    SCOPED_TRACE(testing::Message() << "next tfdt " << next_tfdt);
    FragmentedSpec spec = Recording();
    spec.fragments.resize(2);
    for (auto& f : spec.fragments) f.trafs.resize(1);
    spec.fragments[1].trafs[0].tfdt = next_tfdt;
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
    const auto& rows = built.Of(1);
    nqtest::MemorySource source(
        std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + static_cast<long>(built.fragment_ends[0])));
    nqtest::FilePtr file(OpenGrowing(source));
    ASSERT_NE(file, nullptr);
    nqtest::TrackPtr track(nqmp4coretrack_open(file.get(), 1));
    ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), 4u);
    Mp4SampleInfo info{};
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), 3, &info), MP4_OK);
    EXPECT_EQ(info.duration, 40u);  // the "trex" default
    source.data = built.bytes;
    ASSERT_EQ(nqmp4corefile_refresh(file.get()), MP4_OK);
    ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), 8u);
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), 3, &info), MP4_OK);
    EXPECT_EQ(info.duration, rows[4].dts >= rows[3].dts ? rows[4].dts - rows[3].dts : 40u);
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), 7, &info), MP4_OK);
    EXPECT_EQ(info.duration, 40u);
  }
}

// Where the walk stands, by where the data ends.
TEST(Growth, RefreshWithStateTellsTheEndWaitingAndDamageApart) {
  FragmentedSpec spec = Recording();
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  const std::vector<uint8_t>& whole = built.bytes;
  const size_t movie_end = MovieEnd(spec);
  const size_t first_end = built.fragment_ends[0];
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> b = whole;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  FragmentedSpec open_ended = Recording();
  open_ended.fragments.back().mdat_to_end = true;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t state;
    uint32_t video_samples;
  } cases[] = {
      {"whole", whole, MP4_REFRESH_AT_END, 12},
      {"movie only", {whole.begin(), whole.begin() + static_cast<long>(movie_end)}, MP4_REFRESH_AT_END, 0},
      {"inside the first moof header", {whole.begin(), whole.begin() + static_cast<long>(movie_end + 5)},
       MP4_REFRESH_WAITING, 0},
      {"inside the first moof", {whole.begin(), whole.begin() + static_cast<long>(movie_end + 40)},
       MP4_REFRESH_WAITING, 0},
      {"inside the second mdat", {whole.begin(), whole.begin() + static_cast<long>(built.fragment_ends[1] - 3)},
       MP4_REFRESH_WAITING, 4},
      {"at a fragment's end", {whole.begin(), whole.begin() + static_cast<long>(first_end)}, MP4_REFRESH_AT_END, 4},
      {"a header cut after the last fragment", with({0, 0, 0, 40, 'm'}), MP4_REFRESH_WAITING, 12},
      {"a moof of size 0 after the last fragment", with({0, 0, 0, 0, 'm', 'o', 'o', 'f', 0, 0}), MP4_REFRESH_WAITING,
       12},
      {"a size no box can have after the last fragment", with({0, 0, 0, 5, 'f', 'r', 'e', 'e', 1}),
       MP4_REFRESH_DAMAGED, 12},
      {"an mdat of size 0 at the end", nqtest::BuildFragmented(open_ended).bytes, MP4_REFRESH_AT_END, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::MemorySource source(c.bytes);
    nqtest::FilePtr file(OpenGrowing(source));
    ASSERT_NE(file, nullptr);
    // Right after the open, and again with nothing new.
    for (int k = 0; k < 2; ++k) {
      uint32_t state = 99;
      ASSERT_EQ(nqmp4corefile_refresh_with_state(file.get(), &state), MP4_OK);
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(Samples(file.get(), 1), c.video_samples);
    }
  }
  // Without fragments there is no walk.
  nqtest::MemorySource source(whole);
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(source.Open(&raw), MP4_OK);
  nqtest::FilePtr strict(raw);
  uint32_t state = 99;
  EXPECT_EQ(nqmp4corefile_refresh_with_state(strict.get(), &state), MP4_ERROR);
  EXPECT_EQ(state, 99u);
}

}  // namespace
