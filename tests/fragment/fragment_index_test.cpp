// The fragment index a file carries ("sidx", "mfra"): its entries against
// the boxes and ffprobe's view of the samples, an index that points
// elsewhere, and what the track choice and a seek by time cost over HTTP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/expected_tables.h"
#include "support/fragment_builder.h"
#include "support/http_test_server.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::kNonSync;
using nqtest::RunSpec;
using nqtest::TrafSpec;
using nqtest::TrexSpec;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Each top-level "moof" with the "mdat" right after it: start and bytes.
std::vector<std::pair<uint64_t, uint64_t>> Fragments(const std::vector<uint8_t>& b) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  size_t p = 0;
  while (p + 8 <= b.size()) {
    uint32_t size = U32(b, p);
    if (size < 8) break;
    if (std::memcmp(&b[p + 4], "moof", 4) == 0 && p + size + 8 <= b.size()) {
      uint32_t data = std::memcmp(&b[p + size + 4], "mdat", 4) == 0 ? U32(b, p + size) : 0;
      out.emplace_back(p, uint64_t{size} + data);
    }
    p += size;
  }
  return out;
}

struct IndexFile {
  const char* name;
  bool from_sidx;  // else from "tfra"
};

class IndexEntriesTest : public testing::TestWithParam<IndexFile> {};

