// `nqmp4 seek --mode M --json` against a reference computed here from the sample facts of every
// sample (get_sample_info, edit list applied): files with B-frames and edit lists from tests/data
// and the shared media when present, every track with samples, every mode, at times before the
// first sample, on samples, between random access points (ties for nearest) and past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/media_files.h"
#include "tool_support.h"

namespace {

using nqtest::Json;
using nqtest::RunTool;
using nqtest::ToolResult;

struct Facts {
  uint32_t timescale = 0;
  std::vector<Mp4SampleInfo> samples;
};

// The facts as the tool's default open (a player's) sees them.
bool ReadFacts(const std::string& path, uint32_t id, Facts* out) {
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* file = nullptr;
  if (nqmp4corefile_open_with_options(path.c_str(), &options, &file) != MP4_OK) return false;
  Mp4CoreTrack* track = nqmp4coretrack_open(file, id);
  bool ok = track != nullptr;
  if (ok) {
    out->timescale = nqmp4coretrack_get_timescale(track);
    const uint32_t n = nqmp4coretrack_get_sample_count(track);
    for (uint32_t i = 0; i < n && ok; ++i) {
      Mp4SampleInfo info{};
      ok = nqmp4coretrack_get_sample_info(track, i, &info) == MP4_OK;
      out->samples.push_back(info);
    }
  }
  nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
  return ok && !out->samples.empty() && out->timescale != 0;
}

std::vector<uint32_t> TrackIds(const std::string& path) {
  std::vector<uint32_t> ids;
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* file = nullptr;
  if (nqmp4corefile_open_with_options(path.c_str(), &options, &file) != MP4_OK) return ids;
  for (MediaTypeCode type : {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO}) {
    const uint32_t n = nqmp4corefile_count_tracks_of_type(file, type);
    for (uint32_t k = 1; k <= n; ++k) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(file, static_cast<int32_t>(k), type, &id) == MP4_OK)
        ids.push_back(id);
    }
  }
  nqmp4corefile_close(file);
  return ids;
}

bool Sync(const Mp4SampleInfo& s) { return (s.flags & MP4_INFO_SYNC) != 0; }
bool Kept(const Mp4SampleInfo& s) { return (s.flags & MP4_INFO_DISCARD) == 0; }

// The header's definition by brute force: the candidates are the random access points (every
// sample for exact, and for every mode when the track has none), the ones the edit list keeps
// when any is kept. At or before t, else the earliest presented (before, exact); at or after, else
// the latest (after); the nearer of the two, the earlier on a tie (nearest).
uint32_t Expected(const std::vector<Mp4SampleInfo>& s, int64_t t, uint32_t mode) {
  const bool any_sync = std::any_of(s.begin(), s.end(), Sync);
  if (!any_sync) mode = MP4_SEEK_EXACT;
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < s.size(); ++i)
    if (mode == MP4_SEEK_EXACT || Sync(s[i])) candidates.push_back(i);
  std::vector<uint32_t> kept;
  for (uint32_t i : candidates)
    if (Kept(s[i])) kept.push_back(i);
  if (!kept.empty()) candidates = kept;
  int64_t before = -1, after = -1, first = -1, last = -1;
  auto pts = [&](int64_t i) { return s[static_cast<size_t>(i)].pts; };
  for (uint32_t i : candidates) {
    if (s[i].pts <= t && (before < 0 || s[i].pts > pts(before))) before = i;
    if (s[i].pts >= t && (after < 0 || s[i].pts < pts(after))) after = i;
    if (first < 0 || s[i].pts < pts(first)) first = i;
    if (last < 0 || s[i].pts > pts(last)) last = i;
  }
  switch (mode) {
    case MP4_SEEK_SYNC_AFTER:
      return static_cast<uint32_t>(after >= 0 ? after : last);
    case MP4_SEEK_SYNC_NEAREST:
      if (before >= 0 && after >= 0) return static_cast<uint32_t>(t - pts(before) <= pts(after) - t ? before : after);
      return static_cast<uint32_t>(before >= 0 ? before : after);
    default:
      return static_cast<uint32_t>(before >= 0 ? before : first);
  }
}

