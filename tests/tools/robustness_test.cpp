// The tool on built files that real encoders do not write: a time scale of 0, a track without
// samples, broken decoder configurations, NAL lengths and sample sizes beyond the data, chapter
// titles that are not UTF-8, durations of all ones, compact sample sizes, a sample entry that
// contradicts its decoder configuration. Every case ends with a defined exit status and valid JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/fragment_builder.h"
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
  // Writes the bytes to a fresh file under /tmp. A short write is recorded with ADD_FAILURE, since
  // the ASSERT macros return from the function and cannot be used in a constructor. The object
  // must outlive each run of the tool on path(), because its destructor removes the file.
  explicit BuiltFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/nqmp4_built_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "write";
      close(fd);
    }
    // Taken after mkstemp, which has replaced the XXXXXX in the array with the real name.
    path_ = name;
  }
  ~BuiltFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Gives an empty vector both for an empty file and for one that cannot be opened, so a test that
// expects empty output has to check separately that the file exists.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads standard output alone, so messages on stderr do not disturb it and it also serves runs
// that exit with 1. A parse failure is recorded without stopping the test; the caller then goes on
// with whatever is in doc.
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
  // Counts t.sizes, not the parameter, which the move above has emptied. Three samples give a
  // duration of 3000.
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
  // One run covers the whole track at 1024 units a sample, the length of an AAC frame: the default
  // three samples last 3072 units. With no sizes the run has a count of 0 and the duration is 0.
  t.stts = {{static_cast<uint32_t>(t.sizes.size()), 1024}};
  t.duration = 1024 * t.sizes.size();
  // The descriptor is captured by value because this function has returned by the time BuildMovie
  // calls the lambda. The inner lambda may use references, as it runs within the outer call.
  t.sample_entries = [descriptor](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [&](BoxWriter& b) { nqtest::WriteEsds(b, descriptor); });
    return 1u;
  };
  return t;
}

// Builds the descriptor from the inside out, since each length byte needs the finished size of
// what it encloses. A two-byte asc gives a config of 17 bytes, an ES body of 22 and a result of
// 24. The lengths are single bytes whose top bit would mean that another length byte follows, so
// the ES body has to stay below 128 bytes, which leaves at most 107 for asc.
std::vector<uint8_t> AacDescriptor(const std::vector<uint8_t>& asc) {
  // DecoderConfigDescriptor: object type 0x40, audio stream, buffer size and bit rates 0, then the
  // DecoderSpecificInfo.
  std::vector<uint8_t> config = {0x40, 0x15};
  // Three bytes of buffer size and four each for the maximum and the average bit rate.
  config.resize(config.size() + 11, 0);
  // Written even for an empty asc, which yields a DecoderSpecificInfo of length 0: a readable
  // descriptor without a configuration.
  config.push_back(0x05);
  config.push_back(static_cast<uint8_t>(asc.size()));
  for (uint8_t b : asc) config.push_back(b);
  // ES_ID 1, no optional fields, then the tag and length of the DecoderConfigDescriptor.
  std::vector<uint8_t> es = {0x00, 0x01, 0x00, 0x04, static_cast<uint8_t>(config.size())};
  for (uint8_t b : config) es.push_back(b);
  std::vector<uint8_t> d = {0x03, static_cast<uint8_t>(es.size())};
  for (uint8_t b : es) d.push_back(b);
  return d;
}

class ToolOnBuiltFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the body of each TEST_F on this fixture, so the bodies need no check of their
    // own.
    NQ_REQUIRE_TOOL();
  }
};

TEST_F(ToolOnBuiltFiles, TimeScaleZeroNeverDivides) {
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Video(1, {100, 200, 300}));
  // Set after Video() has filled in the rest, so the time scale is the one odd value of the track.
  movie_spec.tracks[0].timescale = 0;
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const ToolResult info = RunTool({"info", "--json", file.path()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const Json doc = Parse(info);
  const Json& t = doc["tracks"][0];
  EXPECT_EQ(t["timescale"].AsUint(), 0u);
  // Seconds and bit rate both need a division by the time scale; null says there is no value,
  // where 0 would pass for a real one.
  EXPECT_TRUE(t["duration_seconds"].IsNull());
  EXPECT_TRUE(t["bit_rate"].IsNull());
  // 100 + 200 + 300: facts that need no time scale are still reported.
  EXPECT_EQ(t["total_size"].AsUint(), 600u);
  const ToolResult text = RunTool({"info", file.path()});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("time scale 0"), std::string::npos) << text.out;
  const ToolResult seek = RunTool({"seek", file.path(), "--track", "1", "--time", "1"});
  // A seek has to turn seconds into track units, which a scale of 0 does not allow, so it fails
  // with a reason. Listing the samples, below, still succeeds.
  EXPECT_EQ(seek.exit_code, 1);
  EXPECT_NE(seek.err.find("time scale 0"), std::string::npos) << seek.err;
  EXPECT_EQ(RunTool({"samples", "--json", file.path(), "--track", "1"}).exit_code, 0);
}

