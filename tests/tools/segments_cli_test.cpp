// info, samples and extract --segments: an init segment and media segments pushed through the
// stream interface give what the same files concatenated give when read as one file.
#ifdef NQMP4_TOOL_PATH

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/memory_source.h"
#include "tool_support.h"

namespace {

using nqtest::Json;
using nqtest::MediaDir;
using nqtest::MediaPath;
using nqtest::RunTool;
using nqtest::ToolResult;

// Holds a path for one scratch file and deletes whatever is there when the object goes out of
// scope. Nothing exists at the path until a test or the tool writes it, so a test must keep the
// object alive for as long as it reads the file.
class TempPath {
 public:
  // mkstemp needs its X's at the very end of the template, so the suffix can only be added
  // afterwards. The file it creates serves just to obtain a unique name; it is closed and unlinked
  // because the tests use the suffixed path.
  explicit TempPath(const char* suffix) {
    char name[] = "/tmp/nqmp4_seg_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    unlink(name);
    path_ = std::string(name) + suffix;
  }
  // The result is ignored because a run that failed before writing leaves nothing to delete.
  ~TempPath() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Uses EXPECT because gtest's fatal assertions need a function returning void. After a parse
// failure the test is marked failed but goes on with doc as the parser left it, and the message
// quotes at most the first 300 characters of the output.
Json Parse(const std::string& text) {
  Json doc;
  std::string why;
  EXPECT_TRUE(Json::Parse(text, &doc, &why)) << why << "\n" << text.substr(0, 300);
  return doc;
}

std::vector<uint8_t> ReadAll(const std::string& path) { return nqtest::ReadFileBytes(path); }

// A presentation as its files, init segment first, and the tracks to take from it.
struct Presentation {
  const char* name;
  // Order matters: the paths are pushed and concatenated in this order, and the tests take file k,
  // counted from 0, as segment k - 1.
  std::vector<std::string> files;  // under tests/data
  // Must list the id of every track in the files, since the info test compares this count with
  // what the tool reports.
  std::vector<uint32_t> tracks;
};

// The order of the entries counts: one test takes the first entry and the info test takes index 2
// for its check of two tracks, so new entries belong at the end.
std::vector<Presentation> Presentations() {
  return {
      {"dash_0",
       {"stream/dash/init-0.mp4", "stream/dash/seg-0-1.m4s", "stream/dash/seg-0-2.m4s", "stream/dash/seg-0-3.m4s",
        "stream/dash/seg-0-4.m4s"},
       {1}},
      {"dash_1",
       {"stream/dash/init-1.mp4", "stream/dash/seg-1-1.m4s", "stream/dash/seg-1-2.m4s", "stream/dash/seg-1-3.m4s",
        "stream/dash/seg-1-4.m4s"},
       {1}},
      // Video and audio in each segment: H.264 to Annex B and AAC to ADTS.
      {"hls",
       {"stream/hls/init.mp4", "stream/hls/seg0.m4s", "stream/hls/seg1.m4s", "stream/hls/seg2.m4s",
        "stream/hls/seg3.m4s"},
       {1, 2}},
  };
}

class SegmentsTest : public ::testing::Test {
 protected:
  void SetUp() override { NQ_REQUIRE_TOOL(); }

  // The files as paths, and their concatenation written to `joined`; `starts` gets where each
  // file begins in it.
  static std::vector<std::string> Join(const Presentation& p, const std::string& joined,
                                       std::vector<uint64_t>* starts) {
    std::vector<std::string> paths;
    // The stream is closed when Join returns, so the whole concatenation is on disk before the
    // tool is started on it.
    std::ofstream out(joined, std::ios::binary);
    uint64_t at = 0;
    for (const std::string& f : p.files) {
      paths.push_back(MediaPath(MediaDir::kTestData, f));
      const std::vector<uint8_t> bytes = ReadAll(paths.back());
      // An unreadable file marks the test failed here but does not stop the join, which goes on
      // without its bytes.
      EXPECT_FALSE(bytes.empty()) << paths.back();
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Recorded before the size is added, so files of 800 and 5000 bytes give starts of 0 and
      // 800.
      if (starts != nullptr) starts->push_back(at);
      at += bytes.size();
    }
    return paths;
  }