// Times (track units, 0 or more) worth asking: 0, each of a few random access points and the
// samples beside it, halfway between neighbouring random access points, and past the end.
std::vector<int64_t> Times(const std::vector<Mp4SampleInfo>& s) {
  std::vector<int64_t> sync, all;
  for (const Mp4SampleInfo& x : s) {
    all.push_back(x.pts);
    if (Sync(x)) sync.push_back(x.pts);
  }
  std::sort(sync.begin(), sync.end());
  std::sort(all.begin(), all.end());
  std::vector<int64_t> times = {0, all.back() + 100000};
  const size_t step = std::max<size_t>(1, sync.size() / 4);
  for (size_t k = 0; k < sync.size(); k += step) {
    times.push_back(sync[k]);
    times.push_back(sync[k] + 1);
    if (sync[k] > 0) times.push_back(sync[k] - 1);
    if (k + 1 < sync.size()) times.push_back((sync[k] + sync[k + 1]) / 2);
  }
  const size_t every = std::max<size_t>(1, all.size() / 5);
  for (size_t k = 0; k < all.size(); k += every) times.push_back(all[k] + 1);
  std::vector<int64_t> out;
  for (int64_t t : times)
    if (t >= 0) out.push_back(t);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct Case {
  std::string label;
  std::string path;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.path; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // B-frames under an edit list (video and AAC priming), an audio edit, negative composition offsets.
  for (const char* name : {"h264_aac_chapters.mp4", "hevc_aac.mp4", "vp9_opus51.mp4", "frag_negative_cts.mp4"})
    cases.push_back({std::string("data_") + name, nqtest::MediaPath(nqtest::MediaDir::kTestData, name)});
  for (const char* name : {"iibbibb_editlist_videoonly.mp4", "max-heromode.mp4", "dolbyVision-hdr.MOV",
                           "sample_with_chapters.mp4", "amr_nb_1f.3gp"}) {
    const std::string path = nqtest::MediaPath(nqtest::MediaDir::kShared, name);
    if (nqtest::FileExists(path)) cases.push_back({std::string("shared_") + name, path});
  }
  for (Case& c : cases)
    for (char& ch : c.label) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return cases;
}

class SeekModes : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { NQ_REQUIRE_TOOL(); }
};

TEST_P(SeekModes, EveryModeReachesTheReferenceSample) {
  const std::string& path = GetParam().path;
  const std::vector<uint32_t> ids = TrackIds(path);
  ASSERT_FALSE(ids.empty()) << path;
  static const struct {
    const char* word;
    uint32_t mode;
  } kModes[] = {{"before", MP4_SEEK_SYNC_BEFORE},
                {"after", MP4_SEEK_SYNC_AFTER},
                {"nearest", MP4_SEEK_SYNC_NEAREST},
                {"exact", MP4_SEEK_EXACT}};
  for (uint32_t id : ids) {
    Facts facts;
    if (!ReadFacts(path, id, &facts)) continue;
    for (int64_t t : Times(facts.samples)) {
      // Seconds with every digit, so that the tool's rounding gives back the same units.
      char seconds[40];
      std::snprintf(seconds, sizeof seconds, "%.17g", static_cast<double>(t) / facts.timescale);
      for (const auto& m : kModes) {
        SCOPED_TRACE(std::string("track ") + std::to_string(id) + " time " + std::to_string(t) + " mode " + m.word);
        const ToolResult r = RunTool({"seek", "--json", path, "--track", std::to_string(id), "--time", seconds,
                                      "--mode", m.word});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Json doc;
        std::string why;
        ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
        ASSERT_EQ(doc["requested"].AsUint(), static_cast<uint64_t>(t));
        EXPECT_EQ(doc["mode"].AsString(), m.word);
        const uint32_t want = Expected(facts.samples, t, m.mode);
        const Mp4SampleInfo& s = facts.samples[want];
        const Json& reached = doc["reached"];
        EXPECT_EQ(reached["index"].AsUint(), want);
        EXPECT_EQ(static_cast<int64_t>(reached["pts"].AsDouble()), s.pts);
        EXPECT_EQ(reached["cts"].AsUint(), s.cts);
        EXPECT_EQ(doc["actual_cts"].AsUint(), s.cts);
        EXPECT_EQ(reached["dts"].AsUint(), s.dts);
        EXPECT_EQ(reached["pos"].AsUint(), s.position);
        EXPECT_EQ(reached["size"].AsUint(), s.size);
        EXPECT_EQ(reached["sync"].AsBool(), Sync(s));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SeekModes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.label; });

// Without --mode the tool answers as nearest; a word it does not know is a usage error.
TEST(SeekModeOption, DefaultIsNearestAndUnknownWordsAreRefused) {
  NQ_REQUIRE_TOOL();
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_chapters.mp4");
  for (const char* time : {"0.4", "0.6", "1.7"}) {
    const ToolResult plain = RunTool({"seek", "--json", path, "--track", "1", "--time", time});
    const ToolResult nearest = RunTool({"seek", "--json", path, "--track", "1", "--time", time, "--mode=nearest"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, nearest.out);
  }
  const ToolResult bad = RunTool({"seek", path, "--track", "1", "--time", "1", "--mode", "closest"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--mode needs before, after, nearest or exact"), std::string::npos) << bad.err;
  EXPECT_EQ(RunTool({"samples", path, "--track", "1", "--mode", "exact"}).exit_code, 2);
}

}  // namespace