TEST_F(ToolOnBuiltFiles, TrackWithoutSamplesIsListedAsSuch) {
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Video(1, {100, 200}));
  // The descriptor is a good one (AAC LC, 44100 Hz, two channels), so the missing samples are all
  // that sets this track apart.
  movie_spec.tracks.push_back(Aac(2, AacDescriptor({0x12, 0x10}), {}));
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  // The strict open hands out no track without samples.

  const ToolResult info = RunTool({"--strict", "info", "--json", file.path()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  const Json doc = Parse(info);
  // The empty track keeps its place in the list, with its id and media type, although it has
  // nothing to read.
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
  // Checked on its own because ReadBytes would also return an empty vector for a missing file.
  // Extracting nothing counts as success and leaves a file of 0 bytes.
  EXPECT_TRUE(nqtest::FileExists(out));
  EXPECT_TRUE(ReadBytes(out).empty());
  std::remove(out.c_str());
  const ToolResult seek = RunTool({"--strict", "seek", file.path(), "--track", "2", "--time", "0"});
  // Unlike samples and extract, which can answer with an empty result, a seek must name a sample,
  // so an empty track is an error here.
  EXPECT_EQ(seek.exit_code, 1);
  EXPECT_NE(seek.err.find("no samples in track 2"), std::string::npos) << seek.err;

  // The default (a player's open) opens it: no samples, reading ends at once.
  const Json player = Parse(RunTool({"info", "--json", file.path()}));
  // "opened" tells the two modes' results apart: here the track is open and merely holds 0
  // samples, and its sample type is known.
  EXPECT_TRUE(player["tracks"][1]["opened"].AsBool());
  EXPECT_EQ(player["tracks"][1]["samples"].AsUint(), 0u);
  EXPECT_EQ(player["tracks"][1]["sample_type"].AsString(), "mp4a");
  EXPECT_EQ(Parse(RunTool({"samples", "--json", file.path(), "--track", "2"}))["samples"].size(), 0u);
}

TEST_F(ToolOnBuiltFiles, AacExtractWithBrokenConfiguration) {
  // The first descriptor claims 0x40 (64) bytes and has two. In 0x12 0x00 the bits read 00010 0100
  // 0000: object type 2, frequency index 4 (44100 Hz), channel configuration 0, which leaves the
  // channel layout to a program config element. The line is drawn between a descriptor that cannot
  // be read, where raw output is acceptable, and one that can be read but gives no ADTS header,
  // where extract fails.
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
    // The message is required in the successful case too: falling back to raw output must not pass
    // silently.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.format != nullptr) {
      EXPECT_EQ(Parse(r)["format"].AsString(), c.format);
      // 10 + 12 + 14 bytes, the default sizes of Aac(), with no header in front of the samples.
      EXPECT_EQ(ReadBytes(out).size(), 36u);
    }
    // Also run for the failing cases; if no output was left, the call just returns an error that
    // is ignored.
    std::remove(out.c_str());
  }
}

