// Cross-checks of `nqmp4 samples --json` and `nqmp4 info --json` against the sample tables and facts
// that ffprobe gave for the same files (tests/data/, samples/) and against the expected tables of
// the shared real-world media.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using nqtest::ExpectedTrack;
using nqtest::Json;
using nqtest::RunTool;

struct MediaCase {
  std::string name;      // test name
  std::string media;     // the file
  std::string expected;  // its expected tables
  // The tables give the view of the strict open (the shared tables list
  // only the "moov" samples and read version-0 offsets as unsigned).
  bool strict = false;
};

void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.media; }

// Every media file with a ".txt" of expected tables beside it.
std::vector<MediaCase> RepoMedia() {
  std::vector<MediaCase> cases;
  const std::pair<nqtest::MediaDir, const char*> dirs[] = {{nqtest::MediaDir::kTestData, "data_"},
                                                           {nqtest::MediaDir::kSamples, "samples_"}};
  for (const auto& [dir, prefix] : dirs) {
    for (const nqtest::TabledMedia& m : nqtest::MediaWithTables(dir)) {
      if (nqtest::FileExists(m.media)) cases.push_back({nqtest::TestNameOf(prefix, m.file), m.media, m.table});
    }
  }
  return cases;
}

std::vector<MediaCase> SharedMedia() {
  std::vector<MediaCase> cases;
  for (const nqtest::TabledMedia& m : nqtest::MediaWithTables(nqtest::MediaDir::kShared)) {
    if (nqtest::FileExists(m.media)) cases.push_back({nqtest::TestNameOf("", m.file), m.media, m.table, true});
  }
  return cases;
}

// Tracks the library does not read by design, with the reason. Their `samples` run must fail
// cleanly (exit 1, the file and the status named) instead of listing wrong rows.
struct Departure {
  const char* file;
  uint32_t track;
  const char* reason;
};
constexpr Departure kDepartures[] = {
    {"stz2.mp4", 1, "its sample sizes are in an \"stz2\" box, which only the tolerant open reads"},
};

const Departure* FindDeparture(const std::string& media, uint32_t track) {
  const std::string base = media.substr(media.rfind('/') + 1);
  for (const Departure& d : kDepartures) {
    if (base == d.file && track == d.track) return &d;
  }
  return nullptr;
}

// Handlers whose media type code is "other" by design although the tables call them subtitles.
struct TypeDeparture {
  const char* file;
  uint32_t track;
  const char* reason;
};
constexpr TypeDeparture kTypeDepartures[] = {
    {"mov_text.mp4", 2, "handler \"sbtl\" has no media type code of its own"},
};

bool TypeMatches(const std::string& media, uint32_t track, const std::string& expected,
                 const std::string& media_type) {
  const std::string base = media.substr(media.rfind('/') + 1);
  for (const TypeDeparture& d : kTypeDepartures) {
    if (base == d.file && track == d.track) return media_type == "other";
  }
  if (expected == "video") return media_type == "video";
  if (expected == "audio") return media_type == "audio";
  if (expected == "subtitle") return media_type == "text" || media_type == "subtitle";
  return media_type != "video" && media_type != "audio";
}

Json RunJson(const std::vector<std::string>& args, int* exit_code, std::string* err) {
  const nqtest::ToolResult r = RunTool(args);
  *exit_code = r.exit_code;
  *err = r.err;
  Json doc;
  std::string why;
  if (r.exit_code == 0 || !r.out.empty()) {
    EXPECT_TRUE(Json::Parse(r.out, &doc, &why)) << why << "\n" << r.out.substr(0, 300);
  }
  return doc;
}

