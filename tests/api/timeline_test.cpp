// Presentation times and discard flags after the edit list, checked against
// ffprobe's packets (edit list applied, no -ignore_editlist): the views made
// beside the files of tests/data, and ffprobe run now on the files of the
// shared media folder (skipped without ffprobe or the folder). Also: reading
// the facts does not move the reading position, and fixtures for the rules
// ffmpeg's files do not show (empty edits, an edit that ends early).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "api/handles.h"
#include "sample/chunk_offset_box.h"
#include "sample/composition_offset_box.h"
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"
#include "sample/sample_to_chunk_box.h"
#include "sample/sync_sample_box.h"
#include "sample/time_to_sample_box.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "api/robustness_support.h"
#include "support/player_sequence.h"

namespace {

namespace fs = std::filesystem;

struct Packet {
  int64_t pts = 0;
  uint64_t pos = 0;
  bool key = false;
  bool discard = false;
};

struct Stream {
  uint32_t track_id = 0;
  double duration = -1;  // seconds; -1 when ffprobe gives none
  std::vector<Packet> packets;
};

// The .packets text: "stream track_id=<id> time_base=<n/d> duration=<s>",
// then "<pts> <dts> <duration> <K|-><D|-> <pos>" per packet.
std::vector<Stream> ParsePackets(const std::string& text) {
  std::vector<Stream> streams;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("stream ", 0) == 0) {
      Stream s;
      unsigned id = 0;
      char duration[64] = {0};
      if (sscanf(line.c_str(), "stream track_id=%u time_base=%*s duration=%63s", &id, duration) >= 1) s.track_id = id;
      if (duration[0] != 0 && std::string(duration) != "N/A") s.duration = atof(duration);
      streams.push_back(s);
      continue;
    }
    if (streams.empty() || line.empty()) continue;
    Packet p;
    std::istringstream fields(line);
    std::string pts, dts, dur, flags, pos;
    if (!(fields >> pts >> dts >> dur >> flags >> pos) || pts == "N/A" || flags.size() < 2) continue;
    p.pts = std::stoll(pts);
    p.pos = std::stoull(pos);
    p.key = flags[0] == 'K';
    p.discard = flags[1] == 'D';
    streams.back().packets.push_back(p);
  }
  return streams;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ffprobe's packets of `media`, in the same form, or "" without ffprobe.
std::string ProbeNow(const std::string& media) {
  std::string cmd = "ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,flags,pos "
                    "-show_entries stream=index,id -of compact=p=0:nk=1 '" + media + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "";
  std::map<int, std::vector<std::string>> rows;
  std::vector<std::pair<int, unsigned>> ids;
  char buf[512];
  std::string all;
  while (fgets(buf, sizeof buf, pipe) != nullptr) all += buf;
  if (pclose(pipe) != 0) return "";
  // Stream rows are "index|0x<id>", packet rows "stream|pts|dts|duration|pos|flags".
  std::istringstream in(all);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string x;
    while (std::getline(ls, x, '|')) f.push_back(x);
    if (f.size() == 2) {
      ids.push_back({atoi(f[0].c_str()), static_cast<unsigned>(strtoul(f[1].c_str(), nullptr, 16))});
    } else if (f.size() == 6) {
      std::string flags = std::string(f[5].find('K') != std::string::npos ? "K" : "-") +
                          (f[5].find('D') != std::string::npos ? "D" : "-");
      rows[atoi(f[0].c_str())].push_back(f[1] + " " + f[2] + " " + f[3] + " " + flags + " " + f[4]);
    }
  }
  std::string out;
  for (auto& [index, id] : ids) {
    out += "stream track_id=" + std::to_string(id) + " time_base=x duration=N/A\n";
    for (auto& r : rows[index]) out += r + "\n";
  }
  return out;
}

struct Case {
  std::string label;
  std::string media;
  std::string packets;  // a file, or "" to run ffprobe
};