// An ES_Descriptor as muxers write it: sizes in the four-byte 0x80 0x80 0x80 form, optional ES
// fields, an SLConfigDescriptor after the DecoderConfigDescriptor.
std::vector<uint8_t> LongFormDescriptor(const std::vector<uint8_t>& asc, uint8_t es_flags,
                                        const std::vector<uint8_t>& es_extra, uint8_t stream_byte) {
  // Each length byte carries seven bits, and a set top bit says another follows: 0x80 0x80 0x80 n
  // therefore means n, as long as n is below 128. The parts are again built from the inside out;
  // with a two-byte asc and no extra fields the sizes are 7, 20, 25, a body of 31, and 36 in
  // total.
  std::vector<uint8_t> dsi = {0x05, 0x80, 0x80, 0x80, static_cast<uint8_t>(asc.size())};
  dsi.insert(dsi.end(), asc.begin(), asc.end());
  // Object type 0x40, buffer size 256, max 128000 bit/s, average 48000 bit/s.
  std::vector<uint8_t> dcd = {0x40, stream_byte, 0x00, 0x01, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x00, 0xBB, 0x80};
  dcd.insert(dcd.end(), dsi.begin(), dsi.end());
  std::vector<uint8_t> dcd_desc = {0x04, 0x80, 0x80, 0x80, static_cast<uint8_t>(dcd.size())};
  dcd_desc.insert(dcd_desc.end(), dcd.begin(), dcd.end());
  // ES_ID 2 and the flags. es_extra has to hold exactly the fields that es_flags announces, in
  // order: 0x80 a two-byte dependsOn ES_ID, 0x40 a URL with its length byte, 0x20 a two-byte OCR
  // ES_ID. Otherwise a reader would look for the 0x04 tag in the wrong place.
  std::vector<uint8_t> body = {0x00, 0x02, es_flags};
  body.insert(body.end(), es_extra.begin(), es_extra.end());
  body.insert(body.end(), dcd_desc.begin(), dcd_desc.end());
  // The SLConfigDescriptor: tag 6 and one byte of content, with its length in the short form, so
  // that both forms occur in one descriptor.
  body.insert(body.end(), {0x06, 0x01, 0x02});
  std::vector<uint8_t> es = {0x03, 0x80, 0x80, 0x80, static_cast<uint8_t>(body.size())};
  es.insert(es.end(), body.begin(), body.end());
  return es;
}

