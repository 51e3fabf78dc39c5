// nqmp4coretrack_get_cues: "tx3g" files made by ffmpeg against ffmpeg's SRT
// of them; "wvtt", "stpp", "sbtt" and UTF-16 "tx3g" samples built in the
// test after their definitions; counting, short capacity, damaged samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;

// Used both for ffmpeg's cues and for those read through the API, so that the two lists compare
// field by field.
struct SrtCue {
  int64_t start_ms = 0, end_ms = 0;
  std::string text;
};

// "00:01:02,500" gives ((0 * 60 + 1) * 60 + 2) * 1000 + 500 = 62500 ms. A string that does not
// match fails the test but still returns a value, with the unread fields left at 0.
int64_t SrtTime(const std::string& t) {
  int h = 0, m = 0, s = 0, ms = 0;
  EXPECT_EQ(sscanf(t.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms), 4) << t;
  return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// Looks for the timing lines alone, so cue numbers and blank lines between cues are passed over. A
// file that cannot be opened gives an empty list, which the caller has to refuse.
std::vector<SrtCue> ParseSrt(const std::string& path) {
  std::ifstream in(path);
  std::vector<SrtCue> cues;
  std::string line;
  while (std::getline(in, line)) {
    size_t arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    SrtCue cue;
    cue.start_ms = SrtTime(line.substr(0, arrow));
    // 5 is the length of " --> ". A CR left at the end of the line does no harm, as SrtTime stops
    // after the milliseconds.
    cue.end_ms = SrtTime(line.substr(arrow + 5));
    // ffmpeg ends the lines inside a cue with CR LF.
    while (std::getline(in, line) && !line.empty() && line != "\r") {
      if (line.back() == '\r') line.pop_back();
      // Lines are joined by a single LF with none after the last, the form in which the API's text
      // is compared.
      cue.text += (cue.text.empty() ? "" : "\n") + line;
    }
    cues.push_back(cue);
  }
  return cues;
}

// Takes the length as given instead of stopping at a NUL, so a wrong text_size or a stray NUL
// shows up in the comparison.
std::string Text(const char* p, uint32_t n) { return std::string(p, n); }

// Reads the cues of one sample and returns the records that were written. With capacity 0 the call
// gets a null pointer and only counts; the vector still keeps one element so that cues[0] exists,
// and the result is empty.
std::vector<Mp4TextCue> CuesOf(Mp4CoreTrack* track, uint32_t index, Mp4Status* status, uint32_t capacity = 8) {
  std::vector<Mp4TextCue> cues(capacity == 0 ? 1 : capacity);
  std::memset(cues.data(), 0, cues.size() * sizeof cues[0]);
  // Only the first record carries a size: it tells the call how large the caller's records are,
  // and so how far apart to write them.
  cues[0].size = sizeof(Mp4TextCue);
  // A value above the default capacity, so that a call which never writes the count fails the
  // check below.
  uint32_t count = 99;
  *status = nqmp4coretrack_get_cues(track, index, capacity == 0 ? nullptr : cues.data(), capacity, &count);
  // The count is that of the whole sample and may exceed the capacity; only the records within the
  // capacity were filled.
  cues.resize(count < capacity ? count : capacity);
  EXPECT_TRUE(count <= capacity || capacity == 0);
  return cues;
}

TEST(CueFiles, TimedTextAgreesWithFfmpegsSrt) {
  std::string data = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
  for (const char* name : {"text_cues.mp4", "mov_text.mp4"}) {
    SCOPED_TRACE(name);
    std::vector<SrtCue> srt = ParseSrt(data + "/display/" + name + ".srt");
    ASSERT_FALSE(srt.empty());
    Mp4CoreFile* file = nullptr;
    ASSERT_EQ(nqmp4corefile_open((data + "/" + name).c_str(), 0, &file), MP4_OK);
    Mp4CoreTrack* track = nullptr;
    // Track ids 1 to 7 are tried in turn; the first "tx3g" track stays open and the others are
    // closed again.
    for (uint32_t id = 1; id < 8 && track == nullptr; ++id) {
      track = nqmp4coretrack_open(file, id);
      if (track != nullptr && nqmp4coretrack_get_sample_type(track) != 0x74783367u /* tx3g */) {
        nqmp4coretrack_close(track);
        track = nullptr;
      }
    }
    ASSERT_NE(track, nullptr);
    double timescale = nqmp4coretrack_get_timescale(track);
    std::vector<SrtCue> got;
    for (uint32_t i = 0; i < nqmp4coretrack_get_sample_count(track); ++i) {
      Mp4Status status = MP4_ERROR;
      for (const Mp4TextCue& c : CuesOf(track, i, &status)) {
        EXPECT_EQ(c.text[c.text_size], '\0');
        EXPECT_EQ(c.settings_size, 0u);
        EXPECT_EQ(c.id_size, 0u);
        // The time scale is a double, so the division keeps its fraction and llround rounds to the
        // nearest millisecond: at 600 ticks a second, tick 100 is 166.67 ms and becomes 167.
        got.push_back({std::llround(c.start * 1000 / timescale), std::llround(c.end * 1000 / timescale),
                       Text(c.text, c.text_size)});
      }
      EXPECT_EQ(status, MP4_OK) << "sample " << i;
    }
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(got.size(), srt.size());
    for (size_t i = 0; i < srt.size(); ++i) {
      EXPECT_EQ(got[i].text, srt[i].text) << "cue " << i;
      EXPECT_EQ(got[i].start_ms, srt[i].start_ms) << "cue " << i;
      EXPECT_EQ(got[i].end_ms, srt[i].end_ms) << "cue " << i;
    }
    nqmp4coretrack_close(track);
    nqmp4corefile_close(file);
  }
}

// ---- Fixtures ----------------------------------------------------------------

std::vector<uint8_t> Boxes(const std::function<void(BoxWriter&)>& body) {
  BoxWriter w;
  body(w);
  return w.Take();
}

// Writes one WebVTT cue box. An empty id or settings string leaves its box out altogether, so the
// tests can see what the API reports for an absent one.
void Vttc(BoxWriter& w, const std::string& payload, const std::string& settings = "", const std::string& id = "") {
  w.Box("vttc", [&](BoxWriter& c) {
    if (!id.empty()) c.Box("iden", [&](BoxWriter& b) { b.Str(id); });
    if (!settings.empty()) c.Box("sttg", [&](BoxWriter& b) { b.Str(settings); });
    c.Box("payl", [&](BoxWriter& b) { b.Str(payload); });
  });
}

// A text track of one entry type, samples `contents` lasting `durations`
// (time scale 1000), optionally shifted by an edit list.
struct TextTrack {
  std::string entry = "wvtt";
  std::string handler = "text";
  std::vector<std::vector<uint8_t>> contents;
  // Pairs of sample count and duration: {{2, 700}} is two samples of 700 ticks each.
  std::vector<std::pair<uint32_t, uint32_t>> stts;
  // Sizes the file states for its samples in place of the real lengths of `contents`.
  std::vector<uint32_t> claimed_sizes;
};

// Builds a movie in memory whose track 1 is the text track. What follows the common start of the
// sample entry depends on its type; "stxt" and "text" get nothing more.
nqtest::OpenedFile Build(const TextTrack& t) {
  nqtest::TrackSpec track;
  track.handler = t.handler;
  track.contents = t.contents;
  track.stts = t.stts;
  track.claimed_sizes = t.claimed_sizes;
  std::string entry = t.entry;
  track.sample_entries = [entry](BoxWriter& w) {
    w.Box(entry.c_str(), [&](BoxWriter& e) {
      // The start shared by all sample entries: six reserved bytes and data reference index 1.
      e.Zeros(6).U16(1);
      if (entry == "wvtt") e.Box("vttC", [](BoxWriter& b) { b.Str("WEBVTT"); });
      if (entry == "stpp") e.CStr("http://www.w3.org/ns/ttml").CStr("").CStr("");
      if (entry == "sbtt") e.CStr("").CStr("text/plain");
      if (entry == "tx3g") {
        e.Zeros(38);
        // One font with id 1; the length byte 5 has to match the name after it.
        e.Box("ftab", [](BoxWriter& b) { b.U16(1).U16(1).U8(5).Str("Serif"); });
      }
    });
    return 1u;
  };
  nqtest::MovieSpec movie;
  movie.tracks = {track};
  return nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
}

TEST(CueFixtures, WebVttCuesSpanTheirSampleAndEmptyStretchesHoldNone) {
  TextTrack t;
  t.contents = {
      Boxes([](BoxWriter& w) {
        Vttc(w, "Hello", "line:0 align:start", "greeting");
        Vttc(w, "Second cue");
      }),
      Boxes([](BoxWriter& w) { w.Empty("vtte"); }),
      Boxes([](BoxWriter& w) {
        // A comment box beside the cue must not be counted as a cue.
        w.Box("vtta", [](BoxWriter& b) { b.Str("a comment"); });
        Vttc(w, "Last");
      }),
  };
  // The samples cover 0 to 1500, 1500 to 2000 and 2000 to 4000; the expected cue times below
  // follow from these sums.
  t.stts = {{1, 1500}, {1, 500}, {1, 2000}};
  nqtest::OpenedFile f = Build(t);
  ASSERT_EQ(f.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);

  Mp4Status status = MP4_ERROR;
  std::vector<Mp4TextCue> first = CuesOf(track.get(), 0, &status);
  EXPECT_EQ(status, MP4_OK);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(Text(first[0].text, first[0].text_size), "Hello");
  EXPECT_EQ(Text(first[0].settings, first[0].settings_size), "line:0 align:start");
  EXPECT_EQ(Text(first[0].id, first[0].id_size), "greeting");
  EXPECT_EQ(Text(first[1].text, first[1].text_size), "Second cue");
  // Absent settings and id come back as empty strings, not as null pointers.
  EXPECT_STREQ(first[1].settings, "");
  EXPECT_STREQ(first[1].id, "");
  for (const Mp4TextCue& c : first) {
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.end, 1500);
    // The call fills in the size of every record it writes, although CuesOf set only the first.
    EXPECT_EQ(c.size, sizeof(Mp4TextCue));
  }
  EXPECT_TRUE(CuesOf(track.get(), 1, &status).empty());
  EXPECT_EQ(status, MP4_OK);
  std::vector<Mp4TextCue> last = CuesOf(track.get(), 2, &status);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_STREQ(last[0].text, "Last");
  EXPECT_EQ(last[0].start, 2000);
  EXPECT_EQ(last[0].end, 4000);
}