std::string Label(const std::string& prefix, const std::string& name) {
  std::string out = prefix + "_";
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(nqtest::MediaDirPath(nqtest::MediaDir::kTestData), ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 8 && name.substr(name.size() - 8) == ".packets") {
      std::string media = e.path().string().substr(0, e.path().string().size() - 8);
      cases.push_back({Label("data", fs::path(media).filename().string()), media, e.path().string()});
    }
  }
  for (const auto& e : fs::directory_iterator(nqtest::MediaDirPath(nqtest::MediaDir::kShared), ec)) {
    std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "README.md" || name == "MANIFEST.tsv") continue;
    cases.push_back({Label("shared", name), e.path().string(), ""});
  }
  if (cases.empty()) cases.push_back({"no_media", "", ""});
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.label < b.label; });
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.media; }

class TimelineFilesTest : public testing::TestWithParam<Case> {};

TEST_P(TimelineFilesTest, PtsAndDiscardEqualFfprobePackets) {
  const Case& c = GetParam();
  if (c.media.empty()) GTEST_SKIP() << "no media";
  std::string text = c.packets.empty() ? ProbeNow(c.media) : Slurp(c.packets);
  if (text.empty()) GTEST_SKIP() << "ffprobe does not read " << c.media << " (or is not installed)";
  std::vector<Stream> streams = ParsePackets(text);
  Mp4CoreFile* file = nullptr;
  if (nqmp4corefile_open(c.media.c_str(), 0, &file) != MP4_OK) GTEST_SKIP() << "the library does not open it";
  int compared = 0;
  for (const Stream& s : streams) {
    SCOPED_TRACE("track " + std::to_string(s.track_id));
    // The library opens no track whose tables hold no sample (a fragmented
    // file's tracks): nothing to compare.
    Mp4CoreTrack* track = nqmp4coretrack_open(file, s.track_id);
    if (track == nullptr) continue;
    uint32_t n = nqmp4coretrack_get_sample_count(track);
    // Samples of movie fragments are not in the tables: a track whose
    // tables hold none has nothing to compare here.
    if (n == 0) {
      nqmp4coretrack_close(track);
      continue;
    }
    // ffmpeg turns a QuickTime chapter track into chapters: no packets.
    if (s.packets.empty()) {
      nqmp4coretrack_close(track);
      continue;
    }
    // Packets are matched by file position: ffmpeg leaves out the samples
    // an edit list does not reach (those at or after its end), which the
    // library keeps with the discard flag.
    std::map<uint64_t, const Packet*> by_pos;
    for (const Packet& p : s.packets) by_pos[p.pos] = &p;
    ASSERT_EQ(by_pos.size(), s.packets.size()) << "two packets at one position";
    // One known difference, worked out by hand: this video's edit starts at
    // 40960, inside the frame presented from 32768 to 49152. The library
    // presents that frame (its later half is the start of the edit); ffmpeg
    // discards it and moves the next frame (49152) to 0, so its times are
    // 49152 - 40960 = 8192 earlier than the edit says.
    bool mid_frame_edit = fs::path(c.media).filename() == "iibbibb_editlist_videoonly.mp4";
    int64_t ffmpeg_shift = mid_frame_edit ? 8192 : 0;
    size_t matched = 0;
    for (uint32_t i = 0; i < n; ++i) {
      Mp4SampleInfo info;
      Mp4Status status = nqmp4coretrack_get_sample_info(track, i, &info);
      // Tables the reading functions cannot read either ("stz2"): the
      // sample facts fail with them, with the same status.
      if (status != MP4_OK && nqmp4coretrack_seekto_sample(track, i) == status) {
        matched = s.packets.size();
        break;
      }
      ASSERT_EQ(status, MP4_OK) << "sample " << i;
      auto it = by_pos.find(info.position);
      if (it == by_pos.end()) {
        EXPECT_NE(info.flags & MP4_INFO_DISCARD, 0u) << "sample " << i << " has no packet but is presented";
        continue;
      }
      ++matched;
      const Packet& p = *it->second;
      EXPECT_EQ(info.pts, p.pts + ffmpeg_shift) << "sample " << i;
      bool straddles = mid_frame_edit && info.cts == 32768;
      EXPECT_EQ((info.flags & MP4_INFO_DISCARD) != 0, p.discard && !straddles) << "sample " << i;
      EXPECT_EQ((info.flags & MP4_INFO_SYNC) != 0, p.key) << "sample " << i;
      ++compared;
    }
    EXPECT_EQ(matched, s.packets.size()) << "packets without a sample";
    nqmp4coretrack_close(track);
  }
  nqmp4corefile_close(file);
  if (compared == 0) GTEST_SKIP() << "no samples in the tables of " << c.media;
}