// Compares one track's rows; reports the first differing row per field and the number of rows
// that differ, instead of one failure per row.
void CompareRows(const ExpectedTrack& want, const Json& got) {
  const Json& rows = got["samples"];
  ASSERT_EQ(got["sample_count"].AsUint(), want.samples.size());
  ASSERT_EQ(rows.size(), want.samples.size());
  const char* const names[6] = {"index", "dts", "cts", "size", "pos", "sync"};
  size_t bad[6] = {};
  std::string first[6];
  for (size_t i = 0; i < want.samples.size(); ++i) {
    const auto& w = want.samples[i];
    const Json& g = rows[i];
    const uint64_t want_values[] = {i, w.dts, w.cts, w.size, w.pos, w.sync ? 1u : 0u};
    const uint64_t got_values[] = {g["index"].AsUint(), g["dts"].AsUint(), g["cts"].AsUint(),
                                   g["size"].AsUint(),  g["pos"].AsUint(), g["sync"].AsBool() ? 1u : 0u};
    for (size_t f = 0; f < 6; ++f) {
      if (want_values[f] == got_values[f]) continue;
      if (bad[f]++ == 0) {
        first[f] = "sample " + std::to_string(i) + ": expected " + std::to_string(want_values[f]) +
                   ", tool " + std::to_string(got_values[f]);
      }
    }
  }
  for (size_t f = 0; f < 6; ++f) {
    EXPECT_EQ(bad[f], 0u) << names[f] << " differs in " << bad[f] << " of " << want.samples.size()
                          << " samples; first at " << first[f];
  }
}

std::vector<std::string> Args(const MediaCase& c, std::vector<std::string> args) {
  if (c.strict) args.insert(args.begin(), "--strict");
  return args;
}

void CrossCheck(const MediaCase& c) {
  NQ_REQUIRE_TOOL();
  std::vector<ExpectedTrack> expected;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(c.expected, &expected, &error)) << error;

  int rc;
  std::string err;
  const Json info = RunJson(Args(c, {"info", "--json", c.media}), &rc, &err);
  ASSERT_EQ(rc, 0) << err;
  const Json& tracks = info["tracks"];
  std::vector<uint32_t> listed;
  for (size_t i = 0; i < tracks.size(); ++i)
    listed.push_back(static_cast<uint32_t>(tracks[i]["id"].AsUint()));
  std::vector<uint32_t> wanted;
  for (const ExpectedTrack& t : expected) wanted.push_back(t.id);
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(listed, wanted) << "track identifiers listed by info";

  for (const ExpectedTrack& want : expected) {
    SCOPED_TRACE("track " + std::to_string(want.id));
    const Json* facts = nullptr;
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i]["id"].AsUint() == want.id) facts = &tracks[i];
    }
    // The library opens no track without samples (by design); the tool lists such a track by its
    // identifier and media type alone, so its time scale stays unknown.
    const bool opened = facts == nullptr || (*facts)["opened"].AsBool();
    EXPECT_TRUE(opened || want.samples.empty()) << "a track with samples was not opened";
    if (facts != nullptr) {
      if (opened) {
        EXPECT_EQ((*facts)["timescale"].AsUint(), want.timescale);
      }
      EXPECT_TRUE(TypeMatches(c.media, want.id, want.type, (*facts)["media_type"].AsString()))
          << "expected " << want.type << ", info says " << (*facts)["media_type"].AsString();
      EXPECT_EQ((*facts)["samples"].AsUint(), want.samples.size());
    }
    const Json rows = RunJson(Args(c, {"samples", "--json", c.media, "--track", std::to_string(want.id)}), &rc, &err);
    const Departure* d = c.strict ? FindDeparture(c.media, want.id) : nullptr;
    if (d != nullptr) {
      // Not read by the strict open: a clean failure that names the file and the cause.
      EXPECT_EQ(rc, 1) << d->reason;
      EXPECT_NE(err.find(c.media), std::string::npos) << err;
      EXPECT_NE(err.find("stz2"), std::string::npos) << err;
      continue;
    }
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(rows["track"].AsUint(), want.id);
    if (opened) {
      EXPECT_EQ(rows["timescale"].AsUint(), want.timescale);
    }
    CompareRows(want, rows);
  }
}

class RepoMediaCrossCheck : public ::testing::TestWithParam<MediaCase> {};

