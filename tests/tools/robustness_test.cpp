// The tool on built files that real encoders do not write: a time scale of 0, a track without
// samples, broken decoder configurations, NAL lengths and sample sizes beyond the data, chapter
// titles that are not UTF-8. Every case ends with a defined exit status and valid JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/movie_builder.h"
#include "tool_support.h"

namespace {

using nqtest::BoxWriter;
using nqtest::Json;
using nqtest::MovieSpec;
using nqtest::RunTool;
using nqtest::ToolResult;
using nqtest::TrackSpec;

// A built file on disk for the tool, removed afterwards.
class BuiltFile {
 public:
  explicit BuiltFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/nqmp4_built_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "write";
      close(fd);
    }
    path_ = name;
  }
  ~BuiltFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Json Parse(const ToolResult& r) {
  Json doc;
  std::string why;
  EXPECT_TRUE(Json::Parse(r.out, &doc, &why)) << why << "\n" << r.out;
  return doc;
}

TrackSpec Video(uint32_t id, std::vector<uint32_t> sizes) {
  TrackSpec t;
  t.track_id = id;
  t.handler = "vide";
  t.sizes = std::move(sizes);
  t.duration = 1000 * t.sizes.size();
  return t;
}

// An "mp4a" track whose "esds" holds `descriptor`.
TrackSpec Aac(uint32_t id, std::vector<uint8_t> descriptor, std::vector<uint32_t> sizes = {10, 12, 14}) {
  TrackSpec t;
  t.track_id = id;
  t.handler = "soun";
  t.timescale = 44100;
  t.sizes = std::move(sizes);
  t.stts = {{static_cast<uint32_t>(t.sizes.size()), 1024}};
  t.duration = 1024 * t.sizes.size();
  t.sample_entries = [descriptor](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [&](BoxWriter& b) { nqtest::WriteEsds(b, descriptor); });
    return 1u;
  };
  return t;
}

std::vector<uint8_t> AacDescriptor(const std::vector<uint8_t>& asc) {
  // DecoderConfigDescriptor: object type 0x40, audio stream, buffer size and bit rates 0, then the
  // DecoderSpecificInfo.
  std::vector<uint8_t> config = {0x40, 0x15};
  config.resize(config.size() + 11, 0);
  config.push_back(0x05);
  config.push_back(static_cast<uint8_t>(asc.size()));
  for (uint8_t b : asc) config.push_back(b);
  std::vector<uint8_t> es = {0x00, 0x01, 0x00, 0x04, static_cast<uint8_t>(config.size())};
  for (uint8_t b : config) es.push_back(b);
  std::vector<uint8_t> d = {0x03, static_cast<uint8_t>(es.size())};
  for (uint8_t b : es) d.push_back(b);
  return d;
}

class ToolOnBuiltFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    NQ_REQUIRE_TOOL();
  }
};

TEST_F(ToolOnBuiltFiles, TimeScaleZeroNeverDivides) {
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Video(1, {100, 200, 300}));
  movie_spec.tracks[0].timescale = 0;
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const ToolResult info = RunTool({"info", "--json", file.path()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const Json doc = Parse(info);
  const Json& t = doc["tracks"][0];
  EXPECT_EQ(t["timescale"].AsUint(), 0u);
  EXPECT_TRUE(t["duration_seconds"].IsNull());
  EXPECT_TRUE(t["bit_rate"].IsNull());
  EXPECT_EQ(t["total_size"].AsUint(), 600u);
  const ToolResult text = RunTool({"info", file.path()});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("time scale 0"), std::string::npos) << text.out;
  const ToolResult seek = RunTool({"seek", file.path(), "--track", "1", "--time", "1"});
  EXPECT_EQ(seek.exit_code, 1);
  EXPECT_NE(seek.err.find("time scale 0"), std::string::npos) << seek.err;
  EXPECT_EQ(RunTool({"samples", "--json", file.path(), "--track", "1"}).exit_code, 0);
}