// Fragment samples come through the same lookup: opened with their
// fragments, the fragmented test files answer as ffprobe's packets say
// (ffprobe run now; skipped without it).
TEST(TimelineFragmentsTest, FragmentSamplesEqualFfprobePackets) {
  for (const char* name : {"frag_audio_only.mp4", "frag_dash_sidx.mp4"}) {
    SCOPED_TRACE(name);
    const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, name);
    const std::string text = ProbeNow(media);
    if (text.empty()) GTEST_SKIP() << "ffprobe is not installed";
    Mp4OpenOptions options{};
    options.size = sizeof options;
    options.flags = MP4_OPEN_FRAGMENTS;
    Mp4CoreFile* file = nullptr;
    ASSERT_EQ(nqmp4corefile_open_with_options(media.c_str(), &options, &file), MP4_OK);
    for (const Stream& s : ParsePackets(text)) {
      Mp4CoreTrack* track = nqmp4coretrack_open(file, s.track_id);
      ASSERT_NE(track, nullptr);
      ASSERT_EQ(nqmp4coretrack_get_sample_count(track), s.packets.size());
      for (uint32_t i = 0; i < s.packets.size(); ++i) {
        Mp4SampleInfo info;
        ASSERT_EQ(nqmp4coretrack_get_sample_info(track, i, &info), MP4_OK) << i;
        EXPECT_EQ(info.position, s.packets[i].pos) << i;
        EXPECT_EQ(info.pts, s.packets[i].pts) << i;
        EXPECT_EQ((info.flags & MP4_INFO_SYNC) != 0, s.packets[i].key) << i;
        EXPECT_EQ((info.flags & MP4_INFO_DISCARD) != 0, s.packets[i].discard) << i;
      }
      nqmp4coretrack_close(track);
    }
    nqmp4corefile_close(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TimelineFilesTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.label; });

}  // namespace

