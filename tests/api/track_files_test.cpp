// Every real file that comes with an expected table: each track's samples, as
// the track reader delivers them, equal the table line by line (decoding and
// composition time, size, file position, sync flag), and the bytes delivered
// are the file's bytes at that position.
//
// The tables read a version-1 "ctts" as signed offsets and a version-0 one as
// unsigned, as the library does. A fragmented file's table (its .facts says
// fragments=N) lists the "moov" samples and then the fragment samples: such a
// file is opened with MP4_OPEN_FRAGMENTS; one whose .facts says signed_ctts=1
// reads version-0 offsets as signed (MP4_OPEN_SIGNED_CTTS). tests/data/shared/
// holds tables of these kinds for files in the shared media folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"
#include "support/expected_tables.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

struct MediaFile {
  std::string label;  // test name
  std::string media;  // empty: the folder is absent
  std::string table;
  std::string missing;  // why there is nothing to test
};

std::vector<MediaFile> Find() {
  std::vector<MediaFile> files;
  if (nqtest::SharedMediaPresent()) {
    for (const nqtest::TabledMedia& m : nqtest::MediaWithTables(nqtest::MediaDir::kShared)) {
      files.push_back({nqtest::TestNameOf("shared_", m.file), m.media, m.table, ""});
    }
  } else {
    files.push_back({"shared_media_absent", "", "", nqtest::MediaDirPath(nqtest::MediaDir::kShared) + " is not there"});
  }
  size_t before = files.size();
  for (const nqtest::TabledMedia& m : nqtest::MediaWithTables(nqtest::MediaDir::kTestData)) {
    if (!nqtest::FileExists(m.media)) continue;
    files.push_back({nqtest::TestNameOf("data_", m.file), m.media, m.table, ""});
  }
  if (files.size() == before) {
    files.push_back({"test_data_absent", "", "",
                     "no media with tables in " + nqtest::MediaDirPath(nqtest::MediaDir::kTestData)});
  }
  // The player's view of shared files (fragments, signed offsets), tabled
  // in tests/data/shared/.
  if (nqtest::SharedMediaPresent()) {
    const std::string tables = nqtest::MediaDirPath(nqtest::MediaDir::kTestData) + "/shared";
    for (const char* name : {"sample_ac3_fragmented.mp4", "dolbyVision-hdr.MOV"}) {
      std::string media = nqtest::MediaPath(nqtest::MediaDir::kShared, name);
      std::string table = tables + "/" + name + ".txt";
      if (nqtest::FileExists(media) && nqtest::FileExists(table))
        files.push_back({nqtest::TestNameOf("player_view_of_shared_", name), media, table, ""});
    }
  }
  std::sort(files.begin(), files.end(), [](const MediaFile& a, const MediaFile& b) { return a.label < b.label; });
  return files;
}

void PrintTo(const MediaFile& f, std::ostream* os) { *os << (f.media.empty() ? f.missing : f.media); }

class TrackFilesTest : public testing::TestWithParam<MediaFile> {};

uint64_t Dts(const Mp4CoreSample& s) { return (uint64_t{s.dts_high} << 32) | s.dts_low; }
uint64_t Cts(const Mp4CoreSample& s) { return (uint64_t{s.cts_high} << 32) | s.cts_low; }

bool HasCompactSizes(Mp4CoreTrack* track) {
  return track->sampleTable != nullptr && track->sampleTable->GetSampleSizes() != nullptr &&
         track->sampleTable->GetSampleSizes()->GetType() == FourCC("stz2");
}

