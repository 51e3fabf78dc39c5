// The tool's presentation durations against ffprobe's stream durations (edit lists applied), to
// the millisecond: the views beside the files of tests/data, and ffprobe run now on the shared
// media (skipped without ffprobe or the folder). Audio and video tracks: for a data track without
// an edit list ffprobe also shortens the last sample to the track header's duration, which the
// tool does not (a GoPro "gpmd" track shows 10.517 s in ffprobe against its media's 10.543 s).
// Also the sample facts of `samples --json` against ffprobe's packets for one file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/box_writer.h"
#include "support/movie_builder.h"
#include "tool_support.h"

namespace {

namespace fs = std::filesystem;
using nqtest::Json;

// Track id to ffprobe's stream duration in seconds.
std::map<uint32_t, double> DurationsFromPackets(const std::string& path) {
  std::map<uint32_t, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    unsigned id = 0;
    char duration[64] = {0};
    if (std::sscanf(line.c_str(), "stream track_id=%u time_base=%*s duration=%63s", &id, duration) == 2 &&
        std::string(duration) != "N/A") {
      out[id] = std::atof(duration);
    }
  }
  return out;
}

std::map<uint32_t, double> DurationsFromFfprobe(const std::string& media) {
  std::map<uint32_t, double> out;
  const std::string cmd =
      "ffprobe -v error -show_entries stream=id,duration -of compact=p=0:nk=1 '" + media + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    unsigned id = 0;
    char duration[64] = {0};
    if (std::sscanf(buf, "0x%x|%63s", &id, duration) == 2 && std::string(duration) != "N/A") {
      out[id] = std::atof(duration);
    }
  }
  if (pclose(pipe) != 0) out.clear();
  return out;
}

struct Case {
  std::string label, media, packets;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.media; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(nqtest::MediaDirPath(nqtest::MediaDir::kTestData), ec)) {
    const std::string p = e.path().string();
    if (p.size() > 8 && p.substr(p.size() - 8) == ".packets") cases.push_back({"", p.substr(0, p.size() - 8), p});
  }
  for (const auto& e : fs::directory_iterator(nqtest::MediaDirPath(nqtest::MediaDir::kShared), ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "README.md" && name != "MANIFEST.tsv") cases.push_back({"", e.path().string(), ""});
  }
  for (Case& c : cases) {
    c.label = (c.packets.empty() ? "shared_" : "data_") + fs::path(c.media).filename().string();
    for (char& ch : c.label) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  if (cases.empty()) cases.push_back({"no_media", "", ""});
  return cases;
}

class PresentationTest : public testing::TestWithParam<Case> {};

TEST_P(PresentationTest, DurationEqualsFfprobeToTheMillisecond) {
  NQ_REQUIRE_TOOL();
  const Case& c = GetParam();
  if (c.media.empty()) GTEST_SKIP() << "no media";
  const std::map<uint32_t, double> want =
      c.packets.empty() ? DurationsFromFfprobe(c.media) : DurationsFromPackets(c.packets);
  if (want.empty()) GTEST_SKIP() << "ffprobe gives no durations for " << c.media << " (or is not installed)";
  const nqtest::ToolResult r = nqtest::RunTool({"info", "--json", c.media});
  if (r.exit_code != 0) GTEST_SKIP() << "the library does not open " << c.media;
  Json doc;
  std::string error;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &error)) << error;
  int compared = 0;
  for (size_t i = 0; i < doc["tracks"].size(); ++i) {
    const Json& t = doc["tracks"][i];
    const std::string type = t["media_type"].AsString();
    const uint32_t id = static_cast<uint32_t>(t["id"].AsUint());
    if ((type != "audio" && type != "video") || !t["opened"].AsBool() || want.count(id) == 0) continue;
    ASSERT_FALSE(t["presentation_seconds"].IsNull()) << "track " << id;
    EXPECT_NEAR(t["presentation_seconds"].AsDouble(), want.at(id), 0.0005) << "track " << id;
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no audio or video track with samples";
}

INSTANTIATE_TEST_SUITE_P(Files, PresentationTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.label; });