namespace {

using nqtest::BoxWriter;

struct EditSpec {
  uint64_t duration;  // movie units (the builder's movie time scale is 1000)
  int64_t media_time;
};

void WriteEdits(BoxWriter& w, const std::vector<EditSpec>& edits, uint8_t version, uint32_t claimed = 0,
                nqtest::BoxSize list_size = nqtest::BoxSize::Auto()) {
  w.Box("edts", [&](BoxWriter& e) {
    e.FullBox("elst", version, 0, [&](BoxWriter& l) {
      l.U32(claimed != 0 ? claimed : static_cast<uint32_t>(edits.size()));
      for (const EditSpec& x : edits) {
        if (version == 1) {
          l.U64(x.duration).U64(static_cast<uint64_t>(x.media_time));
        } else {
          l.U32(static_cast<uint32_t>(x.duration)).I32(static_cast<int32_t>(x.media_time));
        }
        l.U16(1).U16(0);
      }
    }, list_size);
  });
}

// Ten samples in a 90 kHz track: durations 3000 (six) then 1500 (four), the
// composition offsets of a stream with B-frames, sync samples 1 and 6.
nqtest::TrackSpec Track(std::function<void(BoxWriter&)> edits) {
  nqtest::TrackSpec t;
  t.timescale = 90000;
  t.sizes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  t.stts = {{6, 3000}, {4, 1500}};
  t.ctts = {{1, 3000}, {1, 9000}, {2, 0}, {1, 6000}, {5, 3000}};
  t.samples_per_chunk = 3;
  t.has_stss = true;
  t.sync = {1, 6};
  t.extra_trak = std::move(edits);
  return t;
}

struct Reference {
  uint64_t dts, cts;
  uint32_t duration;
  bool sync;
};

std::vector<Reference> ReferenceOf(const nqtest::TrackSpec& t) {
  std::vector<Reference> out;
  uint64_t dts = 0;
  for (auto [count, delta] : t.stts) {
    for (uint32_t i = 0; i < count; ++i, dts += delta) out.push_back({dts, dts, delta, false});
  }
  size_t i = 0;
  for (auto [count, offset] : t.ctts) {
    for (uint32_t k = 0; k < count; ++k, ++i) out[i].cts = out[i].dts + offset;
  }
  for (uint32_t s : t.sync) out[s - 1].sync = true;
  return out;
}

TEST(SampleInfoTest, AnswersEverySampleInAnyOrderWithoutMovingTheReadingPosition) {
  nqtest::MovieSpec spec;
  spec.tracks.push_back(Track({}));
  nqtest::BuiltMovie movie = nqtest::BuildMovie(spec);
  std::vector<Reference> ref = ReferenceOf(spec.tracks[0]);
  nqtest::OpenedFile opened = nqtest::OpenBytes(movie.bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
  ASSERT_NE(track, nullptr);
  uint8_t buffer[64];
  Mp4CoreSample piece{};
  piece.buffer = buffer;
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, sizeof buffer), MP4_OK);  // sample 0
  std::vector<uint32_t> orders[3];
  for (uint32_t i = 0; i < 10; ++i) orders[0].push_back(i);
  for (uint32_t i = 10; i-- > 0;) orders[1].push_back(i);
  orders[2] = {7, 2, 9, 0, 5, 5, 4, 8, 1, 6, 3};
  for (const auto& order : orders) {
    for (uint32_t i : order) {
      SCOPED_TRACE("sample " + std::to_string(i));
      Mp4SampleInfo info;
      ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), i, &info), MP4_OK);
      EXPECT_EQ(info.dts, ref[i].dts);
      EXPECT_EQ(info.cts, ref[i].cts);
      EXPECT_EQ(info.pts, static_cast<int64_t>(ref[i].cts));  // no edit list
      EXPECT_EQ(info.duration, ref[i].duration);
      EXPECT_EQ(info.size, spec.tracks[0].sizes[i]);
      EXPECT_EQ(info.position, movie.sample_offsets[0][i]);
      EXPECT_EQ(info.flags, ref[i].sync ? MP4_INFO_SYNC : 0u);
    }
  }
  Mp4SampleInfo info;
  EXPECT_EQ(nqmp4coretrack_get_sample_info(track.get(), 10, &info), MP4_ERROR);
  EXPECT_EQ(nqmp4coretrack_get_sample_info(nullptr, 0, &info), MP4_ERROR);
  EXPECT_EQ(nqmp4coretrack_get_sample_info(track.get(), 0, nullptr), MP4_ERROR);
  // The reader goes on with sample 1.
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, sizeof buffer), MP4_OK);
  EXPECT_EQ(piece.size, spec.tracks[0].sizes[1]);
  EXPECT_EQ(piece.dts_low, ref[1].dts);
  EXPECT_EQ(buffer[0], nqtest::SampleByte(0, 1, 0));
}

