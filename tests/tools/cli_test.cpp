// The nqmp4 command line: exit codes, messages, subcommand results checked against the ffprobe
// tables of the test media, and the extracted streams checked byte for byte against the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/box_writer.h"
#include "support/movie_builder.h"
#include "tool_support.h"

namespace {

using nqtest::ExpectedTrack;
using nqtest::Json;
using nqtest::RunTool;
using nqtest::ToolResult;

// The main test file. Its expected results lie beside it under the same path plus a suffix: ".txt"
// for the sample tables, ".packets" for ffprobe's packet list and ".facts" for the stream facts.
const std::string kChapters = nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_chapters.mp4");

// A file that can't be opened gives an empty vector, not an error, so a missing output shows up as
// a mismatch with the expected bytes.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Loads the tables and picks one track by its ID. gtest's ASSERT macros need a void function, so a
// problem here is recorded as a failure and the caller goes on with an empty track. Check the
// sample count before indexing where that matters.
ExpectedTrack Expected(const std::string& media, uint32_t id) {
  std::vector<ExpectedTrack> tracks;
  std::string error;
  EXPECT_TRUE(nqtest::LoadExpectedTables(media + ".txt", &tracks, &error)) << error;
  for (const ExpectedTrack& t : tracks) {
    if (t.id == id) return t;
  }
  ADD_FAILURE() << "no track " << id << " in " << media << ".txt";
  return ExpectedTrack();
}

// Bad JSON is recorded as a failure with the first 200 characters of the text, and the test goes
// on with whatever the document then holds.
Json ParseOrFail(const std::string& text) {
  Json doc;
  std::string why;
  EXPECT_TRUE(Json::Parse(text, &doc, &why)) << why << "\n" << text.substr(0, 200);
  return doc;
}

// A temporary output path, removed afterwards.
class TempPath {
 public:
  // mkstemp replaces the six X's in place, so the name must be a writable array. The finished path
  // is that unique name plus the suffix, and nothing exists there until the test or the tool
  // writes it. The "Missing" case depends on this.
  explicit TempPath(const char* suffix) {
    char name[] = "/tmp/nqmp4_cli_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    // mkstemp has created a file under the name without the suffix. The destructor removes the
    // suffixed path, so this one has to go now.
    unlink(name);
    path_ = std::string(name) + suffix;
  }
  // The result is ignored because the file may not exist, as when the tool failed before writing
  // its output.
  ~TempPath() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ToolTest : public ::testing::Test {
 protected:
  // gtest doesn't run a test body once SetUp has skipped or failed fatally, so the check belongs
  // here and not in each TEST_F. The parameterized suites don't derive from this fixture and make
  // the check in their own bodies.
  void SetUp() override {
    NQ_REQUIRE_TOOL();
  }
};

// ---- usage and failures -------------------------------------------------------------------------

struct UsageCase {
  // Becomes part of the gtest test name, so it must be unique in the suite and hold just letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// A wrong command line gives exit code 2 with both the message and the usage text on stderr.
// Stdout stays empty, so a caller that pipes the output gets no stray text. A problem with a file
// gives exit code 1 instead, as the tests further down check.
TEST_P(UsageErrors, ExitWithTwoAndExplain) {
  NQ_REQUIRE_TOOL();
  const ToolResult r = RunTool(GetParam().args);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("nqmp4: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage: nqmp4"), std::string::npos) << r.err;
}

// Keep the rest of a command line valid when adding a case, or it may be refused for another
// reason than the one its name gives. For example, 4294967296 is 2^32, one more than a 32-bit
// track ID can hold, and "nan" is text that strtod accepts as a number. The cases that end in
// "--track" or "--mode" leave the option without its value.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(UsageCase{"NoArguments", {}}, UsageCase{"UnknownCommand", {"probe", kChapters}},
                      UsageCase{"UnknownOption", {"info", "--verbose", kChapters}},
                      UsageCase{"NoFile", {"info"}}, UsageCase{"TwoFilesToExtract", {"extract", kChapters, kChapters, "--track", "1", "-o", "x"}},
                      UsageCase{"SamplesWithoutTrack", {"samples", kChapters}},
                      UsageCase{"TrackNotANumberOrType", {"samples", kChapters, "--track", "subtitles"}},
                      UsageCase{"FullOnInfo", {"info", kChapters, "--full"}},
                      UsageCase{"TrackBeyond32Bits", {"samples", kChapters, "--track", "4294967296"}},
                      UsageCase{"TrackMissingValue", {"samples", kChapters, "--track"}},
                      UsageCase{"NegativeCount", {"samples", kChapters, "--track", "1", "--count", "-1"}},
                      UsageCase{"SeekWithoutTime", {"seek", kChapters, "--track", "1"}},
                      UsageCase{"SeekNegativeTime", {"seek", kChapters, "--track", "1", "--time", "-2"}},
                      UsageCase{"SeekTimeNotANumber", {"seek", kChapters, "--track", "1", "--time", "nan"}},
                      UsageCase{"SeekUnknownMode", {"seek", kChapters, "--track", "1", "--time", "1", "--mode", "key"}},
                      UsageCase{"SeekModeMissingValue", {"seek", kChapters, "--track", "1", "--time", "1", "--mode"}},
                      UsageCase{"ModeOnSamples", {"samples", kChapters, "--track", "1", "--mode", "exact"}},
                      UsageCase{"ExtractWithoutOutput", {"extract", kChapters, "--track", "1"}},
                      UsageCase{"TrackOnInfo", {"info", kChapters, "--track", "1"}},
                      UsageCase{"OutputOnSamples", {"samples", kChapters, "--track", "1", "-o", "x"}}),
    [](const ::testing::TestParamInfo<UsageCase>& i) { return i.param.name; });