TEST(CueFixtures, CountingAndAShortCapacity) {
  TextTrack t;
  t.contents = {Boxes([](BoxWriter& w) {
    Vttc(w, "one");
    Vttc(w, "two");
    Vttc(w, "three");
  })};
  nqtest::OpenedFile f = Build(t);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(nqmp4coretrack_get_cues(track.get(), 0, nullptr, 0, &count), MP4_OK);
  EXPECT_EQ(count, 3u);

  Mp4TextCue cues[3];
  // The pattern makes any byte the call writes outside its records visible.
  std::memset(cues, 0x5A, sizeof cues);
  cues[0].size = sizeof(Mp4TextCue);
  // A short capacity is no error: two records are written and the count still says three, so a
  // caller can tell that some are left.
  EXPECT_EQ(nqmp4coretrack_get_cues(track.get(), 0, cues, 2, &count), MP4_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(cues[0].text, "one");
  EXPECT_STREQ(cues[1].text, "two");
  EXPECT_EQ(cues[2].size, 0x5A5A5A5Au);  // beyond the capacity: untouched

  // Records larger than this version's are written that far apart.
  struct Wider {
    Mp4TextCue cue;
    // Stands for a field this library does not know; it has to keep its pattern.
    uint64_t later_field;
  } wide[2];
  std::memset(wide, 0x5A, sizeof wide);
  // The second record is found at this distance from the first and gets the same size written into
  // it.
  wide[0].cue.size = sizeof(Wider);
  EXPECT_EQ(nqmp4coretrack_get_cues(track.get(), 0, &wide[0].cue, 2, &count), MP4_OK);
  EXPECT_STREQ(wide[1].cue.text, "two");
  EXPECT_EQ(wide[1].cue.size, sizeof(Wider));
  EXPECT_EQ(wide[0].later_field, 0x5A5A5A5A5A5A5A5Au);

  // A record too small for the fields is refused, and the count is set to 0 instead of keeping the
  // 3 from before.
  cues[0].size = sizeof(Mp4TextCue) - 8;
  EXPECT_EQ(nqmp4coretrack_get_cues(track.get(), 0, cues, 1, &count), MP4_ERROR);
  EXPECT_EQ(count, 0u);
}

TEST(CueFixtures, WholeSampleFormatsAndUtf16TimedText) {
  const std::string ttml = "<?xml version=\"1.0\"?><tt xmlns=\"http://www.w3.org/ns/ttml\"><body><p>Hi</p></body></tt>";
  struct Case {
    std::string entry;
    std::vector<uint8_t> sample;
    std::string text;
  };
  // "Grüße €" in UTF-16 (big endian, then little endian), with a surrogate
  // pair (U+1F600) after it.
  std::vector<uint8_t> be = {0xFE, 0xFF, 0x00, 'G', 0x00, 'r', 0x00, 0xFC, 0x00, 0xDF, 0x00, 'e',
                             0x00, ' ',  0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00};
  std::vector<uint8_t> le;
  // Swapping each pair of bytes turns the byte order mark FE FF into FF FE along with the text.
  for (size_t i = 0; i < be.size(); i += 2) le.insert(le.end(), {be[i + 1], be[i]});
  // A timed text sample: a big endian 16-bit length in bytes, the text, then optional boxes. The
  // length includes the byte order mark, so `be` with its 20 bytes starts with 00 14.
  auto timed = [](const std::vector<uint8_t>& text, const std::vector<uint8_t>& style) {
    std::vector<uint8_t> s = {static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size())};
    s.insert(s.end(), text.begin(), text.end());
    s.insert(s.end(), style.begin(), style.end());
    return s;
  };
  // The literal is split before "e" because that is a hex digit and would otherwise join the
  // escape \x9F. The surrogate pair has to become one four-byte sequence, not two of three bytes.
  const std::string expected_utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80";
  // Boxes after the text belong to the sample but must not end up in the cue's text.
  std::vector<uint8_t> style = Boxes([](BoxWriter& w) { w.Box("styl", [](BoxWriter& b) { b.U16(0); }); });
  std::vector<uint8_t> plain = {'a', 'b', '\n', 'c'};
  std::vector<Case> cases = {
      {"stpp", std::vector<uint8_t>(ttml.begin(), ttml.end()), ttml},
      {"sbtt", plain, "ab\nc"},
      {"stxt", plain, "ab\nc"},
      {"tx3g", timed(be, style), expected_utf8},
      {"tx3g", timed(le, {}), expected_utf8},
      {"text", timed(plain, {}), "ab\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TextTrack t;
    t.entry = c.entry;
    t.handler = c.entry == "stpp" || c.entry == "sbtt" ? "subt" : "text";
    t.contents = {c.sample, {}};
    t.stts = {{2, 700}};
    nqtest::OpenedFile f = Build(t);
    ASSERT_EQ(f.status, MP4_OK);
    nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
    ASSERT_NE(track, nullptr);
    Mp4Status status = MP4_ERROR;
    std::vector<Mp4TextCue> cues = CuesOf(track.get(), 0, &status);
    EXPECT_EQ(status, MP4_OK);
    ASSERT_EQ(cues.size(), 1u);
    // These formats give one cue for the whole sample, and it lasts as long as the sample does.
    EXPECT_EQ(Text(cues[0].text, cues[0].text_size), c.text);
    EXPECT_EQ(cues[0].text[cues[0].text_size], '\0');
    EXPECT_EQ(cues[0].end - cues[0].start, 700);
    // The empty sample shows nothing.
    EXPECT_TRUE(CuesOf(track.get(), 1, &status).empty());
    EXPECT_EQ(status, MP4_OK);
  }
}

// One damaged sample and the status that reading its cues has to give; `name` becomes part of the
// test's name.
struct BadCase {
  std::string name;
  std::string entry;
  std::vector<uint8_t> sample;
  Mp4Status status;
};
// Found by GoogleTest through the argument's type, so a failure prints the name instead of the
// sample's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CueDamage : public testing::TestWithParam<BadCase> {};

// The damage lies inside the sample, so the file and the track still open; only reading the cues
// reports it.
TEST_P(CueDamage, NoCueAndTheStatus) {
  const BadCase& c = GetParam();
  TextTrack t;
  t.entry = c.entry;
  t.contents = {c.sample};
  nqtest::OpenedFile f = Build(t);
  ASSERT_EQ(f.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4TextCue cue;
  cue.size = sizeof cue;
  // Not zero beforehand, so the check below proves that a failing call clears the count.
  uint32_t count = 7;
  EXPECT_EQ(nqmp4coretrack_get_cues(track.get(), 0, &cue, 1, &count), c.status);
  EXPECT_EQ(count, 0u);
}

// Each sample states a length it does not hold: a text of 9 bytes with 2 present, a length field
// cut to one byte, a cue box of 64 bytes that has 12, and a payload larger than the box around it.
// GoogleTest accepts only letters, digits and underscores in the names.
INSTANTIATE_TEST_SUITE_P(
    Samples, CueDamage,
    testing::Values(
        BadCase{"tx3g_length_past_sample", "tx3g", {0x00, 0x09, 'a', 'b'}, MP4_END_OF_FILE},
        BadCase{"tx3g_one_byte", "tx3g", {0x00}, MP4_END_OF_FILE},
        BadCase{"vttc_past_sample", "wvtt",
                Boxes([](BoxWriter& w) { w.Box("vttc", [](BoxWriter& b) { b.Zeros(4); }, nqtest::BoxSize::Declared(64)); }),
                MP4_END_OF_FILE},
        BadCase{"payl_past_vttc", "wvtt",
                Boxes([](BoxWriter& w) {
                  w.Box("vttc", [](BoxWriter& c) {
                    // The outer box is 18 bytes and states that correctly; only the payload box
                    // claims 40 where it has 10, so the inner size has to be checked against its
                    // parent.
                    c.Box("payl", [](BoxWriter& b) { b.Str("xy"); }, nqtest::BoxSize::Declared(40));
                  });
                }),
                MP4_END_OF_FILE}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(CueTracks, WhatIsNotATextSampleIsRefused) {
  TextTrack t;
  t.contents = {Boxes([](BoxWriter& w) { Vttc(w, "x"); })};
  nqtest::OpenedFile f = Build(t);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  uint32_t count = 5;
  EXPECT_EQ(nqmp4coretrack_get_cues(track.get(), 1, nullptr, 0, &count), MP4_ERROR);  // past the last sample
  EXPECT_EQ(count, 0u);

  // A sample claiming more than 16 MiB is not read at all.
  TextTrack huge;
  huge.contents = {{0, 1, 'x'}};
  // 16777217 bytes, the first size over the limit, while the sample really has three.
  huge.claimed_sizes = {(16u << 20) + 1};
  nqtest::OpenedFile h = Build(huge);
  ASSERT_EQ(h.status, MP4_OK);
  nqtest::TrackPtr huge_track(nqmp4coretrack_open(h.file.get(), 1));
  ASSERT_NE(huge_track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_cues(huge_track.get(), 0, nullptr, 0, &count), MP4_ERROR);

  // A video track has no cues.
  nqtest::TrackSpec video;
  video.sizes = {8};
  nqtest::MovieSpec movie;
  movie.tracks = {video};
  nqtest::OpenedFile v = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
  nqtest::TrackPtr video_track(nqmp4coretrack_open(v.file.get(), 1));
  ASSERT_NE(video_track, nullptr);
  // Set again so that the 0 expected below can only come from this call.
  count = 5;
  EXPECT_EQ(nqmp4coretrack_get_cues(video_track.get(), 0, nullptr, 0, &count), MP4_ERROR);
  EXPECT_EQ(count, 0u);
}

}  // namespace