struct EditCase {
  std::string name;
  std::vector<EditSpec> edits;
  uint8_t version;
  // Worked out by hand from the track above (90 kHz, movie 1 kHz).
  std::vector<int64_t> pts;
  std::vector<bool> discard;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditListTest : public testing::TestWithParam<EditCase> {};

TEST_P(EditListTest, PresentationTimesAndDiscardFollowTheFirstMediaEdit) {
  const EditCase& c = GetParam();
  nqtest::MovieSpec spec;
  spec.tracks.push_back(Track([&](BoxWriter& w) { WriteEdits(w, c.edits, c.version); }));
  nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(nqmp4coretrack_get_edit_count(track.get()), c.edits.size());
  for (uint32_t i = 0; i < c.edits.size(); ++i) {
    Mp4Edit e;
    ASSERT_EQ(nqmp4coretrack_get_edit(track.get(), i, &e), MP4_OK);
    EXPECT_EQ(e.segment_duration, c.edits[i].duration);
    EXPECT_EQ(e.media_time, c.edits[i].media_time);
    EXPECT_EQ(e.media_rate, 0x10000);
  }
  Mp4Edit e;
  EXPECT_EQ(nqmp4coretrack_get_edit(track.get(), static_cast<uint32_t>(c.edits.size()), &e), MP4_ERROR);
  for (uint32_t i = 0; i < 10; ++i) {
    Mp4SampleInfo info;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), i, &info), MP4_OK);
    EXPECT_EQ(info.pts, c.pts[i]) << "sample " << i;
    EXPECT_EQ((info.flags & MP4_INFO_DISCARD) != 0, c.discard[i]) << "sample " << i;
  }
}

// cts of the ten samples: 3000 12000 6000 9000 18000 18000 21000 22500 24000 25500,
// each lasting 3000 (the first six) or 1500.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditListTest,
    testing::Values(
        // The usual B-frame delay: media from 3000 (the first cts) on.
        EditCase{"delay", {{1000, 3000}}, 0,
                 {0, 9000, 3000, 6000, 15000, 15000, 18000, 19500, 21000, 22500},
                 {false, false, false, false, false, false, false, false, false, false}},
        // An empty edit of 100 ms (9000 media units) first, then media from
        // 6000 for 150 ms (13500 units, to 19500): sample 0 (3000-6000) ends at
        // the start, samples from 21000 on begin after the end, 18000 is shown.
        EditCase{"empty_then_short", {{100, -1}, {150, 6000}}, 1,
                 {6000, 15000, 9000, 12000, 21000, 21000, 24000, 25500, 27000, 28500},
                 {true, false, false, false, false, false, true, true, true, true}},
        // A start inside sample 2 (6000-9000): it straddles it and is shown,
        // with a negative time; sample 0 (3000-6000) ends before it.
        EditCase{"straddle", {{1000, 7000}}, 0,
                 {-4000, 5000, -1000, 2000, 11000, 11000, 14000, 15500, 17000, 18500},
                 {true, false, false, false, false, false, false, false, false, false}},
        // Two media edits: only the first sets the times and the window (50 ms,
        // to 7500); the second, a repeat from 3000, is listed only.
        EditCase{"two_media_edits", {{50, 3000}, {50, 3000}}, 0,
                 {0, 9000, 3000, 6000, 15000, 15000, 18000, 19500, 21000, 22500},
                 {false, true, false, true, true, true, true, true, true, true}}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(EditListTest, ACountPastTheBoxListsTheEntriesThatAreThere) {
  nqtest::MovieSpec spec;
  spec.tracks.push_back(Track([](BoxWriter& w) { WriteEdits(w, {{1000, 3000}}, 0, 1000000); }));
  nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_edit_count(track.get()), 1u);
  Mp4SampleInfo info;
  ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), 0, &info), MP4_OK);
  EXPECT_EQ(info.pts, 0);
  EXPECT_EQ(nqmp4coretrack_get_edit_count(nullptr), 0u);
}

// An "elst" claiming more bytes than its parent and the file hold, with a
// count to match, in a file opened as a player does (the strict open refuses
// it): the memory the list takes follows the bytes that are there, not the
// claims (a 441-byte input once took 1.1 MB).
TEST(EditListTest, AListClaimingPastItsParentTakesMemoryByTheBytesThere) {
  for (auto [count, size] : {std::pair<uint32_t, uint32_t>{45677, 0x006a0028}, {UINT32_MAX, 0x7fffffff}}) {
    SCOPED_TRACE(count);
    nqtest::MovieSpec spec;
    spec.tracks.push_back(Track([&, count = count, size = size](BoxWriter& w) {
      WriteEdits(w, {{1000, 3000}}, 0, count, nqtest::BoxSize::Declared(size));
    }));
    std::vector<uint8_t> bytes = nqtest::BuildMovie(spec).bytes;
    nqtest::SourceBehaviour player;
    player.open_flags = MP4_OPEN_PLAYER;
    nqtest::InputResult r = nqtest::RunInput(bytes.data(), bytes.size(), player);
    ASSERT_EQ(r.report.open_status, MP4_OK);
    ASSERT_EQ(r.report.tracks_opened, 1u);
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << bytes.size() << " bytes";
    EXPECT_EQ(r.leaked_bytes, 0u);
    EXPECT_TRUE(r.report.problems.empty());
  }
}