// Every track's entries: one per fragment at its "moof", covering it and
// its data; times as the index defines them against ffprobe's samples of
// that byte range (sidx: earliest presentation time, which differs from
// the earliest composition time by the same edit shift in every fragment;
// tfra: the first sync sample's composition time).
TEST_P(IndexEntriesTest, EntriesMatchTheFragmentsAndFfprobe) {
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kTestData, GetParam().name);
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(path + ".txt", &tracks, &error)) << error;
  auto fragments = Fragments(bytes);
  ASSERT_GE(fragments.size(), 2u);

  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(path.c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  for (const auto& track : tracks) {
    SCOPED_TRACE("track " + std::to_string(track.id));
    ASSERT_EQ(nqmp4corefile_get_index_entry_count(raw, track.id), fragments.size());
    int64_t shift = 0;
    for (uint32_t k = 0; k < fragments.size(); ++k) {
      Mp4IndexEntry e{};
      ASSERT_EQ(nqmp4corefile_get_index_entry(raw, track.id, k, &e), MP4_OK);
      EXPECT_EQ(e.offset, fragments[k].first);
      EXPECT_EQ(e.size, fragments[k].second);
      // ffprobe's samples of this fragment.
      std::vector<nqtest::ExpectedSample> in;
      for (const auto& s : track.samples)
        if (s.pos >= e.offset && s.pos < e.offset + e.size) in.push_back(s);
      ASSERT_FALSE(in.empty());
      EXPECT_EQ((e.flags & MP4_INDEX_STARTS_WITH_SAP) != 0, in.front().sync);
      if (GetParam().from_sidx) {
        uint64_t earliest = in.front().cts;
        for (const auto& s : in) earliest = std::min(earliest, s.cts);
        if (k == 0) shift = static_cast<int64_t>(earliest) - static_cast<int64_t>(e.time);
        EXPECT_EQ(static_cast<int64_t>(earliest) - static_cast<int64_t>(e.time), shift);
        // Durations reach the next fragment's first decoding time.
        if (k + 1 < fragments.size()) {
          uint64_t next_dts = 0;
          for (const auto& s : track.samples)
            if (s.pos >= fragments[k + 1].first) {
              next_dts = s.dts;
              break;
            }
          EXPECT_EQ(e.duration, next_dts - in.front().dts);
        }
      } else {
        const nqtest::ExpectedSample* sync = nullptr;
        for (const auto& s : in)
          if (s.sync && sync == nullptr) sync = &s;
        ASSERT_NE(sync, nullptr);
        EXPECT_EQ(e.time, sync->cts);
      }
    }
    Mp4IndexEntry past{};
    EXPECT_EQ(nqmp4corefile_get_index_entry(raw, track.id, static_cast<uint32_t>(fragments.size()), &past),
              MP4_ERROR);
  }
  EXPECT_EQ(nqmp4corefile_get_index_entry_count(raw, 99), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, IndexEntriesTest,
                         testing::Values(IndexFile{"frag_dash_sidx.mp4", true},
                                         IndexFile{"frag_segment_sidx.mp4", true},
                                         IndexFile{"frag_empty_moov.mp4", false},
                                         IndexFile{"frag_audio_only.mp4", false}),
                         [](const testing::TestParamInfo<IndexFile>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

// A fragmented video track of `count` fragments of two samples, each
// fragment's data beyond a seek's fetch, with "tfdt".
FragmentedSpec LongFragmented(uint32_t count) {
  FragmentedSpec spec;
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.handler = "vide";
  spec.movie.tracks = {video};
  spec.trex = {TrexSpec{1, 1, 40, 0, kNonSync}};
  for (uint32_t f = 0; f < count; ++f) {
    TrafSpec t;
    t.track_id = 1;
    t.tfdt = uint64_t{f} * 2 * 40;
    RunSpec r;
    r.count = 2;
    r.sizes = {70000, 1000 + f};
    r.first_sample_flags = 0;
    t.runs = {r};
    spec.fragments.push_back(FragmentSpec{{t}});
  }
  return spec;
}

uint64_t Requests(Mp4CoreFile* file) {
  Mp4HttpStats stats{};
  stats.size = sizeof stats;
  EXPECT_EQ(nqmp4corefile_get_http_stats(file, &stats), MP4_OK);
  return stats.requests;
}

TEST(FragmentIndexOverHttp, TheTrackChoiceWalksOnlyTheFirstFragment) {
  const uint32_t kFragments = 120;
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(LongFragmented(kFragments));
  nqtest::HttpTestServer server(built.bytes);
  ASSERT_TRUE(server.Start());
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(server.Url().c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  uint64_t at_open = Requests(raw);
  EXPECT_EQ(nqmp4corefile_get_video_trackid(raw), 1u);
  EXPECT_EQ(nqmp4corefile_get_audio_trackid(raw), 0u);
  EXPECT_LE(Requests(raw) - at_open, 4u);
}

// A seek by time into the first quarter does not walk every fragment (one
// request each, as each lies beyond the fetch of the one before), and
// answers as a handle that has walked every fragment.
TEST(FragmentIndexOverHttp, ASeekByTimeAnswersAsAFullWalkWithoutOne) {
  const uint32_t kFragments = 120;
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(LongFragmented(kFragments));
  nqtest::HttpTestServer server(built.bytes);
  ASSERT_TRUE(server.Start());
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(server.Url().c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  nqtest::TrackPtr track(nqmp4coretrack_open(raw, 1));
  ASSERT_NE(track, nullptr);

  nqtest::MemorySource source(built.bytes);
  Mp4CoreFile* whole_raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                      reinterpret_cast<uintptr_t>(&source), &options, &whole_raw),
            MP4_OK);
  nqtest::FilePtr whole(whole_raw);
  nqtest::TrackPtr reference(nqmp4coretrack_open(whole.get(), 1));
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(nqmp4coretrack_get_sample_count(reference.get()), 2 * kFragments);

  const uint32_t kTarget = 30;  // the fragment of the time
  const int64_t time = int64_t{kTarget} * 80 + 50;
  for (uint32_t mode : {MP4_SEEK_SYNC_BEFORE, MP4_SEEK_EXACT}) {
    SCOPED_TRACE(mode);
    uint64_t before = Requests(raw);
    uint32_t index = 0, expected = 0;
    ASSERT_EQ(nqmp4coretrack_seek_to_time(track.get(), time, mode, &index), MP4_OK);
    EXPECT_LT(Requests(raw) - before, kFragments);
    ASSERT_EQ(nqmp4coretrack_seek_to_time(reference.get(), time, mode, &expected), MP4_OK);
    EXPECT_EQ(index, expected);
    EXPECT_EQ(index, mode == MP4_SEEK_EXACT ? 2 * kTarget + 1 : 2 * kTarget);
    Mp4SampleInfo got{}, want{};
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), index, &got), MP4_OK);
    ASSERT_EQ(nqmp4coretrack_get_sample_info(reference.get(), expected, &want), MP4_OK);
    EXPECT_EQ(got.position, want.position);
    EXPECT_EQ(got.dts, want.dts);
    EXPECT_EQ(got.size, want.size);
  }
}

}  // namespace