// What info shows of the codecs it once left blank or wrong: the HEVC configuration, and mono AAC
// as one channel (the sample entry says 2, as ISO writers put there for every stream, which info
// adds once).
TEST(InfoCodecTest, ShowsTheConfigurationsCodecsAndChannels) {
  NQ_REQUIRE_TOOL();
  const nqtest::ToolResult r = nqtest::RunTool({"info", "--json", nqtest::MediaPath(nqtest::MediaDir::kTestData, "hevc_aac.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string error;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &error)) << error;
  const Json& video = doc["tracks"][size_t{0}]["codec"];
  EXPECT_EQ(video["codecs"].AsString(), "hvc1.1.6.L30.90");
  EXPECT_EQ(video["format"].AsString(), "hvc1");
  EXPECT_EQ(video["nal_length_size"].AsUint(), 4u);
  EXPECT_EQ(video["config_size"].AsUint(), 109u);  // ffprobe's extradata_size
  const Json& audio = doc["tracks"][size_t{1}];
  EXPECT_EQ(audio["audio"]["channels"].AsUint(), 1u);  // ffprobe's channels
  EXPECT_EQ(audio["audio"]["sample_entry"]["channels"].AsUint(), 2u);
  EXPECT_EQ(audio["codec"]["channels"].AsUint(), 1u);
  EXPECT_EQ(audio["codec"]["codecs"].AsString(), "mp4a.40.2");
  ASSERT_EQ(audio["edits"].size(), 1u);
  EXPECT_EQ(audio["edits"][size_t{0}]["media_time"].AsUint(), 1024u);  // the AAC priming
  const nqtest::ToolResult text = nqtest::RunTool({"info", nqtest::MediaPath(nqtest::MediaDir::kTestData, "hevc_aac.mp4")});
  EXPECT_NE(text.out.find("codecs:            hvc1.1.6.L30.90"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  audio:             48000 Hz, 1 channel, 16 bits per sample (the sample entry says 2 channels)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("presentation:      0.480 s"), std::string::npos) << text.out;
}

TEST(SamplesFactsTest, JsonRowsCarryFfprobesPresentationTimesAndFlags) {
  NQ_REQUIRE_TOOL();
  // The mono AAC track of the HEVC file: the first packet (AAC priming) is discarded.
  const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, "hevc_aac.mp4");
  std::ifstream in(media + ".packets");
  std::string line;
  struct Packet {
    long long pts, duration;
    std::string flags;
  };
  std::vector<Packet> packets;
  bool in_track = false;
  while (std::getline(in, line)) {
    if (line.rfind("stream ", 0) == 0) {
      in_track = line.find("track_id=2 ") != std::string::npos;
      continue;
    }
    std::istringstream f(line);
    std::string pts, dts, duration, flags;
    if (in_track && f >> pts >> dts >> duration >> flags) packets.push_back({std::stoll(pts), std::stoll(duration), flags});
  }
  ASSERT_EQ(packets.size(), 24u);
  const nqtest::ToolResult r = nqtest::RunTool({"samples", "--json", media, "--track", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string error;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &error)) << error;
  ASSERT_EQ(doc["samples"].size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const Json& row = doc["samples"][i];
    // pts is signed: the discarded priming packet lies before 0.
    const double pts = row["pts"].AsDouble();
    EXPECT_EQ(static_cast<long long>(pts), packets[i].pts) << "sample " << i;
    EXPECT_NEAR(row["pts_time"].AsDouble(), packets[i].pts / 48000.0, 1e-6) << "sample " << i;
    EXPECT_NEAR(row["duration_time"].AsDouble(), packets[i].duration / 48000.0, 1e-6) << "sample " << i;
    EXPECT_EQ(row["sync"].AsBool(), packets[i].flags[0] == 'K') << "sample " << i;
    EXPECT_EQ(row["discard"].AsBool(), packets[i].flags[1] == 'D') << "sample " << i;
  }
  EXPECT_TRUE(doc["samples"][size_t{0}]["discard"].AsBool());
}

// A file on disk for the tool, removed when it goes.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/nqmp4_info_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "write";
      close(fd);
    }
    path_ = name;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// TrueHD ("mlpa") keeps its rate as a 32-bit integer where the 16.16 field lies (00 00 BB 80 for
// 48 kHz, which ffprobe reads as 48000): info shows the configuration's rate, not the 0 of the
// field's upper half.
TEST(InfoCodecTest, TrueHdShowsItsWholeRate) {
  NQ_REQUIRE_TOOL();
  nqtest::TrackSpec t;
  t.handler = "soun";
  t.timescale = 48000;
  t.duration = 4 * 40;
  t.sizes.assign(4, 50);
  t.stts = {{4, 40}};
  t.sample_entries = [](nqtest::BoxWriter& w) {
    w.Open("mlpa");
    w.Zeros(6).U16(1);
    w.U16(0).U16(0).U32(0);
    w.U16(2).U16(16).U16(0).U16(0);
    w.U32(48000);
    w.Box("dmlp", [](nqtest::BoxWriter& c) { c.U32(0x0F000000).U32(0x02E00000).U32(0); });
    w.End();
    return 1u;
  };
  nqtest::MovieSpec spec;
  spec.tracks.push_back(t);
  TempFile file(nqtest::BuildMovie(spec).bytes);
  const nqtest::ToolResult r = nqtest::RunTool({"info", "--json", file.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string error;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &error)) << error;
  EXPECT_EQ(doc["tracks"][size_t{0}]["audio"]["sample_rate"].AsUint(), 48000u);
  EXPECT_EQ(doc["tracks"][size_t{0}]["audio"]["channels"].AsUint(), 2u);
  const nqtest::ToolResult text = nqtest::RunTool({"info", file.path()});
  EXPECT_NE(text.out.find("  audio:             48000 Hz, 2 channels, 16 bits per sample\n"), std::string::npos)
      << text.out;
}

// An edit shows no more than the media holds after its start: the composition's end (the latest
// composition time plus duration, past the media header's duration where composition offsets
// delay the pictures) less the edit's media_time. Built tracks of 28 samples of 40 ms (1.120 s of
// media) under an edit starting at 80 ms; the expected length from those numbers.
TEST(PresentationEditTest, AnEditShowsNoMoreThanTheMediaAfterItsStart) {
  NQ_REQUIRE_TOOL();
  struct Case {
    const char* name;
    uint32_t offset;    // composition offset of every sample ("ctts"), 0: none
    uint32_t segment;   // the edit's segment duration, ms (movie and media time scales are 1000)
  } cases[] = {
      {"WholeMediaFromItsStart", 0, 1120},   // shows 80..1120: 1.040 s
      {"DelayedByOffsets", 80, 1120},        // the composition runs to 1200: 1.120 s
      {"SegmentShorterThanTheMedia", 0, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::TrackSpec t;
    t.timescale = 1000;
    t.duration = 28 * 40;
    t.sizes.assign(28, 100);
    t.stts = {{28, 40}};
    if (c.offset != 0) t.ctts = {{28, c.offset}};
    const uint32_t segment = c.segment;
    t.extra_trak = [segment](nqtest::BoxWriter& b) {
      b.Box("edts", [segment](nqtest::BoxWriter& e) {
        e.FullBox("elst", 0, 0, [segment](nqtest::BoxWriter& l) { l.U32(1).U32(segment).U32(80).U32(0x00010000); });
      });
    };
    nqtest::MovieSpec spec;
    spec.tracks.push_back(t);
    const std::vector<uint8_t> bytes = nqtest::BuildMovie(spec).bytes;
    char name[] = "/tmp/nqmp4_edit_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const nqtest::ToolResult r = nqtest::RunTool({"info", "--json", name});
    std::remove(name);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json doc;
    std::string error;
    ASSERT_TRUE(Json::Parse(r.out, &doc, &error)) << error;
    const uint32_t composition_end = 27 * 40 + c.offset + 40;
    const double want = std::min<uint32_t>(c.segment, composition_end - 80) / 1000.0;
    EXPECT_NEAR(doc["tracks"][size_t{0}]["presentation_seconds"].AsDouble(), want, 1e-9);
  }
}

}  // namespace