// Times at the ends of their ranges (an empty edit of 2^63 movie units, a
// media time near 2^63): the answers wrap, and the sanitizer build shows that
// no signed sum overflows on the way.
TEST(EditListTest, ExtremeTimesGiveAnswersWithoutOverflow) {
  for (int64_t media_time : {INT64_MAX - 1, int64_t{1} << 62}) {
    nqtest::MovieSpec spec;
    spec.tracks.push_back(Track([&](BoxWriter& w) {
      WriteEdits(w, {{uint64_t{1} << 63, -1}, {UINT64_MAX, media_time}}, 1);
    }));
    nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
    ASSERT_EQ(opened.status, MP4_OK);
    nqtest::TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
    ASSERT_NE(track, nullptr);
    for (uint32_t i = 0; i < 10; ++i) {
      Mp4SampleInfo info;
      ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), i, &info), MP4_OK);
      // Every sample ends before a start that late.
      EXPECT_NE(info.flags & MP4_INFO_DISCARD, 0u) << i;
    }
  }
}

// A pass over every sample in order reads each table entry about once and
// never seeks: after the first sample (the open looked up sample 0 already,
// so asking for it again repositions once), the caches of the tables answer.
// The sync flag steps through "stss" in order after one search for its start.
TEST(SampleInfoTest, AnOrderedPassReadsEachEntryOnceWithoutSeeking) {
  nqtest::TrackSpec t;
  t.timescale = 90000;
  for (uint32_t i = 0; i < 3000; ++i) t.sizes.push_back(100 + i % 37);
  for (uint32_t r = 0; r < 300; ++r) t.stts.push_back({10, 3000 + r % 3});
  for (uint32_t r = 0; r < 1000; ++r) t.ctts.push_back({3, r % 4 * 3000});
  t.samples_per_chunk = 7;
  t.has_stss = true;
  for (uint32_t k = 1; k <= 3000; k += 30) t.sync.push_back(k);
  nqtest::MovieSpec spec;
  spec.tracks.push_back(t);
  nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
  ASSERT_NE(track, nullptr);
  SampleTableBox& stbl = *track->sampleTable;
  Box* tables[] = {stbl.GetTimeToSample(), stbl.GetCompositionOffsets(), stbl.GetSampleSizes(),
                   stbl.GetSampleToChunk(), stbl.GetChunkOffsets()};
  for (Box* box : tables) box->GetStream()->ResetCounters();
  stbl.GetSyncSamples()->GetStream()->ResetCounters();
  uint32_t syncs = 0;
  for (uint32_t i = 0; i < 3000; ++i) {
    Mp4SampleInfo info;
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), i, &info), MP4_OK);
    syncs += (info.flags & MP4_INFO_SYNC) != 0;
  }
  EXPECT_EQ(syncs, 100u);
  for (Box* box : tables) {
    SCOPED_TRACE(box->GetBoxName());
    EXPECT_LE(box->GetStream()->GetCounters().seeks, 1u);
    EXPECT_LE(box->GetStream()->GetCounters().bytes_read, box->GetSize());
  }
  NQfileStream::Counters sync = stbl.GetSyncSamples()->GetStream()->GetCounters();
  EXPECT_LE(sync.seeks, 16u);  // the search for the first point: about log2(100) probes
  EXPECT_LE(sync.bytes_read, 4u * (100 + 16));
}

}  // namespace