// info shows the descriptor as the library read it, whatever optional ES fields come before the
// decoder configuration; extract writes ADTS from the same configuration.
TEST_F(ToolOnBuiltFiles, EsDescriptorFieldsWithOptionalEsFields) {
  // The stream type is the upper six bits of stream_byte, above the upstream bit and a reserved
  // bit: 0x15 and 0x17 both give 5, as they differ in the upstream bit alone, and 0x21 gives 8. In
  // the 0xE0 case the extra bytes are the ES_ID 7, the URL "xy" behind its length 2, and the OCR
  // ES_ID 9.
  struct Case {
    const char* name;
    uint8_t flags;
    std::vector<uint8_t> extra;
    uint8_t stream_byte;
    uint32_t stream_type;
  } cases[] = {{"plain", 0x00, {}, 0x15, 5},
               {"depends_on", 0x80, {0x00, 0x07}, 0x15, 5},
               {"url", 0x40, {0x03, 'a', 'b', 'c'}, 0x15, 5},
               {"all_three_upstream_set", 0xE0, {0x00, 0x07, 0x02, 'x', 'y', 0x00, 0x09}, 0x17, 5},
               {"stream_type_other", 0x00, {}, 0x21, 8}};
  // In bits 00010 0111 0001: object type 2, frequency index 7, channel configuration 1.
  const std::vector<uint8_t> asc = {0x13, 0x88};  // AAC LC, 22050 Hz, mono
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec movie_spec;
    movie_spec.tracks.push_back(Aac(1, LongFormDescriptor(asc, c.flags, c.extra, c.stream_byte)));
    BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
    const Json doc = Parse(RunTool({"info", "--json", file.path()}));
    const Json& esd = doc["tracks"][0]["es_descriptor"];
    EXPECT_EQ(esd["object_type"].AsUint(), 0x40u);
    EXPECT_EQ(esd["stream_type"].AsUint(), c.stream_type);
    EXPECT_EQ(esd["max_bitrate"].AsUint(), 128000u);
    EXPECT_EQ(esd["avg_bitrate"].AsUint(), 48000u);
    EXPECT_EQ(esd["specific_info_size"].AsUint(), asc.size());
    // The sample entry that Aac() writes says 44100 Hz and two channels, so 22050 and one channel
    // can only come from the descriptor.
    EXPECT_EQ(esd["audio_specific_config"]["sampling_frequency"].AsUint(), 22050u);
    EXPECT_EQ(esd["audio_specific_config"]["channels"].AsUint(), 1u);
    EXPECT_EQ(esd["audio_specific_config"]["channel_configuration"].AsUint(), 1u);
    const ToolResult text = RunTool({"info", file.path()});
    EXPECT_NE(text.out.find("object type 0x40, stream type " + std::to_string(c.stream_type) + ", average 48000 bit/s"),
              std::string::npos)
        << text.out;
    const std::string out = file.path() + ".aac";
    const ToolResult r = RunTool({"extract", "--json", file.path(), "--track", "1", "-o", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> adts = ReadBytes(out);
    // Three frames of 10, 12, 14 bytes behind 7-byte headers: LC (profile 1), index 7, one channel.
    ASSERT_EQ(adts.size(), 36u + 3 * 7);
    EXPECT_EQ(adts[0], 0xFF);
    // The third header byte holds the profile (object type less one) in two bits, the frequency
    // index in four, a private bit and the top bit of the channel configuration. The value is
    // 0x5C, and equality also requires the last two bits to be 0.
    EXPECT_EQ(adts[2], (1 << 6) | (7 << 2));
    // The channel configuration's lower two bits sit at the top of the fourth byte; together with
    // the 0 bit before them they read 1.
    EXPECT_EQ(adts[3] >> 6, 1);
    std::remove(out.c_str());
  }
}

// Every strict prefix of a good descriptor: info and extract end with a defined status and valid
// JSON, and show no descriptor fields they did not read.
TEST_F(ToolOnBuiltFiles, EsDescriptorCutAnywhere) {
  const std::vector<uint8_t> good = LongFormDescriptor({0x12, 0x10}, 0, {}, 0x15);
  // The descriptor has 36 bytes, the last three being the SLConfigDescriptor, so n runs from 1 to
  // 32. At 33 the decoder configuration would be whole; at 32 it lacks the last byte of its
  // AudioSpecificConfig.
  for (size_t n = 1; n + 3 < good.size(); ++n) {
    SCOPED_TRACE(n);
    MovieSpec movie_spec;
    movie_spec.tracks.push_back(Aac(1, std::vector<uint8_t>(good.begin(), good.begin() + n)));
    BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
    const ToolResult info = RunTool({"info", "--json", file.path()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const Json doc = Parse(info);
    const Json& t = doc["tracks"][0];
    // Both outcomes are allowed: no descriptor object, or one with the true object type. A zero or
    // a stray value for a field beyond the cut would fail.
    if (t.Has("es_descriptor")) {
      EXPECT_EQ(t["es_descriptor"]["object_type"].AsUint(), 0x40u);
    }
    const std::string out = file.path() + ".out";
    const ToolResult r = RunTool({"extract", "--json", file.path(), "--track", "1", "-o", out});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
    // ADTS from a cut configuration would need invented header values, so a successful extract has
    // to be the raw one, with the 36 sample bytes unchanged.
    if (r.exit_code == 0) {
      EXPECT_EQ(Parse(r)["format"].AsString(), "raw");
      EXPECT_EQ(ReadBytes(out).size(), 36u);
    }
    std::remove(out.c_str());
  }
}

TEST_F(ToolOnBuiltFiles, H264NalLengthBeyondTheSampleStopsTheExtract) {
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x0A, 0xAC}, pps = {0x68, 0xEB, 0xE3};
  MovieSpec movie_spec;
  TrackSpec t = Video(1, {40, 40});
  // Capturing by reference works because BuildMovie calls the lambda below, while sps and pps are
  // still in scope; a spec that leaves this function would need copies.
  t.sample_entries = [&](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 160, 120, [&](BoxWriter& b) {
      b.Box("avcC", [&](BoxWriter& c) {
        // Version 1, profile 0x64, compatibility 0, level 10. The low two bits of 0xFF are 3,
        // meaning NAL lengths of 3 + 1 = 4 bytes, and the low five bits of 0xE1 are the count of
        // one SPS. Each parameter set follows its own 16-bit length.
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
  // 0x00010203 is 66051, far more than the 36 bytes left in a 40-byte sample after its length
  // field.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("NAL unit length beyond its end"), std::string::npos) << r.err;
  // The JSON report is still printed when extract fails, and "complete" tells its reader that the
  // output stops early.
  EXPECT_FALSE(Parse(r)["complete"].AsBool());
  // Only the parameter sets were written.
  std::vector<uint8_t> expected = {0, 0, 0, 1};
  expected.insert(expected.end(), sps.begin(), sps.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), pps.begin(), pps.end());
  // 4 + 5 + 4 + 3 = 16 bytes: the parameter sets come from "avcC" and are written before the first
  // sample is looked at, and nothing of the bad sample may follow them.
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
  // The message quotes the size claimed in "stsz", 0xFFFFFFF0 in decimal, not the 16 bytes that
  // are there.
  EXPECT_NE(r.err.find("claims 4294967280 bytes"), std::string::npos) << r.err;
  std::remove(out.c_str());
  const ToolResult info = RunTool({"info", "--json", file.path()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  // info adds up what the table says without reading the samples, so it succeeds and shows the
  // claimed size.
  EXPECT_EQ(Parse(info)["tracks"][0]["total_size"].AsUint(), 4294967280u);
}

TEST_F(ToolOnBuiltFiles, ChapterTitlesThatAreNotUtf8StayValidJson) {
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Video(1, {10}));
  movie_spec.extra_moov = [](BoxWriter& w) {
    w.Box("udta", [](BoxWriter& u) {
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
        c.U8(0).U32(2);
        // An entry is a 64-bit start time, a length byte and the title's bytes. 0xE9 would open a
        // three-byte UTF-8 sequence, but a quote follows it; the quote must survive as a character
        // of its own and be escaped in the JSON.
        c.U64(0).U8(5).Bytes({'c', 'a', 'f', 0xE9, '"'});
        // 0xC3 opens a two-byte sequence, and the title ends there, so the decoder must not read
        // on past the length of 3. The line feed is a control character that JSON strings must
        // escape.
        c.U64(15000000).U8(3).Bytes({'a', '\n', 0xC3});
      });
    });
  };
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const ToolResult r = RunTool({"chapters", "--json", file.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json doc = Parse(r);
  ASSERT_EQ(doc["count"].AsUint(), 2u);
  // Compared after parsing, so escapes are already undone. EF BF BD is U+FFFD, the replacement
  // character, standing in for the single bad byte.
  EXPECT_EQ(doc["chapters"][0]["title"].AsString(), "caf\xEF\xBF\xBD\"");
  EXPECT_EQ(doc["chapters"][1]["title"].AsString(), "a\n\xEF\xBF\xBD");
  // 15000000 units are 1.5 s, that is, ten million units to the second.
  EXPECT_EQ(doc["chapters"][1]["start_time"].AsString(), "0:00:01.500");
}

// ---- one value per fact ------------------------------------------------------------------------

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  // Lines are returned without their line feed, and a last line that lacks one still counts:
  // "a\nb" yields "a" and then "b". A line shorter than the prefix simply does not match. Callers
  // keep the leading spaces in the prefix, since the match starts at column 0, and use the number
  // of hits to show that a fact is printed once.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

TEST_F(ToolOnBuiltFiles, MonoAacShowsTheConfigurationsChannelsAndTheEntrysOnce) {
  // The sample entry says 2 channels (what ISO writers put there for every stream); the
  // AudioSpecificConfig 0x12 0x08 says AAC LC, 44100 Hz, channel configuration 1.
  const std::vector<uint8_t> asc = {0x12, 0x08};
  const std::vector<uint8_t> descriptor = AacDescriptor(asc);
  MovieSpec movie_spec;
  movie_spec.tracks.push_back(Aac(1, descriptor));
  BuiltFile file(nqtest::BuildMovie(movie_spec).bytes);
  const ToolResult text = RunTool({"info", file.path()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::vector<std::string> audio = LinesStartingWith(text.out, "  audio");
  ASSERT_EQ(audio.size(), 1u) << text.out;
  EXPECT_EQ(audio[0], "  audio:             44100 Hz, 1 channel, 16 bits per sample (the sample entry says 2 channels)");
  // The descriptor and the configuration inside it, each with its own size.
  EXPECT_EQ(LinesStartingWith(text.out, "  ES descriptor:     " + std::to_string(descriptor.size()) + " bytes,").size(), 1u)
      << text.out;
  EXPECT_EQ(LinesStartingWith(text.out, "  configuration:     " + std::to_string(asc.size()) + " bytes").size(), 1u)
      << text.out;
  EXPECT_TRUE(LinesStartingWith(text.out, "  decoder config").empty()) << text.out;
  EXPECT_TRUE(LinesStartingWith(text.out, "  AudioSpecificConfig").empty()) << text.out;

  const Json doc = Parse(RunTool({"info", "--json", file.path()}));
  const Json& t = doc["tracks"][0];
  EXPECT_EQ(t["audio"]["channels"].AsUint(), 1u);
  EXPECT_EQ(t["audio"]["sample_rate"].AsUint(), 44100u);
  EXPECT_EQ(t["audio"]["sample_entry"]["channels"].AsUint(), 2u);
  EXPECT_FALSE(t["audio"]["sample_entry"].Has("sample_rate"));  // the entry agrees on the rate
  EXPECT_EQ(t["codec"]["channels"].AsUint(), 1u);
  EXPECT_EQ(t["es_descriptor"]["audio_specific_config"]["channel_configuration"].AsUint(), 1u);
}

TEST_F(ToolOnBuiltFiles, OneFragmentIsCountedInTheSingular) {
  nqtest::FragmentedSpec spec;
  // The empty size list leaves the tables in "moov" without samples, so the three samples counted
  // below all come from the fragment.
  spec.movie.tracks.push_back(Aac(1, AacDescriptor({0x12, 0x10}), {}));
  spec.trex.push_back({});
  nqtest::FragmentSpec fragment;
  nqtest::TrafSpec traf;
  nqtest::RunSpec run;
  // The count has to agree with the three durations and three sizes listed after it.
  run.count = 3;
  run.durations = {1024, 1024, 1024};
  run.sizes = {10, 11, 12};
  traf.runs.push_back(run);
  fragment.trafs.push_back(traf);
  spec.fragments.push_back(fragment);
  BuiltFile file(nqtest::BuildFragmented(spec).bytes);
  const ToolResult text = RunTool({"info", file.path()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(LinesStartingWith(text.out, "  movie fragments:   1, holding 3 samples").size(), 1u) << text.out;
  EXPECT_EQ(LinesStartingWith(text.out, "  from fragments:    3 samples in 1 fragment").size(), 1u) << text.out;
  EXPECT_EQ(text.out.find("1 fragments"), std::string::npos) << text.out;
  // Its movie header says 0, which in a fragmented file is no duration.
  EXPECT_EQ(text.out.find("duration:          0.000 s"), std::string::npos) << text.out;
  // JSON says null where the text leaves the line out, so a script cannot take the header's 0 for
  // a length.
  EXPECT_TRUE(Parse(RunTool({"info", "--json", file.path()}))["duration_seconds"].IsNull());

  // A file without fragments says so once, and no track counts fragments.
  MovieSpec plain;
  plain.tracks.push_back(Aac(1, AacDescriptor({0x12, 0x10})));
  BuiltFile unfragmented(nqtest::BuildMovie(plain).bytes);
  const ToolResult none = RunTool({"info", unfragmented.path()});
  EXPECT_EQ(LinesStartingWith(none.out, "  movie fragments:   none").size(), 1u) << none.out;
  EXPECT_TRUE(LinesStartingWith(none.out, "  from fragments").empty()) << none.out;
}

// A file whose movie and media headers (of `version`) hold `duration` at time scale 1000, with one
// AAC track of three samples.
std::vector<uint8_t> MovieWithDuration(uint8_t version, uint64_t duration) {
  // Version 1 headers store the two times and the duration in 64 bits, version 0 in 32; the time
  // scale has 32 bits in both. With version 0 the duration is cut to its lower half, so callers
  // should pass values that fit. The file is laid out box by box so that both headers carry the
  // same raw duration.
  const bool v1 = version == 1;
  BoxWriter w;
  w.Box("ftyp", [](BoxWriter& b) { b.Tag("isom").U32(0).Tag("isom"); });
  w.Open("moov");
  w.FullBox("mvhd", version, 0, [&](BoxWriter& b) {
    if (v1) {
      b.U64(0).U64(0).U32(1000).U64(duration);
    } else {
      b.U32(0).U32(0).U32(1000).U32(static_cast<uint32_t>(duration));
    }
    // Rate 1.0 in 16.16 and volume 1.0 in 8.8 fixed point, then ten reserved bytes. The nine
    // values after them are the identity matrix, whose last element is in 2.30 format, hence
    // 0x40000000 for 1.
    b.U32(0x00010000).U16(0x0100).Zeros(10);
    for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) b.U32(m);
    // The next free track id is 2, as the one track below has id 1.
    b.Zeros(24).U32(2);
  });
  w.Open("trak");
  // Flags 7 mark the track as enabled, in the movie and in the preview. The track header stays at
  // version 0 with a duration of 0, whatever the arguments, so the tested value lies in "mvhd" and
  // "mdhd" alone.
  w.FullBox("tkhd", 0, 7, [](BoxWriter& b) {
    b.U32(0).U32(0).U32(1).U32(0).U32(0).Zeros(8).U16(0).U16(0).U16(0x0100).U16(0);
    for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) b.U32(m);
    b.U32(0).U32(0);
  });
  w.Open("mdia");
  w.FullBox("mdhd", version, 0, [&](BoxWriter& b) {
    if (v1) {
      b.U64(0).U64(0).U32(1000).U64(duration);
    } else {
      b.U32(0).U32(0).U32(1000).U32(static_cast<uint32_t>(duration));
    }
    b.U16(0x55C4).U16(0);
  });
  w.FullBox("hdlr", 0, 0, [](BoxWriter& b) { b.U32(0).Tag("soun").Zeros(12).CStr("sound"); });
  w.Open("minf");
  w.FullBox("smhd", 0, 0, [](BoxWriter& b) { b.Zeros(4); });
  w.Box("dinf", [](BoxWriter& b) {
    // Flag 1 on "url " says the media data is in this same file, so the box needs no location.
    b.FullBox("dref", 0, 0, [](BoxWriter& d) { d.U32(1).FullBox("url ", 0, 1, [](BoxWriter&) {}); });
  });
  w.Open("stbl");
  w.FullBox("stsd", 0, 0, [](BoxWriter& b) {
    b.U32(1);
    nqtest::WriteAudioEntry(b, "mp4a", 2, 16, 44100,
                            [](BoxWriter& e) { nqtest::WriteEsds(e, AacDescriptor({0x12, 0x10})); });
  });
  // One run of three samples of 23 units, and one chunk holding all three. The chunk offset is
  // given by label because "mdat" is written later; the label below marks its payload. The sizes
  // add up to the 33 bytes put there, so a change to one needs the other.
  w.Stts({{3, 23}}).Stsc({{1, 3, 1}}).Stsz({10, 11, 12}).Stco({nqtest::Offset(nqtest::kPayload)});
  w.End().End().End().End().End();  // stbl, minf, mdia, trak, moov
  w.Box("mdat", [](BoxWriter& b) { b.Label(nqtest::kPayload).Zeros(33); });
  return w.Take();
}

TEST_F(ToolOnBuiltFiles, DurationOfAllOnesIsUnknown) {
  // All ones means an unknown duration in the width of the header's own version: 32 bits in
  // version 0, 64 in version 1. The two neighbours guard the limits: 0xFFFFFFFE is still a number,
  // and 0x100000005 needs 33 bits, so reading just the lower half would give 5.
  struct Case {
    const char* name;
    uint8_t version;
    uint64_t duration;
    bool unknown;
  } cases[] = {
      {"version0_all_ones", 0, 0xFFFFFFFFu, true},
      {"version1_all_ones", 1, UINT64_MAX, true},
      // Durations beside those that are plain numbers.
      {"version0_one_less", 0, 0xFFFFFFFEu, false},
      {"version1_beyond_32_bits", 1, 0x100000005u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltFile file(MovieWithDuration(c.version, c.duration));
    const ToolResult text = RunTool({"info", file.path()});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const Json doc = Parse(RunTool({"info", "--json", file.path()}));
    const Json& t = doc["tracks"][0];
    if (c.unknown) {
      // The media header's line belongs to the track and the movie header's to the file; each has
      // to appear once and name its own header.
      EXPECT_EQ(LinesStartingWith(text.out, "  duration:          unknown (all ones in the media header)").size(), 1u)
          << text.out;
      EXPECT_EQ(LinesStartingWith(text.out, "  duration:          unknown (all ones in the movie header)").size(), 1u)
          << text.out;
      EXPECT_TRUE(t["duration"].IsNull());
      EXPECT_TRUE(t["duration_seconds"].IsNull());
      // With no duration there is nothing to divide the known size by, so the bit rates are null
      // as well.
      EXPECT_TRUE(t["bit_rate"].IsNull());
      EXPECT_TRUE(t["presentation_seconds"].IsNull());
      EXPECT_TRUE(doc["duration_seconds"].IsNull());
      EXPECT_TRUE(doc["bit_rate"].IsNull());
    } else {
      // Adding 1000 and dropping the leading 1 keeps the zeros of the milliseconds: a remainder of
      // 5 becomes "1005" and then "005". For 0xFFFFFFFE the result is 4294967.294.
      const std::string seconds = std::to_string(c.duration / 1000) + "." + std::to_string(c.duration % 1000 + 1000).substr(1);
      EXPECT_EQ(LinesStartingWith(text.out, "  duration:          " + std::to_string(c.duration) + " (" + seconds + " s)")
                    .size(),
                1u)
          << text.out;
      EXPECT_EQ(t["duration"].AsUint(), c.duration);
      EXPECT_DOUBLE_EQ(t["duration_seconds"].AsDouble(), c.duration / 1000.0);
      EXPECT_DOUBLE_EQ(doc["duration_seconds"].AsDouble(), c.duration / 1000.0);
    }
  }
}

// A track whose sample sizes are in "stz2" (8-bit fields).
std::vector<uint8_t> CompactSizesMovie() {
  MovieSpec movie_spec;
  TrackSpec t = Aac(1, AacDescriptor({0x12, 0x10}), {10, 11, 12});
  // The table is written by hand to get "stz2" in place of "stsz". Its sizes repeat the 10, 11 and
  // 12 given to the track above and must stay equal to them.
  t.custom_stbl = [](BoxWriter& w) {
    w.FullBox("stsd", 0, 0, [](BoxWriter& b) {
      b.U32(1);
      nqtest::WriteAudioEntry(b, "mp4a", 2, 16, 44100,
                              [](BoxWriter& e) { nqtest::WriteEsds(e, AacDescriptor({0x12, 0x10})); });
    });
    w.Stts({{3, 1024}}).Stsc({{1, 3, 1}});
    // 24 reserved bits, the field width of 8 bits, the sample count, then one byte for each size.
    w.FullBox("stz2", 0, 0, [](BoxWriter& b) { b.U24(0).U8(8).U32(3).U8(10).U8(11).U8(12); });
    w.Stco({nqtest::Offset(nqtest::kPayload)});
  };
  movie_spec.tracks.push_back(t);
  return nqtest::BuildMovie(movie_spec).bytes;
}

// Whether the player's open (MP4_OPEN_PLAYER) of the file reads its first sample.
bool PlayerOpenReadsFirstSample(const std::string& path) {
  // Asks the library directly, not the tool, so that the test below can tell what to expect of the
  // tool's message. A failed open, a missing track and an unreadable sample all count as false.
  Mp4CoreFile* file = nullptr;
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  if (nqmp4corefile_open_with_options(path.c_str(), &options, &file) != MP4_OK) return false;
  // Track id 1 is the one CompactSizesMovie() builds; the sample index further down starts at 0.
  Mp4CoreTrack* track = nqmp4coretrack_open(file, 1);
  Mp4SampleInfo info{};
  // The null check comes first, so the sample is asked for on an open track only. The answer is
  // kept in a variable because the track and then the file are closed before returning.
  const bool read = track != nullptr && nqmp4coretrack_get_sample_info(track, 0, &info) == MP4_OK;
  if (track != nullptr) nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
  return read;
}

TEST_F(ToolOnBuiltFiles, StrictToolNamesCompactSampleSizes) {
  BuiltFile file(CompactSizesMovie());
  // Every strict command that looks a sample up names "stz2" instead of a bare status; whether it
  // adds that the default open reads them depends on what that open does with the same file.
  const std::string expected = PlayerOpenReadsFirstSample(file.path())
                                   ? "track 1: compact sample sizes (\"stz2\") are read only without --strict"
                                   : "track 1: compact sample sizes (\"stz2\") cannot be read: ";
  const std::string out = file.path() + ".out";
  const std::vector<std::vector<std::string>> commands = {
      {"--strict", "samples", file.path(), "--track", "1"},
      {"--strict", "seek", file.path(), "--track", "1", "--time", "0"},
      {"--strict", "extract", file.path(), "--track", "1", "-o", out}};
  for (const auto& args : commands) {
    // args[0] is "--strict", so args[1] is the command's name.
    SCOPED_TRACE(args[1]);
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  }
  // Removed once after the loop, since extract is the one command that was given this path.
  std::remove(out.c_str());
  const ToolResult info = RunTool({"--strict", "info", file.path()});
  // info looks up no single sample, so it succeeds and gives the reason in place of the size.
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("  size:              unknown (compact sample sizes (\"stz2\")"), std::string::npos)
      << info.out;

  // The same track with "stsz" reads under --strict: the words are for "stz2" only.
  MovieSpec plain;
  // Same descriptor and sizes as in CompactSizesMovie(), so the box that holds the sizes is the
  // difference that counts.
  plain.tracks.push_back(Aac(1, AacDescriptor({0x12, 0x10}), {10, 11, 12}));
  BuiltFile stsz(nqtest::BuildMovie(plain).bytes);
  EXPECT_EQ(RunTool({"--strict", "samples", stsz.path(), "--track", "1"}).exit_code, 0);
}

}  // namespace
