// extract of text tracks: SRT equal to ffmpeg's for "tx3g" files (ffmpeg run here, skipped
// without it), WebVTT with the cues ffmpeg's WebVTT has, "wvtt" samples built after their
// definition written back as the WebVTT file they came from, and the millisecond rounding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subtitles.h"
#include "support/box_writer.h"
#include "support/movie_builder.h"
#include "tool_support.h"

namespace {

using nqtest::BoxWriter;
using nqtest::Json;
using nqtest::RunTool;
using nqtest::ToolResult;

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
// caller comparing two outputs must first check that one of them is not empty, or two missing
// files would count as equal.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reserves a unique name for an output file. mkstemp creates only the name without the suffix; the
// suffixed path is left for the tool or ffmpeg to create. The suffix matters because the tests
// choose the output form through it: ".srt", ".vtt" or, for TTML documents as stored, ".ttml".
class TempName {
 public:
  explicit TempName(const char* suffix) {
    char name[] = "/tmp/nqmp4_text_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    base_ = name;
    path_ = base_ + suffix;
  }
  // Both names go: the empty file that holds the reservation and the suffixed one. The second may
  // not exist, as when extract refused to write it, and remove then merely fails.
  ~TempName() {
    std::remove(path_.c_str());
    std::remove(base_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string base_, path_;
};

class BuiltFile {
 public:
  explicit BuiltFile(const std::vector<uint8_t>& bytes) : name_(".mp4") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any test hands the path to the tool.
    std::ofstream(name_.path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  }
  const std::string& path() const { return name_.path(); }

 private:
  TempName name_;
};

// The ID of the file's first track whose sample entry is `entry`; 0 when none.
uint32_t TrackWithEntry(const std::string& file, const std::string& entry) {
  Json doc;
  std::string why;
  const ToolResult r = RunTool({"info", "--json", file});
  // The exit code is not looked at: a run that fails without printing JSON ends here, and callers
  // see it as the same 0 they get for a file without such a track.
  if (!Json::Parse(r.out, &doc, &why)) return 0;
  for (size_t i = 0; i < doc["tracks"].size(); ++i) {
    if (doc["tracks"][i]["codec"]["entry_type"].AsString() == entry) {
      return static_cast<uint32_t>(doc["tracks"][i]["id"].AsUint());
    }
  }
  return 0;
}

class TextExtract : public ::testing::Test {
 protected:
  // Placed in SetUp so that the check comes before the body of every test in this fixture.
  void SetUp() override { NQ_REQUIRE_TOOL(); }
};

TEST_F(TextExtract, SrtOfTx3gEqualsFfmpegsByteForByte) {
  if (!nqtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not on PATH";
  for (const char* name : {"mov_text.mp4", "text_cues.mp4"}) {
    SCOPED_TRACE(name);
    const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, name);
    ASSERT_TRUE(nqtest::FileExists(media));
    const uint32_t id = TrackWithEntry(media, "tx3g");
    ASSERT_NE(id, 0u);
    TempName ours(".srt"), theirs(".srt");
    const ToolResult r = RunTool({"extract", "--json", media, "--track", std::to_string(id), "-o", ours.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json doc;
    std::string why;
    ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
    EXPECT_EQ(doc["format"].AsString(), "srt");
    EXPECT_TRUE(doc["complete"].AsBool());
    // "0:s:0" is the first subtitle stream, while ours is the first track with a "tx3g" entry. The
    // comparison therefore needs media files in which these two are the same track.
    const ToolResult ff = nqtest::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", media, "-map", "0:s:0", "-f", "srt", theirs.path()});
    ASSERT_EQ(ff.exit_code, 0) << ff.err;
    const std::string expected = ReadText(theirs.path());
    // Without this check, two empty files would pass the comparison below.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadText(ours.path()), expected);
  }
}

// timing is normalized text: start and end in milliseconds, then any settings with the space
// before them. Cues thus compare equal whether a writer puts "00:01.500" or "00:00:01.500".
struct VttCue {
  std::string id, timing, text;
  bool operator==(const VttCue& o) const { return id == o.id && timing == o.timing && text == o.text; }
};

// A timestamp in milliseconds, with or without hours.
long long VttTime(const std::string& t) {
  // The form with hours is tried first. For "00:01.500" it stops at the dot after two fields, and
  // the second form gives 1500; "01:02:03.456" gives 3723456. The last field is read as a whole
  // number, so it has to have three digits to mean milliseconds. Text in neither form gives -1.
  int h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(t.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) == 4) return ((h * 60LL + m) * 60 + s) * 1000 + ms;
  if (std::sscanf(t.c_str(), "%d:%d.%d", &m, &s, &ms) == 3) return (m * 60LL + s) * 1000 + ms;
  return -1;
}

// The cues of a WebVTT file: id, "start end" in milliseconds, text with the character references
// of & < > resolved.
std::vector<VttCue> ParseVtt(const std::string& text, std::string* header) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  // Blank lines are kept, because they are what ends a cue further down.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<VttCue> cues;
  if (!lines.empty()) *header = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t arrow = lines[i].find(" --> ");
    // Lines are skipped until one with an arrow, so a cue is recognized by its timing line and the
    // id is picked up by looking back one line.
    if (arrow == std::string::npos) continue;
    VttCue c;
    if (i >= 2 && !lines[i - 1].empty()) c.id = lines[i - 1];
    const std::string rest = lines[i].substr(arrow + 5);
    // "00:00:01.000 --> 00:00:03.000 line:0" becomes "1000 3000 line:0". Without settings there is
    // no space in rest, and substr up to npos takes all of it as the end time.
    c.timing = std::to_string(VttTime(lines[i].substr(0, arrow))) + " " +
               std::to_string(VttTime(rest.substr(0, rest.find(' ')))) +
               (rest.find(' ') != std::string::npos ? rest.substr(rest.find(' ')) : "");
    // Takes the text up to the blank line and leaves i on it, so the outer loop goes on behind the
    // cue and an arrow within the text is not taken for a timing line.
    for (++i; i < lines.size() && !lines[i].empty(); ++i) c.text += (c.text.empty() ? "" : "\n") + lines[i];
    // "&amp;" has to come last: "&amp;lt;" stands for the text "&lt;", and resolving the ampersand
    // first would turn it into "<". Each replacement shortens the text, so the inner search ends.
    for (const auto& ref : {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (size_t p; (p = c.text.find(ref.first)) != std::string::npos;) c.text.replace(p, std::strlen(ref.first), ref.second);
    }
    cues.push_back(c);
  }
  return cues;
}

// Compares parsed cues instead of bytes, since two WebVTT files may write the same times and
// characters differently. Ids are left out of the comparison.
TEST_F(TextExtract, WebVttOfTx3gHoldsFfmpegsCues) {
  if (!nqtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not on PATH";
  for (const char* name : {"mov_text.mp4", "text_cues.mp4"}) {
    SCOPED_TRACE(name);
    const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, name);
    const uint32_t id = TrackWithEntry(media, "tx3g");
    ASSERT_NE(id, 0u);
    TempName ours(".vtt"), theirs(".vtt");
    const ToolResult r = RunTool({"extract", media, "--track", std::to_string(id), "-o", ours.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ToolResult ff = nqtest::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", media, "-map", "0:s:0", "-f", "webvtt", theirs.path()});
    ASSERT_EQ(ff.exit_code, 0) << ff.err;
    std::string our_header, their_header;
    const std::vector<VttCue> got = ParseVtt(ReadText(ours.path()), &our_header);
    const std::vector<VttCue> want = ParseVtt(ReadText(theirs.path()), &their_header);
    EXPECT_EQ(our_header, "WEBVTT");
    ASSERT_FALSE(want.empty());
    // Has to be fatal: the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].timing, want[i].timing) << "cue " << i;
      EXPECT_EQ(got[i].text, want[i].text) << "cue " << i;
    }
  }
}

// Writes one cue box. Empty settings or an empty id leave their box out entirely, which is how the
// tests make cues without them. Calling it twice on one writer puts two cues that are shown
// together into one sample.
void Vttc(BoxWriter& w, const std::string& payload, const std::string& settings = "", const std::string& id = "") {
  w.Box("vttc", [&](BoxWriter& c) {
    if (!id.empty()) c.Box("iden", [&](BoxWriter& b) { b.Str(id); });
    if (!settings.empty()) c.Box("sttg", [&](BoxWriter& b) { b.Str(settings); });
    c.Box("payl", [&](BoxWriter& b) { b.Str(payload); });
  });
}

// Gives the bytes of boxes written without a file around them, as the content of one sample.
std::vector<uint8_t> Boxes(const std::function<void(BoxWriter&)>& body) {
  BoxWriter w;
  body(w);
  return w.Take();
}

// A text track of time scale 1000 with the given entry type, samples and durations.
std::vector<uint8_t> TextMovie(const std::string& entry, std::vector<std::vector<uint8_t>> contents,
                               std::vector<std::pair<uint32_t, uint32_t>> stts) {
  nqtest::TrackSpec track;
  track.handler = entry == "stpp" ? "subt" : "text";
  track.timescale = 1000;
  track.contents = std::move(contents);
  track.stts = std::move(stts);
  uint64_t duration = 0;
  // Each stts pair is a count and a duration per sample; the count is widened first so that the
  // product is formed in 64 bits.
  for (const auto& s : track.stts) duration += uint64_t{s.first} * s.second;
  track.duration = duration;
  track.sample_entries = [entry](BoxWriter& w) {
    w.Box(entry.c_str(), [&](BoxWriter& e) {
      // Every sample entry starts with six reserved bytes and a data reference index, here 1; what
      // follows depends on the entry type.
      e.Zeros(6).U16(1);
      if (entry == "wvtt") e.Box("vttC", [](BoxWriter& b) { b.Str("WEBVTT"); });
      // The namespace, then schema location and auxiliary MIME types, both empty.
      if (entry == "stpp") e.CStr("http://www.w3.org/ns/ttml").CStr("").CStr("");
      if (entry == "tx3g") {
        e.Zeros(38);
        e.Box("ftab", [](BoxWriter& b) { b.U16(1).U16(1).U8(5).Str("Serif"); });
      }
    });
    return 1u;
  };
  nqtest::MovieSpec movie;
  movie.tracks = {track};
  return nqtest::BuildMovie(movie).bytes;
}

// A WebVTT file as an ISO writer stores it: the cue "b" overlaps "a", so "b" is split into two
// samples; a gap is a "vtte" sample. Written back, the cues come out as the source had them.
TEST_F(TextExtract, WebVttSamplesWrittenBackAsTheirWebVttFile) {
  const std::vector<std::vector<uint8_t>> samples = {
      Boxes([](BoxWriter& w) { Vttc(w, "First <b>bold</b> &amp; more", "line:0 align:start", "a"); }),
      Boxes([](BoxWriter& w) {
        // Repeats the first sample's cue with the same id, settings and text; the expected WebVTT
        // below holds it once, while the SRT holds it twice.
        Vttc(w, "First <b>bold</b> &amp; more", "line:0 align:start", "a");
        Vttc(w, "Second\nof two lines", "", "b");
      }),
      Boxes([](BoxWriter& w) { Vttc(w, "Second\nof two lines", "", "b"); }),
      Boxes([](BoxWriter& w) { w.Empty("vtte"); }),
      Boxes([](BoxWriter& w) { Vttc(w, "No id", "position:10%"); }),
  };
  // The samples start at 0, 1000, 1500, 3000 and 5000 ms. The last duration is chosen to make the
  // movie end at 3723456 ms, which puts a different non-zero value into hours, minutes, seconds
  // and milliseconds.
  BuiltFile file(TextMovie("wvtt", samples, {{1, 1000}, {1, 500}, {1, 1500}, {1, 2000}, {1, 3723456 - 5000}}));
  TempName out(".vtt");
  const ToolResult r = RunTool({"extract", "--json", file.path(), "--track", "1", "-o", out.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // a: 0 to 1.5 s over two samples; b: 1 s to 3 s over two; the last from 5 s to 1:02:03.456.
  EXPECT_EQ(ReadText(out.path()),
            "WEBVTT\n\n"
            "a\n00:00:00.000 --> 00:00:01.500 line:0 align:start\nFirst <b>bold</b> &amp; more\n\n"
            "b\n00:00:01.000 --> 00:00:03.000\nSecond\nof two lines\n\n"
            "00:00:05.000 --> 01:02:03.456 position:10%\nNo id\n\n");
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
  EXPECT_EQ(doc["format"].AsString(), "webvtt");
  // Counts the "vtte" sample as well, though it yields no cue.
  EXPECT_EQ(doc["samples"].AsUint(), 5u);
  // SRT has no ids or settings: the payloads alone, CR LF inside a cue, every sample's cue as its own
  // entry as ffmpeg numbers them.
  TempName srt(".srt");
  ASSERT_EQ(RunTool({"extract", file.path(), "--track", "1", "-o", srt.path()}).exit_code, 0);
  EXPECT_EQ(ReadText(srt.path()),
            "1\n00:00:00,000 --> 00:00:01,000\nFirst <b>bold</b> &amp; more\n\n"
            "2\n00:00:01,000 --> 00:00:01,500\nFirst <b>bold</b> &amp; more\n\n"
            "3\n00:00:01,000 --> 00:00:01,500\nSecond\r\nof two lines\n\n"
            "4\n00:00:01,500 --> 00:00:03,000\nSecond\r\nof two lines\n\n"
            "5\n00:00:05,000 --> 01:02:03,456\nNo id\n\n");
}

// Plain "tx3g" text in WebVTT: the characters that would start a tag or a reference are escaped.
TEST_F(TextExtract, PlainTextIsEscapedInWebVtt) {
  // A "tx3g" sample is a 16-bit big-endian byte count followed by the text. The first one below
  // has 19 bytes of text and so starts with 0, 19.
  auto tx3g = [](const std::string& text) {
    std::vector<uint8_t> s = {static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
    s.insert(s.end(), text.begin(), text.end());
    return s;
  };
  BuiltFile file(TextMovie("tx3g", {tx3g("a < b & c > d\r\nnext"), tx3g("")}, {{1, 250}, {1, 750}}));
  TempName out(".vtt");
  ASSERT_EQ(RunTool({"extract", file.path(), "--track", "1", "-o", out.path()}).exit_code, 0);
  // The second sample's empty text writes no cue, and the CR LF in the first comes out as a plain
  // LF.
  EXPECT_EQ(ReadText(out.path()), "WEBVTT\n\n00:00:00.000 --> 00:00:00.250\na &lt; b &amp; c &gt; d\nnext\n\n");
}

TEST_F(TextExtract, SubtitleOutputIsRefusedWhereItCannotBeWritten) {
  const std::string ttml = "<?xml version=\"1.0\"?><tt xmlns=\"http://www.w3.org/ns/ttml\"><body/></tt>";
  BuiltFile stpp(TextMovie("stpp", {std::vector<uint8_t>(ttml.begin(), ttml.end())}, {{1, 1000}}));
  TempName out(".srt");
  // The name ending in ".srt" asks for SRT, which the tool refuses for this track; the message has
  // to name TTML as the reason.
  ToolResult r = RunTool({"extract", stpp.path(), "--track", "1", "-o", out.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("TTML"), std::string::npos) << r.err;
  // Another name: the documents as stored, one after the other.
  TempName raw(".ttml");
  r = RunTool({"extract", "--json", stpp.path(), "--track", "1", "-o", raw.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadText(raw.path()), ttml);

  const std::string video = nqtest::MediaPath(nqtest::MediaDir::kTestData, "mov_text.mp4");
  // The same ".srt" name with a track that is not text: the refusal must come from the kind of
  // track this time.
  r = RunTool({"extract", video, "--track", "1", "-o", out.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("text tracks only"), std::string::npos) << r.err;
}

// Milliseconds as ffmpeg rescales: to the nearest, halves away from zero; checked against a
// reference in long double over time scales that do and do not divide 1000.
TEST(CueTimes, MillisecondsRoundToTheNearestHalvesAwayFromZero) {
  for (uint32_t ts : {1u, 90u, 1000u, 30000u, 44100u, 1000000u, 4294967295u}) {
    // The last two values aim at halves: for 30000 they are 15 and 45 units, exactly 0.5 and 1.5
    // ms, expected as 1 and 2. The negative values check that rounding mirrors around zero: -45
    // units at 30000 give -2.
    for (int64_t units : {int64_t{0}, int64_t{1}, int64_t{44}, int64_t{45}, int64_t{500}, int64_t{1001},
                          int64_t{-1}, int64_t{-45}, int64_t{-500}, int64_t{123456789}, int64_t{1} << 50,
                          -(int64_t{1} << 50), int64_t{ts} / 2000, int64_t{ts} * 3 / 2000}) {
      const long double exact = static_cast<long double>(units) * 1000 / ts;
      // Rounds the magnitude and puts the sign back. A plain floor(exact + 0.5) would turn -1.5
      // into -1 instead of -2.
      const long double want = exact < 0 ? -std::floor(-exact + 0.5L) : std::floor(exact + 0.5L);
      EXPECT_EQ(nqmp4tool::ToMilliseconds(units, ts), static_cast<int64_t>(want)) << units << " / " << ts;
    }
  }
  // A time scale of 0 has to give 0 instead of a division by zero.
  EXPECT_EQ(nqmp4tool::ToMilliseconds(12345, 0), 0);
  EXPECT_EQ(nqmp4tool::CueTimestamp(3723456, ','), "01:02:03,456");
  // Hours are padded to two digits but not limited to them: 360000000 ms are 100 hours.
  EXPECT_EQ(nqmp4tool::CueTimestamp(360000000, '.'), "100:00:00.000");
  // Times before zero are written as zero, as a timestamp has no sign.
  EXPECT_EQ(nqmp4tool::CueTimestamp(-5, '.'), "00:00:00.000");
}

}  // namespace