TEST_P(RepoMediaCrossCheck, SamplesMatchFfprobe) { CrossCheck(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, RepoMediaCrossCheck, ::testing::ValuesIn(RepoMedia()),
                         [](const ::testing::TestParamInfo<MediaCase>& i) { return i.param.name; });

TEST(RepoMediaList, HoldsTheGeneratedFiles) {
  // The cross-check above is only as good as its list: losing the files must not pass silently.
  const std::vector<MediaCase> cases = RepoMedia();
  std::vector<std::string> names;
  for (const MediaCase& c : cases) names.push_back(c.media.substr(c.media.rfind('/') + 1));
  for (const char* want : {"h264_aac_chapters.mp4", "h264_aac_moov_last.mp4", "aac_wave.mov", "ac3.mp4",
                           "mov_text.mp4", "audio_only.m4a", "testcard.mp4", "tone.m4a", "clip.mov"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " or its .txt is missing";
  }
}

class SharedMediaCrossCheck : public ::testing::TestWithParam<MediaCase> {};

TEST_P(SharedMediaCrossCheck, SamplesMatchExpected) { CrossCheck(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, SharedMediaCrossCheck, ::testing::ValuesIn(SharedMedia()),
                         [](const ::testing::TestParamInfo<MediaCase>& i) { return i.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedMediaCrossCheck);

TEST(SharedMediaList, EveryExpectedTableHasItsFile) {
  // A table whose file is gone drops its cross-check from the list above without a failure.
  if (!nqtest::SharedMediaPresent()) {
    GTEST_SKIP() << "no shared media at " << nqtest::MediaDirPath(nqtest::MediaDir::kShared)
                 << "; its cross-checks are skipped";
  }
  const std::vector<nqtest::TabledMedia> tables = nqtest::MediaWithTables(nqtest::MediaDir::kShared);
  EXPECT_FALSE(tables.empty()) << "the shared folder holds no expected/*.txt";
  for (const nqtest::TabledMedia& m : tables) EXPECT_TRUE(nqtest::FileExists(m.media)) << m.table;
  EXPECT_EQ(SharedMedia().size(), tables.size());
}

// ---- info against the ffprobe facts -----------------------------------------------------------

class RepoMediaFacts : public ::testing::TestWithParam<MediaCase> {};

// The size of the parameter sets of an avcC record in start-code form: what the decoder
// configuration of an H.264 track holds.
size_t AnnexBParameterSetSize(const std::vector<uint8_t>& avcc) {
  if (avcc.size() < 6) return 0;
  size_t pos = 5, total = 0;
  for (int kind = 0; kind < 2; ++kind) {
    if (pos >= avcc.size()) return 0;
    const size_t n = kind == 0 ? (avcc[pos] & 0x1F) : avcc[pos];
    ++pos;
    for (size_t i = 0; i < n; ++i) {
      if (pos + 2 > avcc.size()) return 0;
      const size_t len = (avcc[pos] << 8) | avcc[pos + 1];
      pos += 2 + len;
      total += 4 + len;
    }
  }
  return total;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST_P(RepoMediaFacts, InfoMatchesFfprobeFacts) {
  NQ_REQUIRE_TOOL();
  const MediaCase& c = GetParam();
  const std::string facts_path = c.media + ".facts";
  if (!nqtest::FileExists(facts_path)) GTEST_SKIP() << "no " << facts_path;
  auto facts = nqtest::ReadFacts(facts_path);
  int rc;
  std::string err;
  const Json info = RunJson({"info", "--json", c.media}, &rc, &err);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_EQ(std::to_string(info["chapters"].AsUint()), facts["chapters"]);
  const Json& tracks = info["tracks"];
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Json& t = tracks[i];
    const std::string p = std::to_string(t["id"].AsUint()) + ".";
    SCOPED_TRACE("track " + p);
    ASSERT_TRUE(facts.count(p + "nb_packets")) << "track unknown to ffprobe";
    EXPECT_EQ(std::to_string(t["samples"].AsUint()), facts[p + "nb_packets"]);
    EXPECT_EQ(std::to_string(t["random_access_points"].AsUint()), facts[p + "sync_samples"]);
    EXPECT_EQ(std::to_string(t["total_size"].AsUint()), facts[p + "total_size"]);
    EXPECT_EQ(std::to_string(t["timescale"].AsUint()), facts[p + "timescale"]);
    if (facts[p + "codec_name"] == "h264") {
      EXPECT_EQ(t["sample_type"].AsString(), facts[p + "codec_tag_string"]);
      EXPECT_EQ(std::to_string(t["h264"]["level"].AsUint()), facts[p + "level"]);
      EXPECT_EQ(t["h264"]["profile_name"].AsString(), facts[p + "profile"]);
      EXPECT_EQ(std::to_string(t["h264"]["nal_length_size"].AsUint()), facts[p + "nal_length_size"]);
      EXPECT_EQ(t["decoder_config_size"].AsUint(), AnnexBParameterSetSize(FromHex(facts[p + "extradata"])));
      EXPECT_EQ(std::to_string(info["video_width"].AsUint()), facts[p + "width"]);
      EXPECT_EQ(std::to_string(info["video_height"].AsUint()), facts[p + "height"]);
      EXPECT_EQ(std::to_string(static_cast<uint64_t>(t["track_width"].AsDouble())), facts[p + "width"]);
    }
    if (facts[p + "codec_name"] == "aac") {
      EXPECT_EQ(std::to_string(t["audio"]["sample_rate"].AsUint()), facts[p + "sample_rate"]);
      // audio.channels is the sample entry's field, which MP4 files from ffmpeg hold as the template
      // value 2 even for mono; the AudioSpecificConfig carries the real layout.
      const Json& esd = t["es_descriptor"];
      EXPECT_EQ(esd["object_type"].AsUint(), 0x40u);
      EXPECT_EQ(std::to_string(esd["specific_info_size"].AsUint()), facts[p + "extradata_size"]);
      EXPECT_EQ(std::to_string(esd["audio_specific_config"]["sampling_frequency"].AsUint()),
                facts[p + "sample_rate"]);
      EXPECT_EQ(std::to_string(esd["audio_specific_config"]["channel_configuration"].AsUint()),
                facts[p + "channels"]);
    }
    if (facts[p + "codec_name"] == "ac3") {
      EXPECT_EQ(t["sample_type"].AsString(), "ac-3");
      EXPECT_EQ(std::to_string(t["audio"]["sample_rate"].AsUint()), facts[p + "sample_rate"]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RepoMediaFacts, ::testing::ValuesIn(RepoMedia()),
                         [](const ::testing::TestParamInfo<MediaCase>& i) { return i.param.name; });

TEST(Chapters, MatchFfprobeChapters) {
  NQ_REQUIRE_TOOL();
  for (const std::string& name : {nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_chapters.mp4"),
                                  nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_moov_last.mp4"),
                                  nqtest::MediaPath(nqtest::MediaDir::kSamples, "testcard.mp4")}) {
    SCOPED_TRACE(name);
    auto facts = nqtest::ReadFacts(std::string(name) + ".facts");
    int rc;
    std::string err;
    const Json doc = RunJson({"chapters", "--json", name}, &rc, &err);
    ASSERT_EQ(rc, 0) << err;
    const Json& list = doc["chapters"];
    ASSERT_EQ(std::to_string(list.size()), facts["chapters"]);
    ASSERT_GT(list.size(), 0u);
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string k = "chapter." + std::to_string(i) + ".";
      EXPECT_EQ(list[i]["title"].AsString(), facts[k + "title"]);
      EXPECT_EQ(std::to_string(list[i]["start"].AsUint() / 10000), facts[k + "start_ms"]);
      EXPECT_EQ(list[i]["index"].AsUint(), i);
    }
  }
}

}  // namespace