// Help that was asked for is a success: exit code 0 and text on stdout, unlike the usage text
// after an error, which goes to stderr.
TEST_F(ToolTest, HelpForTheToolAndEverySubcommand) {
  const ToolResult tool = RunTool({"--help"});
  EXPECT_EQ(tool.exit_code, 0);
  for (const char* command : {"info", "samples", "chapters", "seek", "extract"}) {
    // The two leading spaces match the indented list of commands, so a name that directly follows
    // other text doesn't count.
    EXPECT_NE(tool.out.find(std::string("  ") + command), std::string::npos)
        << command << " not in the tool's help";
    const ToolResult r = RunTool({command, "--help"});
    EXPECT_EQ(r.exit_code, 0) << command;
    // With a start position of 0, rfind tries a match at the beginning alone, so this means "the
    // output starts with the usage line".
    EXPECT_EQ(r.out.rfind(std::string("usage: nqmp4 ") + command, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

struct FailureCase {
  const char* name;
  std::vector<uint8_t> bytes;  // written to a temporary file; empty: the path does not exist
  const char* message;         // part of the message expected on stderr
};

// gtest calls this while it registers the tests, before the first one runs. The contents are
// therefore built in memory, and the test body writes them to disk.
std::vector<FailureCase> FailureCases() {
  std::vector<uint8_t> real = ReadBytes(kChapters);
  // The expected message fits only while the movie box of the real file starts before byte 300 and
  // ends after it. The min keeps the end iterator inside the vector if the file is shorter.
  std::vector<uint8_t> cut_moov(real.begin(), real.begin() + std::min<size_t>(real.size(), 300));
  // These six bytes are fewer than the eight of a box header, so not even one box can be read.
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  // A file that keeps "moov" last, cut inside "mdat": between its first and second sample.
  nqtest::MovieSpec last;
  nqtest::TrackSpec track;
  track.sizes = {400, 400, 400};
  last.tracks.push_back(track);
  last.moov_first = false;
  const nqtest::BuiltMovie built = nqtest::BuildMovie(last);
  // The offsets are indexed by track, then by sample. The copy stops where the second sample would
  // start, so "mdat" declares more than is there and the movie box after it is gone.
  std::vector<uint8_t> cut_in_mdat(built.bytes.begin(), built.bytes.begin() + built.sample_offsets[0][1]);
  // Any box running past the end, after an "ftyp", and no "moov".
  const std::vector<uint8_t> cut_in_free = nqtest::BoxWriter()
                                               .Box("ftyp", [](nqtest::BoxWriter& b) { b.Tag("isom").U32(0).Tag("isom"); })
                                               .Box("free", [](nqtest::BoxWriter& b) { b.Zeros(16); },
                                                    nqtest::BoxSize::Declared(4096))
                                               .Take();
  // Text whose first bytes read as a box declaring more than the file holds is still no MP4 file.
  const std::string words = "hello world, this is a text file and nothing else\n";
  // In the last case "ftyp" is an 8-byte header and 12 bytes of payload, 20 in all, and "free" is
  // really 8 + 16 = 24 bytes, so the file ends after 44. In the longer text the first four
  // letters, "hell", read as a big-endian box size of 0x68656C6C, about 1.75 GB.
  return {{"Missing", {}, "no such file"},
          {"NotAnMp4", text, "not an MP4 file (no movie box)"},
          {"TextLongerThanABoxHeader", std::vector<uint8_t>(words.begin(), words.end()), "not an MP4 file (no movie box)"},
          {"MoovCutShort", cut_moov, "the file ends inside the movie box (truncated?)"},
          {"CutInsideMdatBeforeMoov", cut_in_mdat, "truncated before its movie box"},
          // The free box follows the 20 bytes of "ftyp".
          {"BoxPastTheEndWithoutMoov", cut_in_free, "at offset 20 declares 4096 bytes; the file ends after 44"}};
}

class UnreadableFiles : public ::testing::TestWithParam<FailureCase> {};

// Runs the five subcommands on the same broken file, because they must report it alike: exit code
// 1, the path and the reason on one stream, nothing on the other.
TEST_P(UnreadableFiles, EveryCommandExitsWithOneNamingFileAndStatus) {
  NQ_REQUIRE_TOOL();
  const FailureCase& c = GetParam();
  TempPath path(".mp4");
  if (!c.bytes.empty()) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool opens the file.
    std::ofstream(path.path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
  }
  // Passed to "extract" alone. The destructor also clears away a partial output, should one be
  // left.
  TempPath out(".bin");
  const std::vector<std::vector<std::string>> commands = {
      {"info", path.path()},
      {"chapters", "--json", path.path()},
      {"samples", path.path(), "--track", "1"},
      {"seek", path.path(), "--track", "1", "--time", "1"},
      {"extract", path.path(), "--track", "1", "-o", out.path()}};
  for (const auto& args : commands) {
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    // With --json the failure is a document on stdout; otherwise a line on stderr.
    const std::string& said = json ? r.out : r.err;
    EXPECT_NE(said.find(path.path()), std::string::npos) << args[0] << ": " << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << args[0] << ": " << said;
    EXPECT_TRUE((json ? r.err : r.out).empty()) << args[0] << ": " << r.out << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, UnreadableFiles, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

// The command line is well formed and just the file can tell that track 9 doesn't exist, so the
// exit code is 1 and not 2.
TEST_F(ToolTest, UnknownTrackIsAFailureNamingTheTrack) {
  const ToolResult r = RunTool({"samples", kChapters, "--track", "9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no track with ID 9"), std::string::npos) << r.err;
}

// ---- info -------------------------------------------------------------------------------------

TEST_F(ToolTest, InfoListsFileFactsAndEveryTrack) {
  const ToolResult r = RunTool({"info", "--json", kChapters});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json doc = ParseOrFail(r.out);
  EXPECT_EQ(doc["file"].AsString(), kChapters);
  EXPECT_FALSE(doc["nero_brand"].AsBool());
  EXPECT_TRUE(doc["iod_size"].IsNull());
  EXPECT_EQ(doc["chapters"].AsUint(), 3u);
  EXPECT_EQ(doc["video_track_id"].AsUint(), 1u);
  EXPECT_EQ(doc["audio_track_id"].AsUint(), 2u);
  const Json& video = doc["tracks"][0];
  EXPECT_EQ(video["media_type"].AsString(), "video");
  EXPECT_EQ(video["sample_type"].AsString(), "avc1");
  EXPECT_EQ(video["duration"].AsUint(), 25600u);  // 50 frames of 512 at 12800
  // 25600 ticks / 12800 ticks per second = 2 seconds, which is also the divisor in the bit rate
  // check below.
  EXPECT_DOUBLE_EQ(video["duration_seconds"].AsDouble(), 2.0);
  // Mean bit rate: total bytes * 8 / seconds.
  EXPECT_EQ(video["bit_rate"].AsUint(), video["total_size"].AsUint() * 8 / 2);
  const Json& audio = doc["tracks"][1];
  EXPECT_EQ(audio["audio"]["bits_per_sample"].AsUint(), 16u);
  EXPECT_TRUE(audio["all_samples_random_access"].AsBool());
  EXPECT_EQ(audio["es_descriptor"]["audio_specific_config"]["object_type_name"].AsString(), "AAC LC");

  const ToolResult text = RunTool({"info", kChapters});
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("track 1: video, sample entry \"avc1\""), std::string::npos) << text.out;
  // The leading spaces and the final newline are part of the search, so extra text at the end of
  // the line fails the test.
  EXPECT_NE(text.out.find("  coding:            H.264 High (profile 100), level 1.1, 8 bits\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  configuration:     46 bytes, parameter sets 39 bytes, NAL length size 4\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  audio:             44100 Hz, 2 channels, 16 bits per sample\n"), std::string::npos) << text.out;
}

// ---- samples ----------------------------------------------------------------------------------

TEST_F(ToolTest, SamplesFromAndCountSelectRows) {
  const ExpectedTrack want = Expected(kChapters, 1);
  // The row counts below are worked out for 50 samples, so the test stops here if the media file
  // changes.
  ASSERT_EQ(want.samples.size(), 50u);
  // A range past the end is cut short and is no error: from 48 with a count of 10 gives samples 48
  // and 49. Index 50 is one past the last sample and gives an empty list with exit code 0, as does
  // 1000.
  struct Case {
    uint32_t from;
    const char* count;  // nullptr: no --count
    size_t rows;
  } cases[] = {{10, "5", 5}, {48, "10", 2}, {0, "0", 0}, {49, nullptr, 1}, {50, nullptr, 0}, {1000, "3", 0}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "samples", "--json", kChapters, "--track", "1", "--from", std::to_string(c.from)};
    if (c.count) args.insert(args.end(), {"--count", c.count});
    SCOPED_TRACE("from " + std::to_string(c.from) + " count " + (c.count ? c.count : "all"));
    const ToolResult r = RunTool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = ParseOrFail(r.out);
    // This has to be an ASSERT, because the loop below indexes the rows by the expected count.
    ASSERT_EQ(doc["samples"].size(), c.rows);
    EXPECT_EQ(doc["listed"].AsUint(), c.rows);
    for (size_t i = 0; i < c.rows; ++i) {
      const Json& row = doc["samples"][i];
      const auto& w = want.samples[c.from + i];
      // A row carries its index within the track, not within the listing: from 10, the first row
      // says 10.
      EXPECT_EQ(row["index"].AsUint(), c.from + i);
      EXPECT_EQ(row["dts"].AsUint(), w.dts);
      EXPECT_EQ(row["cts"].AsUint(), w.cts);
      EXPECT_EQ(row["pos"].AsUint(), w.pos);
      EXPECT_EQ(row["sync"].AsBool(), w.sync);
    }
  }
}

TEST_F(ToolTest, SamplesTextHasOneRowPerSample) {
  const ToolResult r = RunTool({"samples", kChapters, "--track", "1", "--count", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Header, column titles, three rows; the first row is the key frame at the start of "mdat".
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
  const nqtest::ExpectedSample first = Expected(kChapters, 1).samples[0];
  // The first row's columns: index, dts, cts, pts, dts_time, pts_time, duration_time, size, pos,
  // sync, discard. The presentation time from ffprobe's packets (edit list applied): the first
  // packet of the video stream, which begins the file's packet list.
  std::ifstream packets(kChapters + ".packets");
  std::string line;
  std::getline(packets, line);  // "stream track_id=1 ..."
  // The second getline overwrites the stream line with the first packet, whose leading number is
  // the presentation time. It is read as a signed value because an edit list can move it below
  // zero.
  std::getline(packets, line);
  long long ffprobe_pts = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "%lld", &ffprobe_pts), 1) << line;
  std::istringstream out(r.out);
  std::getline(out, line);
  std::getline(out, line);
  // The third read leaves the first sample row in the variable, after the header and the column
  // titles.
  std::getline(out, line);
  std::istringstream row(line);
  // The columns are kept as strings so that the printed form is compared, not just the value.
  // Reading all eleven also fails the test if a column is missing.
  std::string index, dts, cts, pts, dts_time, pts_time, duration_time, size, pos, sync, discard;
  ASSERT_TRUE(row >> index >> dts >> cts >> pts >> dts_time >> pts_time >> duration_time >> size >> pos >> sync >>
              discard)
      << line;
  EXPECT_EQ(index, "0");
  EXPECT_EQ(dts, std::to_string(first.dts));
  EXPECT_EQ(cts, std::to_string(first.cts));
  EXPECT_EQ(pts, std::to_string(ffprobe_pts));
  EXPECT_EQ(size, std::to_string(first.size));
  EXPECT_EQ(pos, std::to_string(first.pos));
  EXPECT_EQ(sync, "K");
  EXPECT_EQ(discard, "-");
  // 25 frames per second in a 12800 time scale.
  EXPECT_EQ(duration_time, "0.040000");
}

// ---- chapters -----------------------------------------------------------------------------------

TEST_F(ToolTest, ChaptersTextShowsClockTimesAndTitles) {
  const ToolResult r = RunTool({"chapters", kChapters});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The ends as ffprobe gives them: the next start, and the movie's end for the last.
  EXPECT_EQ(r.out,
            "  0  0:00:00.000 - 0:00:00.666  Opening\n  1  0:00:00.666 - 0:00:01.333  Middle part\n"
            "  2  0:00:01.333 - 0:00:02.000  The end\n");
  // A file without chapters is a success with a count of zero, not a failure.
  const ToolResult none = RunTool({"chapters", "--json", nqtest::MediaPath(nqtest::MediaDir::kTestData, "ac3.mp4")});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(ParseOrFail(none.out)["count"].AsUint(), 0u);
}

// ---- seek ---------------------------------------------------------------------------------------

TEST_F(ToolTest, SeekReachesTheNearestRandomAccessPoint) {
  // The expected point from the ffprobe table: the sync sample whose composition time is nearest the
  // target, the earlier one on a tie.
  const ExpectedTrack want = Expected(kChapters, 1);
  // The media lasts 2 seconds, so 30.0 is far past the end and must land on the last sync sample.
  for (double seconds : {0.0, 0.4, 0.9, 1.1, 1.6, 1.99, 30.0}) {
    SCOPED_TRACE(seconds);
    // Adding 0.5 rounds to the nearest tick, so a product just below a whole number isn't cut down
    // by one. For example, 0.4 s * 12800 = 5120.
    const uint64_t target = static_cast<uint64_t>(seconds * want.timescale + 0.5);
    size_t best = SIZE_MAX;
    uint64_t best_distance = UINT64_MAX;
    for (size_t i = 0; i < want.samples.size(); ++i) {
      if (!want.samples[i].sync) continue;
      const uint64_t cts = want.samples[i].cts;
      // The values are unsigned, so the smaller is taken from the larger. A plain difference would
      // wrap round to a huge distance.
      const uint64_t d = cts > target ? cts - target : target - cts;
      // The strict comparison keeps the earlier sample when two are equally near.
      if (d < best_distance) {
        best_distance = d;
        best = i;
      }
    }
    ASSERT_NE(best, SIZE_MAX);
    char time[32];
    std::snprintf(time, sizeof time, "%g", seconds);
    const ToolResult r = RunTool({"seek", "--json", kChapters, "--track", "1", "--time", time});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = ParseOrFail(r.out);
    const Json& reached = doc["reached"];
    // The tool reports the time as asked for, not moved into the track: 30 s comes back as 384000
    // ticks although the track has 25600.
    EXPECT_EQ(doc["requested"].AsUint(), target);
    EXPECT_EQ(reached["index"].AsUint(), best);
    EXPECT_EQ(reached["cts"].AsUint(), want.samples[best].cts);
    EXPECT_EQ(doc["actual_cts"].AsUint(), want.samples[best].cts);
    EXPECT_EQ(reached["dts"].AsUint(), want.samples[best].dts);
    EXPECT_EQ(reached["pos"].AsUint(), want.samples[best].pos);
    EXPECT_EQ(reached["size"].AsUint(), want.samples[best].size);
    EXPECT_TRUE(reached["sync"].AsBool());
  }
}

// ---- extract ------------------------------------------------------------------------------------

std::vector<uint8_t> Slice(const std::vector<uint8_t>& file, const nqtest::ExpectedSample& s) {
  // The table's positions are offsets from the start of the file. The check comes before the
  // iterators are formed, since one beyond the end would be undefined behaviour.
  if (s.pos + s.size > file.size()) {
    ADD_FAILURE() << "sample beyond the file";
    return {};
  }
  return std::vector<uint8_t>(file.begin() + s.pos, file.begin() + s.pos + s.size);
}

// Builds the expected stream from ffprobe's data and the raw file, without the tool, then compares
// it with the tool's output byte for byte.
TEST_F(ToolTest, ExtractH264WritesParameterSetsThenStartCodedNalUnits) {
  const std::vector<uint8_t> file = ReadBytes(kChapters);
  const ExpectedTrack want = Expected(kChapters, 1);
  // Parameter sets from ffprobe's avcC bytes.
  auto facts = nqtest::ReadFacts(kChapters + ".facts");
  std::vector<uint8_t> avcc;
  const std::string hex = facts["1.extradata"];
  // Two hex digits make one byte. Writing the bound as i + 1 < size also handles an empty string,
  // where size - 1 would wrap round.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    avcc.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  std::vector<uint8_t> expected;
  const uint8_t start[4] = {0, 0, 0, 1};
  ASSERT_GT(avcc.size(), 8u);
  // An avcC record has five fixed bytes, then the count of sequence parameter sets, those sets,
  // the count of picture parameter sets and those sets.
  size_t p = 5;
  for (int kind = 0; kind < 2; ++kind) {
    // The first count fills just the low five bits of its byte, the others being reserved, while
    // the second uses the whole byte. For example, 0xE1 means one sequence parameter set.
    const size_t n = kind == 0 ? (avcc[p] & 0x1F) : avcc[p];
    ++p;
    for (size_t i = 0; i < n; ++i) {
      // Every set has a 16-bit big-endian length in front. With p = 6 and a length of 23, bytes 8
      // to 30 are copied and p moves to 31, the next count or length.
      const size_t len = (avcc[p] << 8) | avcc[p + 1];
      expected.insert(expected.end(), start, start + 4);
      expected.insert(expected.end(), avcc.begin() + p + 2, avcc.begin() + p + 2 + len);
      p += 2 + len;
    }
  }
  // Then every sample with its 4-byte lengths replaced.
  size_t nal_units = 0;
  for (const auto& s : want.samples) {
    const std::vector<uint8_t> bytes = Slice(file, s);
    for (size_t q = 0; q + 4 <= bytes.size();) {
      // The top byte is widened first, because shifting a promoted int left by 24 could reach its
      // sign bit. For example, 00 00 01 2C is 300, and the next unit starts 304 bytes further on.
      const size_t len = (size_t(bytes[q]) << 24) | (bytes[q + 1] << 16) | (bytes[q + 2] << 8) | bytes[q + 3];
      // A wrong length would take the copy past the end of the sample, so the test stops here.
      ASSERT_LE(q + 4 + len, bytes.size());
      expected.insert(expected.end(), start, start + 4);
      expected.insert(expected.end(), bytes.begin() + q + 4, bytes.begin() + q + 4 + len);
      q += 4 + len;
      ++nal_units;
    }
  }
  // Makes sure the media has samples with several units. With one unit in each, a tool that
  // replaced just the first length would still pass.
  ASSERT_GT(nal_units, want.samples.size());  // SEI and slices: more units than samples

  TempPath out(".h264");
  const ToolResult r = RunTool({"extract", "--json", kChapters, "--track", "1", "-o", out.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << "no progress bar when stderr is not a terminal: " << r.err;
  const Json doc = ParseOrFail(r.out);
  EXPECT_EQ(doc["format"].AsString(), "h264-annexb");
  EXPECT_TRUE(doc["complete"].AsBool());
  EXPECT_EQ(doc["output_bytes"].AsUint(), expected.size());
  // Comparing inside EXPECT_TRUE keeps gtest from printing both byte vectors when they differ.
  EXPECT_TRUE(ReadBytes(out.path()) == expected) << "extracted stream differs";

  // The same bytes through stdout.
  const ToolResult piped = RunTool({"extract", kChapters, "--track", "1", "-o", "-"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  // Stdout must hold the stream and nothing else, since one line of report text mixed into it
  // would break the equality.
  EXPECT_TRUE(std::vector<uint8_t>(piped.out.begin(), piped.out.end()) == expected);
}

// Walks the output frame by frame, using the length in each ADTS header to find the next, and
// compares each payload with the sample bytes in the source file.
TEST_F(ToolTest, ExtractAacWritesOneAdtsFramePerSample) {
  for (const std::string& media : {kChapters, nqtest::MediaPath(nqtest::MediaDir::kTestData, "aac_wave.mov")}) {
    SCOPED_TRACE(media);
    const std::vector<uint8_t> file = ReadBytes(media);
    const ExpectedTrack want = Expected(media, 2);
    TempPath out(".aac");
    const ToolResult r = RunTool({"extract", media, "--track", "2", "-o", out.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> adts = ReadBytes(out.path());
    size_t q = 0;
    for (size_t i = 0; i < want.samples.size(); ++i) {
      // An ADTS header without a CRC is 7 bytes, and all of them must be there before h is read.
      ASSERT_LE(q + 7, adts.size()) << "frame " << i;
      const uint8_t* h = &adts[q];
      // Sync word, MPEG-4, no CRC; AAC LC (profile 1), 44100 Hz (index 4), two channels.
      ASSERT_EQ(h[0], 0xFF) << "frame " << i;
      ASSERT_EQ(h[1], 0xF1);
      EXPECT_EQ(h[2] >> 6, 1);
      EXPECT_EQ((h[2] >> 2) & 0xF, 4);
      // The channel field is split over two bytes: its high bit is the lowest bit of h[2], its low
      // two bits are the top of h[3].
      EXPECT_EQ(((h[2] & 1) << 2) | (h[3] >> 6), 2);
      // The 13-bit frame length is spread over three bytes and counts the header too. A 200-byte
      // sample gives 207: h[4] holds 207 >> 3 = 25, the top three bits of h[5] hold 7, and 25 * 8
      // + 7 = 207.
      const size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
      ASSERT_EQ(length, want.samples[i].size + 7u) << "frame " << i;
      const std::vector<uint8_t> payload(adts.begin() + q + 7, adts.begin() + q + length);
      EXPECT_TRUE(payload == Slice(file, want.samples[i])) << "frame " << i;
      q += length;
    }
    // No bytes may follow the last frame.
    EXPECT_EQ(q, adts.size());
  }
}

TEST_F(ToolTest, ExtractOtherCodecsWritesTheSamplesAsTheyAre) {
  const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, "ac3.mp4");
  const std::vector<uint8_t> file = ReadBytes(media);
  std::vector<uint8_t> expected;
  // The loop binds to a member of the returned temporary, which keeps the whole track alive until
  // the loop ends. Going through a function that returns a reference would not.
  for (const auto& s : Expected(media, 1).samples) {
    const auto bytes = Slice(file, s);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  TempPath out(".ac3");
  const ToolResult r = RunTool({"extract", "--json", media, "--track", "1", "-o", out.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ParseOrFail(r.out)["format"].AsString(), "raw");
  EXPECT_TRUE(ReadBytes(out.path()) == expected);
}

// The directory doesn't exist, so the output can't be created. The message must name the output
// path, not the input file, which is readable.
TEST_F(ToolTest, ExtractToAnUnwritablePathFails) {
  const ToolResult r = RunTool({"extract", kChapters, "--track", "1", "-o", "/nonexistent-dir/out.h264"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("/nonexistent-dir/out.h264"), std::string::npos) << r.err;
}

}  // namespace