TEST_F(ToolOnBuiltFiles, TrackWithoutSamplesIsListedAsSuch) {
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Video(1, {100, 200}));
  movie_spec.tracks.push_back(Aac(2, AacDescriptor({0x12, 0x10}), {}));
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  // The strict open hands out no track without samples.

  const ToolResult info = RunTool({"--strict", "info", "--json", file.path()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const Json doc = Parse(info);
  const Json& empty = doc["tracks"][1];
  EXPECT_EQ(empty["id"].AsUint(), 2u);
  EXPECT_EQ(empty["media_type"].AsString(), "audio");
  EXPECT_EQ(empty["samples"].AsUint(), 0u);
  EXPECT_NE(RunTool({"--strict", "info", file.path()}).out.find("track 2: audio, no samples"), std::string::npos);

  const ToolResult samples = RunTool({"--strict", "samples", "--json", file.path(), "--track", "2"});
  EXPECT_EQ(samples.exit_code, 0) << samples.err;
  EXPECT_EQ(Parse(samples)["samples"].size(), 0u);
  const std::string out = file.path() + ".out";
  const ToolResult extract = RunTool({"--strict", "extract", file.path(), "--track", "2", "-o", out});
  EXPECT_EQ(extract.exit_code, 0) << extract.err;
  EXPECT_TRUE(nqtest::FileExists(out));
  EXPECT_TRUE(ReadBytes(out).empty());
  std::remove(out.c_str());
  const ToolResult seek = RunTool({"--strict", "seek", file.path(), "--track", "2", "--time", "0"});
  EXPECT_EQ(seek.exit_code, 1);
  EXPECT_NE(seek.err.find("no samples in track 2"), std::string::npos) << seek.err;

  // The default (a player's open) opens it: no samples, reading ends at once.
  const Json player = Parse(RunTool({"info", "--json", file.path()}));
  EXPECT_TRUE(player["tracks"][1]["opened"].AsBool());
  EXPECT_EQ(player["tracks"][1]["samples"].AsUint(), 0u);
  EXPECT_EQ(player["tracks"][1]["sample_type"].AsString(), "mp4a");
  EXPECT_EQ(Parse(RunTool({"samples", "--json", file.path(), "--track", "2"}))["samples"].size(), 0u);
}

TEST_F(ToolOnBuiltFiles, AacExtractWithBrokenConfiguration) {
  struct Case {
    const char* name;
    std::vector<uint8_t> descriptor;
    int exit_code;
    const char* format;   // nullptr: no output expected
    const char* message;  // on stderr
  } cases[] = {
      // Unreadable descriptor: the samples are still written, raw, with a warning.
      {"descriptor_cut_short", {0x03, 0x40, 0x00, 0x01}, 0, "raw", "ES descriptor unreadable"},
      // Readable, but the AudioSpecificConfig needs a program config element ADTS cannot carry.
      {"channels_from_pce", AacDescriptor({0x12, 0x00}), 1, nullptr, "cannot write ADTS"},
      {"config_missing", AacDescriptor({}), 1, nullptr, "cannot write ADTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec movie_spec;
    movie_spec.tracks.push_back(Aac(1, c.descriptor));
    BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
    const std::string out = file.path() + ".out";
    const ToolResult r = RunTool({"extract", "--json", file.path(), "--track", "1", "-o", out});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.format != nullptr) {
      EXPECT_EQ(Parse(r)["format"].AsString(), c.format);
      EXPECT_EQ(ReadBytes(out).size(), 36u);
    }
    std::remove(out.c_str());
  }
}

TEST_F(ToolOnBuiltFiles, H264NalLengthBeyondTheSampleStopsTheExtract) {
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x0A, 0xAC}, pps = {0x68, 0xEB, 0xE3};
  MovieSpec movie_spec;
  TrackSpec t = Video(1, {40, 40});
  t.sample_entries = [&](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 160, 120, [&](BoxWriter& b) {
      b.Box("avcC", [&](BoxWriter& c) {
        c.U8(1).U8(0x64).U8(0).U8(10).U8(0xFF).U8(0xE1).U16(static_cast<uint16_t>(sps.size())).Bytes(sps);
        c.U8(1).U16(static_cast<uint16_t>(pps.size())).Bytes(pps);
      });
    });
    return 1u;
  };
  movie_spec.tracks.push_back(t);
  // The built samples hold the pattern 0, 1, 2, ...: their first length field reads 0x00010203.
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const std::string out = file.path() + ".h264";
  const ToolResult r = RunTool({"extract", "--json", file.path(), "--track", "1", "-o", out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("NAL unit length beyond its end"), std::string::npos) << r.err;
  EXPECT_FALSE(Parse(r)["complete"].AsBool());
  // Only the parameter sets were written.
  std::vector<uint8_t> expected = {0, 0, 0, 1};
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), pps.begin(), pps.end());
  EXPECT_EQ(ReadBytes(out), expected);
  std::remove(out.c_str());
}

TEST_F(ToolOnBuiltFiles, HugeSampleSizeIsRefusedNotAllocated) {
  MovieSpec movie_spec;
  TrackSpec t = Video(1, {16});
  t.claimed_sizes = {0xFFFFFFF0};  // 16 bytes in the mdat, almost 4 GiB in "stsz"
  movie_spec.tracks.push_back(t);
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const std::string out = file.path() + ".out";
  const ToolResult r = RunTool({"extract", file.path(), "--track", "1", "-o", out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("claims 4294967280 bytes"), std::string::npos) << r.err;
  std::remove(out.c_str());
  const ToolResult info = RunTool({"info", "--json", file.path()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(Parse(info)["tracks"][0]["total_size"].AsUint(), 4294967280u);
}

TEST_F(ToolOnBuiltFiles, ChapterTitlesThatAreNotUtf8StayValidJson) {
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Video(1, {10}));
  movie_spec.extra_moov = [](BoxWriter& w) {
    w.Box("udta", [](BoxWriter& u) {
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
        c.U8(0).U32(2);
        c.U64(0).U8(5).Bytes({'c', 'a', 'f', 0xE9, '"'});
        c.U64(15000000).U8(3).Bytes({'a', '\n', 0xC3});
      });
    });
  };
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const ToolResult r = RunTool({"chapters", "--json", file.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json doc = Parse(r);
  ASSERT_EQ(doc["count"].AsUint(), 2u);
  EXPECT_EQ(doc["chapters"][0]["title"].AsString(), "caf\xEF\xBF\xBD\"");
  EXPECT_EQ(doc["chapters"][1]["title"].AsString(), "a\n\xEF\xBF\xBD");
  EXPECT_EQ(doc["chapters"][1]["start_time"].AsString(), "0:00:01.500");
}

}  // namespace