void CheckTrack(Mp4CoreFile* file, const std::vector<uint8_t>& bytes, const nqtest::ExpectedTrack& want) {
  SCOPED_TRACE(testing::Message() << "track " << want.id);
  nqtest::TrackPtr track(nqmp4coretrack_open(file, want.id));
  if (want.samples.empty() && track == nullptr) return;  // the movie box hands out only tracks with samples
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_trackid(track.get()), want.id);
  EXPECT_EQ(nqmp4coretrack_get_timescale(track.get()), want.timescale);
  if (want.type == "video") {
    EXPECT_EQ(nqmp4coretrack_get_media_type(track.get()), MEDIA_TYPE_VIDEO);
  } else if (want.type == "audio") {
    EXPECT_EQ(nqmp4coretrack_get_media_type(track.get()), MEDIA_TYPE_AUDIO);
  }
  uint32_t n = static_cast<uint32_t>(want.samples.size());
  ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), n);

  if (HasCompactSizes(track.get())) {
    // By design "stz2" entries are not read: the table lists sizes the
    // library cannot deliver, so every lookup fails and nothing is delivered.
    Mp4CoreSample piece{};
    EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, UINT32_MAX), MP4_ERROR);
    uint32_t total = 0, count = 0;
    EXPECT_EQ(nqmp4coretrack_get_track_size(track.get(), &total, &count), MP4_ERROR);
    return;
  }

  uint64_t total_size = 0;
  std::vector<uint8_t> buffer;
  for (uint32_t i = 0; i < n; ++i) {
    const nqtest::ExpectedSample& s = want.samples[i];
    uint64_t pos = 0;
    ASSERT_EQ(nqmp4coretrack_get_next_sample_position_in_file(track.get(), &pos), MP4_OK);
    EXPECT_EQ(pos, s.pos) << "sample " << i;
    EXPECT_EQ(nqmp4coretrack_get_next_sample_size(track.get()), s.size) << "sample " << i;
    buffer.assign(s.size + 1, 0);
    Mp4CoreSample piece{};
    piece.buffer = buffer.data();
    ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, static_cast<uint32_t>(buffer.size())), MP4_OK)
        << "sample " << i;
    EXPECT_EQ(piece.flags, 11u) << "sample " << i;
    EXPECT_EQ(piece.size, s.size) << "sample " << i;
    EXPECT_EQ(Dts(piece), s.dts) << "sample " << i;
    EXPECT_EQ(Cts(piece), s.cts) << "sample " << i;
    ASSERT_LE(s.pos + s.size, bytes.size()) << "sample " << i;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + s.size, bytes.begin() + s.pos)) << "sample " << i;
    total_size += s.size;
  }
  Mp4CoreSample piece{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, UINT32_MAX), MP4_NO_MORE_SAMPLES);
  uint32_t total = 0, count = 0;
  ASSERT_EQ(nqmp4coretrack_get_track_size(track.get(), &total, &count), MP4_OK);
  EXPECT_EQ(total, total_size);
  EXPECT_EQ(count, n);

  // The sync flags, through random access stepping on a second handle.
  std::vector<std::pair<uint64_t, uint64_t>> want_sync, got_sync;  // (dts, pos)
  uint32_t first_sync = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!want.samples[i].sync) continue;
    want_sync.push_back({want.samples[i].dts, want.samples[i].pos});
    first_sync = std::min(first_sync, i);
  }
  EXPECT_EQ(nqmp4coretrack_get_random_access_sample_count(track.get()), want_sync.size());
  EXPECT_EQ(nqmp4coretrack_is_random_seekable(track.get()), want_sync.size() == n ? 1u : 0u);
  if (want_sync.empty()) return;
  nqtest::TrackPtr steps(nqmp4coretrack_open(file, want.id));
  ASSERT_EQ(nqmp4coretrack_seekto_sample(steps.get(), first_sync), MP4_OK);
  for (uint32_t k = 0; k <= n; ++k) {
    uint64_t pos = 0;
    ASSERT_EQ(nqmp4coretrack_get_next_sample_position_in_file(steps.get(), &pos), MP4_OK);
    Mp4CoreSample step{};
    Mp4Status status = nqmp4coretrack_get_next_random_access_point(steps.get(), &step, UINT32_MAX);
    ASSERT_TRUE(status == MP4_OK || status == MP4_NO_MORE_SAMPLES) << status;
    got_sync.push_back({Dts(step), pos});
    if (status == MP4_NO_MORE_SAMPLES) break;
  }
  EXPECT_EQ(got_sync, want_sync);
}

TEST_P(TrackFilesTest, SamplesEqualTheExpectedTable) {
  const MediaFile& f = GetParam();
  if (f.media.empty()) GTEST_SKIP() << f.missing;
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(f.table, &tracks, &error)) << error;
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(f.media);
  ASSERT_FALSE(bytes.empty()) << f.media;
  Mp4CoreFile* raw = nullptr;
  std::string facts_path = f.table.substr(0, f.table.size() - 4) + ".facts";
  std::vector<uint8_t> facts_bytes = nqtest::ReadFileBytes(facts_path);
  std::string facts(facts_bytes.begin(), facts_bytes.end());
  uint32_t flags = 0;
  if (facts.find("fragments=") != std::string::npos) flags |= MP4_OPEN_FRAGMENTS;
  if (facts.find("signed_ctts=1") != std::string::npos) flags |= MP4_OPEN_SIGNED_CTTS;
  if (flags != 0) {
    Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
    ASSERT_EQ(nqmp4corefile_open_with_options(f.media.c_str(), &options, &raw), MP4_OK) << f.media;
  } else {
    ASSERT_EQ(nqmp4corefile_open(f.media.c_str(), 0, &raw), MP4_OK) << f.media;
  }
  nqtest::FilePtr file(raw);
  for (const auto& track : tracks) CheckTrack(file.get(), bytes, track);
}

INSTANTIATE_TEST_SUITE_P(Files, TrackFilesTest, testing::ValuesIn(Find()),
                         [](const testing::TestParamInfo<MediaFile>& info) { return info.param.label; });

TEST(ExpectedTables, ParsesTheFormatAndRejectsMalformedText) {
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::ParseExpectedTables(
      "track id=2 type=audio timescale=48000 samples=2\n0 0 179 1321 K\n1024 1024 180 2251 -\n"
      "track id=3 type=data timescale=600 samples=0\n",
      &tracks, &error))
      << error;
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].id, 2u);
  EXPECT_EQ(tracks[0].type, "audio");
  EXPECT_EQ(tracks[0].timescale, 48000u);
  ASSERT_EQ(tracks[0].samples.size(), 2u);
  EXPECT_EQ(tracks[0].samples[1].dts, 1024u);
  EXPECT_EQ(tracks[0].samples[1].size, 180u);
  EXPECT_EQ(tracks[0].samples[1].pos, 2251u);
  EXPECT_TRUE(tracks[0].samples[0].sync);
  EXPECT_FALSE(tracks[0].samples[1].sync);
  EXPECT_TRUE(tracks[1].samples.empty());
  for (const char* bad : {"0 0 1 2 K\n", "track id=1 type=video timescale=1 samples=2\n0 0 1 2 K\n",
                          "track id=1 type=video timescale=1 samples=1\n0 0 1 2 X\n",
                          "track id=x type=video timescale=1 samples=0\n"}) {
    EXPECT_FALSE(nqtest::ParseExpectedTables(bad, &tracks, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