  // Puts the file list between the command words and the options that follow it; head is taken by
  // value, so the copy can be extended and returned.
  static std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& files,
                                       const std::vector<std::string>& tail) {
    head.insert(head.end(), files.begin(), files.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
};

TEST_F(SegmentsTest, ExtractEqualsExtractOfTheConcatenation) {
  for (const Presentation& p : Presentations()) {
    // Declared inside the loop so that each concatenation is deleted before the next presentation
    // is joined.
    TempPath joined(".mp4");
    const std::vector<std::string> files = Join(p, joined.path(), nullptr);
    for (uint32_t track : p.tracks) {
      SCOPED_TRACE(std::string(p.name) + " track " + std::to_string(track));
      // Both outputs get the same suffix, so the file name cannot account for a difference between
      // the two runs.
      TempPath from_segments(".es"), from_file(".es");
      const std::string id = std::to_string(track);
      const ToolResult seg = RunTool(With({"--json", "extract", "--segments"}, files,
                                          {"--track", id, "-o", from_segments.path()}));
      ASSERT_EQ(seg.exit_code, 0) << seg.err;
      const ToolResult whole = RunTool({"--json", "extract", joined.path(), "--track", id, "-o", from_file.path()});
      ASSERT_EQ(whole.exit_code, 0) << whole.err;
      const std::vector<uint8_t> a = ReadAll(from_segments.path()), b = ReadAll(from_file.path());
      // Without this, two empty outputs would compare equal and the test would pass having shown
      // nothing.
      ASSERT_FALSE(b.empty());
      // Compared as a bool so that a mismatch reports the two sizes rather than the contents of
      // the vectors.
      EXPECT_TRUE(a == b) << a.size() << " bytes against " << b.size();
      const Json sj = Parse(seg.out), fj = Parse(whole.out);
      EXPECT_EQ(sj["format"].AsString(), fj["format"].AsString());
      // The two forms of extract name the count differently: "samples" with --segments,
      // "sample_count" without.
      EXPECT_EQ(sj["samples"].AsUint(), fj["sample_count"].AsUint());
      EXPECT_TRUE(sj["complete"].AsBool());
    }
  }
}

// A progressive file (its "moov" first) larger than one piece of input goes through too.
TEST_F(SegmentsTest, ExtractOfAProgressiveFileInManyPiecesEqualsItsExtract) {
  const std::string media = MediaPath(MediaDir::kShared, "sample_eac3.mp4");
  if (!nqtest::FileExists(media)) GTEST_SKIP() << "shared media absent: " << media;
  // Requires more than 3 * 65536 = 196608 bytes, because a small file could pass through in one
  // piece and leave the splitting untested.
  ASSERT_GT(ReadAll(media).size(), size_t{3} << 16);
  TempPath a(".raw"), b(".raw");
  // The single file stands for both the init segment and the media, so no other path follows
  // --segments.
  const ToolResult seg = RunTool({"extract", "--segments", media, "--track", "1", "-o", a.path()});
  ASSERT_EQ(seg.exit_code, 0) << seg.err;
  const ToolResult whole = RunTool({"extract", media, "--track", "1", "-o", b.path()});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const std::vector<uint8_t> x = ReadAll(a.path()), y = ReadAll(b.path());
  ASSERT_FALSE(y.empty());
  EXPECT_TRUE(x == y) << x.size() << " bytes against " << y.size();
}

TEST_F(SegmentsTest, SamplesEqualThoseOfTheConcatenationWithTheirSegment) {
  for (const Presentation& p : Presentations()) {
    TempPath joined(".mp4");
    std::vector<uint64_t> starts;
    const std::vector<std::string> files = Join(p, joined.path(), &starts);
    for (uint32_t track : p.tracks) {
      SCOPED_TRACE(std::string(p.name) + " track " + std::to_string(track));
      const std::string id = std::to_string(track);
      const ToolResult seg = RunTool(With({"--json", "samples", "--segments"}, files, {"--track", id}));
      ASSERT_EQ(seg.exit_code, 0) << seg.err;
      const ToolResult whole = RunTool({"--json", "samples", joined.path(), "--track", id});
      ASSERT_EQ(whole.exit_code, 0) << whole.err;
      const Json sj = Parse(seg.out), fj = Parse(whole.out);
      EXPECT_EQ(sj["timescale"].AsUint(), fj["timescale"].AsUint());
      EXPECT_EQ(sj["sample_count"].AsUint(), fj["sample_count"].AsUint());
      // Pushed input has no offsets into one file to report: the flag is false, each sample lacks
      // "pos", and "segment" is given instead.
      EXPECT_FALSE(sj["positions"].AsBool());
      const Json& s = sj["samples"];
      const Json& f = fj["samples"];
      // Must be fatal, since the loop below indexes both arrays by the same i.
      ASSERT_EQ(s.size(), f.size());
      ASSERT_GT(f.size(), 0u);
      for (size_t i = 0; i < f.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(s[i]["index"].AsUint(), f[i]["index"].AsUint());
        EXPECT_EQ(s[i]["dts"].AsUint(), f[i]["dts"].AsUint());
        EXPECT_EQ(s[i]["cts"].AsUint(), f[i]["cts"].AsUint());
        // Read as a double because presentation times are signed once an edit list is applied,
        // unlike dts and cts.
        EXPECT_EQ(s[i]["pts"].AsDouble(), f[i]["pts"].AsDouble());
        EXPECT_EQ(s[i]["duration"].AsUint(), f[i]["duration"].AsUint());
        EXPECT_EQ(s[i]["size"].AsUint(), f[i]["size"].AsUint());
        EXPECT_EQ(s[i]["sync"].AsBool(), f[i]["sync"].AsBool());
        EXPECT_EQ(s[i]["discard"].AsBool(), f[i]["discard"].AsBool());
        EXPECT_FALSE(s[i].Has("pos"));
        // One media segment per file after the init: the sample's bytes lie in the file of its
        // segment.
        const uint64_t pos = f[i]["pos"].AsUint();
        // Finds the last file that starts at or before pos. With starts 0, 800 and 5800, a pos of
        // 900 passes 800 and stops before 5800, giving k = 1 and so segment 0.
        size_t k = 0;
        while (k + 1 < starts.size() && starts[k + 1] <= pos) ++k;
        // k = 0 would place the sample in the init file, and k - 1 would then wrap around to a
        // huge value.
        ASSERT_GE(k, 1u);
        EXPECT_EQ(s[i]["segment"].AsUint(), k - 1);
      }
    }
  }
}

TEST_F(SegmentsTest, SamplesFromAndCountPickTheSameRows) {
  const Presentation p = Presentations().front();
  TempPath joined(".mp4");
  const std::vector<std::string> files = Join(p, joined.path(), nullptr);
  // Picks the track by the word video here and by id 1 in the other run, so equal rows also show
  // that both ways reach the same track.
  const ToolResult seg = RunTool(With({"--json", "samples", "--segments"}, files,
                                      {"--track", "video", "--from", "30", "--count", "40"}));
  ASSERT_EQ(seg.exit_code, 0) << seg.err;
  const ToolResult whole = RunTool({"--json", "samples", joined.path(), "--track", "1", "--from", "30", "--count", "40"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const Json s = Parse(seg.out)["samples"], f = Parse(whole.out)["samples"];
  // Both runs must fill the whole count; two equally short lists would not show that --count was
  // obeyed.
  ASSERT_EQ(s.size(), 40u);
  ASSERT_EQ(f.size(), 40u);
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(s[i]["index"].AsUint(), f[i]["index"].AsUint());
    EXPECT_EQ(s[i]["dts"].AsUint(), f[i]["dts"].AsUint());
  }
}

TEST_F(SegmentsTest, InfoListsTheTracksOfTheConcatenation) {
  for (const Presentation& p : Presentations()) {
    SCOPED_TRACE(p.name);
    TempPath joined(".mp4");
    const std::vector<std::string> files = Join(p, joined.path(), nullptr);
    const ToolResult seg = RunTool(With({"--json", "info", "--segments"}, files, {}));
    ASSERT_EQ(seg.exit_code, 0) << seg.err;
    const ToolResult whole = RunTool({"--json", "info", joined.path()});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const Json sj = Parse(seg.out), fj = Parse(whole.out);
    // The init segment is not counted as a segment but does appear in "files": five paths give 4
    // segments and 5 files.
    EXPECT_EQ(sj["segments"].AsUint(), files.size() - 1);
    EXPECT_EQ(sj["files"].size(), files.size());
    const Json& st = sj["tracks"];
    const Json& ft = fj["tracks"];
    ASSERT_EQ(st.size(), ft.size());
    ASSERT_EQ(st.size(), p.tracks.size());
    for (size_t i = 0; i < ft.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i));
      EXPECT_EQ(st[i]["id"].AsUint(), ft[i]["id"].AsUint());
      EXPECT_EQ(st[i]["media_type"].AsString(), ft[i]["media_type"].AsString());
      EXPECT_EQ(st[i]["timescale"].AsUint(), ft[i]["timescale"].AsUint());
      EXPECT_EQ(st[i]["samples"].AsUint(), ft[i]["samples"].AsUint());
      EXPECT_EQ(st[i]["total_size"].AsUint(), ft[i]["total_size"].AsUint());
      for (const char* key : {"entry_type", "codecs", "description"}) {
        EXPECT_EQ(st[i]["codec"][key].AsString(), ft[i]["codec"][key].AsString()) << key;
      }
      for (const char* key : {"width", "height", "sample_rate", "channels", "config_size", "annexb_size",
                              "nal_length_size", "profile", "level"}) {
        EXPECT_EQ(st[i]["codec"][key].AsUint(), ft[i]["codec"][key].AsUint()) << key;
      }
    }
  }
  // The text block names each track with its codecs string.
  const std::vector<std::string> files = Join(Presentations()[2], "/dev/null", nullptr);
  // Joining into /dev/null discards the bytes, as only the paths are wanted here. Index 2 is the
  // presentation with both video and audio, which the checks on track 2 and its codecs string rely
  // on.
  const ToolResult text = RunTool(With({"info", "--segments"}, files, {}));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("track 1: video"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("track 2: audio"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("mp4a.40.2"), std::string::npos) << text.out;
}

// Each case pairs --segments with a command, option, output or input it does not accept, or gives
// it no files. The refusal must be exit code 2 with the usage text on stderr and nothing on
// stdout, as opposed to 1 for input that fails while being read.
TEST_F(SegmentsTest, UsageErrorsExitWithTwo) {
  const std::string init = MediaPath(MediaDir::kTestData, "stream/dash/init-0.mp4");
  const std::string seg = MediaPath(MediaDir::kTestData, "stream/dash/seg-0-1.m4s");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no_files", {"info", "--segments"}},
      {"chapters", {"chapters", "--segments", init, seg}},
      {"seek", {"seek", "--segments", init, seg, "--track", "1", "--time", "1"}},
      {"boxes", {"boxes", "--segments", init, seg}},
      {"key", {"extract", "--segments", init, seg, "--track", "1", "-o", "x.h264", "--key",
               "00112233445566778899aabbccddeeff"}},
      {"srt", {"extract", "--segments", init, seg, "--track", "1", "-o", "x.srt"}},
      {"address", {"info", "--segments", "http://127.0.0.1:1/init.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("usage: nqmp4"), std::string::npos) << r.err;
  }
}

TEST_F(SegmentsTest, MediaBeforeTheInitSegmentFailsNamingTheFile) {
  const std::string init = MediaPath(MediaDir::kTestData, "stream/dash/init-0.mp4");
  const std::string seg = MediaPath(MediaDir::kTestData, "stream/dash/seg-0-1.m4s");
  // The paths are pushed in command line order, so the media segment arrives before any "moov" has
  // described its tracks.
  const ToolResult r = RunTool({"info", "--segments", seg, init});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(seg), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("moov"), std::string::npos) << r.err;
  // A segment cut short: the samples before the cut come, then the failure.
  const std::vector<uint8_t> bytes = ReadAll(seg);
  TempPath cut(".m4s");
  {
    std::ofstream out(cut.path(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 100));
  }
  const ToolResult s = RunTool({"--json", "samples", "--segments", init, cut.path(), "--track", "1"});
  EXPECT_EQ(s.exit_code, 1);
  // Even on failure stdout must hold a whole JSON document, with the failure recorded under
  // "error", while stderr names the file that was cut.
  const Json j = Parse(s.out);
  EXPECT_TRUE(j.Has("error")) << s.out;
  EXPECT_NE(s.err.find(cut.path()), std::string::npos) << s.err;
}

}  // namespace

#endif  // NQMP4_TOOL_PATH
