// The stream interface: segments made by ffmpeg pushed whole, byte by byte
// and in random cuts, compared with ffprobe's packets of the same content
// read as one file; fragments from the fragment builder for the timing
// rules, the memory bound and damaged input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/fragment_builder.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

using nqtest::MediaDir;
using nqtest::MediaPath;

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

struct Packet {  // one line of a .packets file (ffprobe)
  uint32_t track_id;
  int64_t pts, dts;
  uint32_t duration;
  bool key;
  uint32_t size;
  uint32_t adler;
};

std::vector<Packet> ReadPackets(const std::string& path) {
  std::vector<Packet> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Packet p{};
    std::string key, adler;
    row >> p.track_id >> p.pts >> p.dts >> p.duration >> key >> p.size >> adler;
    p.key = key == "K";
    p.adler = static_cast<uint32_t>(std::stoul(adler, nullptr, 16));
    out.push_back(p);
  }
  return out;
}

struct Taken {
  Mp4StreamSample info;
  uint32_t adler;
  std::vector<uint8_t> bytes;
};

struct StreamCloser {
  void operator()(Mp4Stream* s) const { nqmp4_stream_close(s); }
};
using StreamPtr = std::unique_ptr<Mp4Stream, StreamCloser>;

StreamPtr Open() {
  Mp4Stream* raw = nullptr;
  EXPECT_EQ(nqmp4_stream_open(nullptr, &raw), MP4_OK);
  return StreamPtr(raw);
}

// Takes every sample available now: asks for the size, then the bytes.
Mp4Status TakeAll(Mp4Stream* stream, std::vector<Taken>* taken) {
  for (;;) {
    Mp4StreamSample s{};
    s.size = sizeof s;
    Mp4Status status = nqmp4_stream_next_sample(stream, &s, nullptr, 0);
    if (status != MP4_OK) return status;
    std::vector<uint8_t> bytes(s.sample_size + 1);
    if (s.sample_size != 0) {
      Mp4StreamSample again = s;
      EXPECT_EQ(nqmp4_stream_next_sample(stream, &again, bytes.data(), s.sample_size - 1), MP4_ERROR)
          << "a buffer short by one byte is refused";
    }
    Mp4StreamSample got{};
    got.size = sizeof got;
    status = nqmp4_stream_next_sample(stream, &got, bytes.data(), s.sample_size);
    if (status != MP4_OK) return status;
    EXPECT_EQ(got.dts, s.dts);
    EXPECT_EQ(got.track_id, s.track_id);
    bytes.resize(got.sample_size);
    taken->push_back(Taken{got, Adler32(bytes.data(), bytes.size()), bytes});
  }
}

// Appends `bytes` in pieces cut by `cuts` (sizes; repeated), taking every
// sample after each append.
void Feed(Mp4Stream* stream, const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes,
          std::vector<Taken>* taken) {
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    size_t n = std::min(sizes[k++ % sizes.size()], bytes.size() - at);
    ASSERT_EQ(nqmp4_stream_append(stream, bytes.data() + at, n), MP4_OK) << "at " << at;
    at += n;
    Mp4Status status = TakeAll(stream, taken);
    ASSERT_EQ(status, MP4_NEED_MORE_DATA) << "at " << at;
  }
}

std::vector<uint8_t> Bytes(const std::string& name) { return nqtest::ReadFileBytes(MediaPath(MediaDir::kTestData, name)); }

// Each sample against ffprobe's packet in the same place of its track: the
// same size, key flag, bytes and duration (but the last), and
// decoding times that differ from ffprobe's by one shift per track (ffprobe
// moves them by the edit list; the stream gives them as stored). The pts are
// ffprobe's, or with `pts_exact` false ffprobe's moved by one constant per
// track (for negative composition offsets ffprobe puts back the delay that
// they took out). Samples that ffprobe leaves out (past the edit list's end)
// are marked as discarded.
void ExpectPackets(const std::vector<Taken>& taken, const std::vector<Packet>& packets, const std::string& what,
                   bool pts_exact = true) {
  std::vector<uint32_t> ids;
  for (const Packet& p : packets) {
    if (std::find(ids.begin(), ids.end(), p.track_id) == ids.end()) ids.push_back(p.track_id);
  }
  for (uint32_t id : ids) {
    std::vector<const Packet*> want;
    std::vector<const Taken*> got;
    for (const Packet& p : packets) if (p.track_id == id) want.push_back(&p);
    for (const Taken& t : taken) if (t.info.track_id == id) got.push_back(&t);
    ASSERT_GE(got.size(), want.size()) << what << " track " << id;
    for (size_t i = want.size(); i < got.size(); ++i) {
      EXPECT_NE(got[i]->info.flags & MP4_INFO_DISCARD, 0u) << what << " track " << id << " extra sample " << i;
    }
    int64_t shift = static_cast<int64_t>(got[0]->info.dts) - want[0]->dts;
    int64_t pts_shift = pts_exact ? 0 : got[0]->info.pts - want[0]->pts;
    for (size_t i = 0; i < want.size(); ++i) {
      const Packet& p = *want[i];
      const Mp4StreamSample& s = got[i]->info;
      SCOPED_TRACE(what + " track " + std::to_string(id) + " sample " + std::to_string(i));
      ASSERT_EQ(s.pts - p.pts, pts_shift);
      ASSERT_EQ(static_cast<int64_t>(s.dts) - p.dts, shift);
      ASSERT_EQ(s.sample_size, p.size);
      ASSERT_EQ((s.flags & MP4_INFO_SYNC) != 0, p.key);
      ASSERT_EQ(got[i]->adler, p.adler);
      // ffprobe gives no duration (0) for some first audio packets and its own guess for the last one.
      if (p.duration != 0 && i + 1 < want.size()) {
        ASSERT_EQ(s.duration, p.duration);
      }
    }
  }
}

// Each sample against the library's own read of the same bytes as one file:
// the same times, flags, size and bytes, track by track.
void ExpectFileRead(const std::vector<Taken>& taken, const std::vector<uint8_t>& all, const std::string& what) {
  auto source = std::make_unique<nqtest::MemorySource>(all);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                     reinterpret_cast<uintptr_t>(source.get()), &options, &raw),
            MP4_OK);
  nqtest::FilePtr file(raw);
  std::vector<std::pair<uint32_t, uint32_t>> next;  // track id, index
  for (const Taken& t : taken) {
    uint32_t index = 0;
    for (auto& n : next) {
      if (n.first == t.info.track_id) index = n.second++;
    }
    if (index == 0) {
      bool seen = false;
      for (auto& n : next) seen = seen || n.first == t.info.track_id;
      if (!seen) next.push_back({t.info.track_id, 1});
    }
    nqtest::TrackPtr track(nqmp4coretrack_open(file.get(), t.info.track_id));
    ASSERT_NE(track, nullptr);
    Mp4SampleInfo info{};
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), index, &info), MP4_OK) << what;
    SCOPED_TRACE(what + " file read, track " + std::to_string(t.info.track_id) + " sample " + std::to_string(index));
    ASSERT_EQ(t.info.dts, info.dts);
    ASSERT_EQ(t.info.cts, info.cts);
    ASSERT_EQ(t.info.pts, info.pts);
    ASSERT_EQ(t.info.sample_size, info.size);
    ASSERT_EQ(t.info.duration, info.duration);
    ASSERT_EQ(t.info.flags & (MP4_INFO_SYNC | MP4_INFO_DISCARD), info.flags);
    ASSERT_EQ(t.bytes, std::vector<uint8_t>(all.begin() + info.position, all.begin() + info.position + info.size));
  }
}

struct Presentation {
  const char* label;
  std::vector<std::string> files;
  const char* packets;
  bool pts_exact;
};

std::vector<Presentation> Presentations() {
  return {
      {"dash", {"stream/dash/init-0.mp4", "stream/dash/seg-0-1.m4s", "stream/dash/seg-0-2.m4s",
                "stream/dash/seg-0-3.m4s", "stream/dash/seg-0-4.m4s"}, "stream/dash_0.packets", true},
      {"hls", {"stream/hls/init.mp4", "stream/hls/seg0.m4s", "stream/hls/seg1.m4s", "stream/hls/seg2.m4s",
               "stream/hls/seg3.m4s"}, "stream/hls.packets", true},
      {"cmaf", {"stream/cmaf.mp4"}, "stream/cmaf.packets", false},
      {"progressive", {"h264_aac_chapters.mp4"}, "stream/progressive.packets", true},
  };
}

TEST(Stream, SegmentsCutAnyWayGiveFfprobesPackets) {
  for (const Presentation& p : Presentations()) {
    std::vector<std::vector<uint8_t>> segments;
    std::vector<uint8_t> all;
    for (const std::string& f : p.files) {
      segments.push_back(Bytes(f));
      ASSERT_FALSE(segments.back().empty()) << f;
      all.insert(all.end(), segments.back().begin(), segments.back().end());
    }
    std::vector<Packet> packets = ReadPackets(MediaPath(MediaDir::kTestData, p.packets));
    ASSERT_FALSE(packets.empty());
    std::mt19937 random(7);
    std::vector<size_t> random_cuts;
    for (int i = 0; i < 200; ++i) random_cuts.push_back(1 + random() % 3000);
    struct Mode {
      const char* name;
      std::vector<size_t> sizes;  // empty: segment by segment
    };
    for (const Mode& mode : {Mode{"whole segments", {}}, Mode{"byte by byte", {1}}, Mode{"random cuts", random_cuts}}) {
      StreamPtr stream = Open();
      std::vector<Taken> taken;
      if (mode.sizes.empty()) {
        for (const auto& segment : segments) Feed(stream.get(), segment, {segment.size()}, &taken);
      } else {
        Feed(stream.get(), all, mode.sizes, &taken);
      }
      ASSERT_EQ(nqmp4_stream_end(stream.get()), MP4_OK);
      ASSERT_EQ(TakeAll(stream.get(), &taken), MP4_NO_MORE_SAMPLES);
      ExpectPackets(taken, packets, std::string(p.label) + ", " + mode.name, p.pts_exact);
      if (mode.sizes.empty()) ExpectFileRead(taken, all, p.label);
      if (p.files.size() > 1) {
        // A sample's segment is the media segment it came in (segment 0 being the first after the init).
        for (const Taken& t : taken) {
          ASSERT_LT(t.info.segment, p.files.size() - 1);
        }
        EXPECT_EQ(taken.back().info.segment, p.files.size() - 2) << p.label;
      }
    }
  }
}

// Packets of the ffprobe list from the `nth` key frame (from 0) on, or
// before it.
std::vector<Packet> FromKey(const std::vector<Packet>& packets, int nth, bool before) {
  int keys = -1;
  std::vector<Packet> out;
  for (const Packet& p : packets) {
    if (p.key) ++keys;
    if ((keys >= nth) != before) out.push_back(p);
  }
  return out;
}

TEST(Stream, AnInitSwitchChangesTheRepresentationOnTheSameTimeline) {
  std::vector<Packet> low = ReadPackets(MediaPath(MediaDir::kTestData, "stream/dash_1.packets"));
  std::vector<Packet> high = ReadPackets(MediaPath(MediaDir::kTestData, "stream/dash_0.packets"));
  std::vector<uint8_t> init0 = Bytes("stream/dash/init-0.mp4"), init1 = Bytes("stream/dash/init-1.mp4");
  // Whether the two decoder configurations differ, from the files.
  auto avcc = [](const std::vector<uint8_t>& b) {
    const char tag[] = "avcC";
    auto at = std::search(b.begin(), b.end(), tag, tag + 4);
    uint32_t size = (uint32_t{at[-4]} << 24) | (uint32_t{at[-3]} << 16) | (uint32_t{at[-2]} << 8) | at[-1];
    return std::vector<uint8_t>(at + 4, at - 4 + size);
  };
  bool changed = avcc(init0) != avcc(init1);
  for (bool reset : {false, true}) {
    StreamPtr stream = Open();
    std::vector<Taken> taken;
    Feed(stream.get(), init0, {init0.size()}, &taken);
    for (const char* f : {"stream/dash/seg-0-1.m4s", "stream/dash/seg-0-2.m4s"}) {
      std::vector<uint8_t> b = Bytes(f);
      Feed(stream.get(), b, {b.size()}, &taken);
    }
    if (reset) {
      // Half of the next high segment, then the switch.
      std::vector<uint8_t> b = Bytes("stream/dash/seg-0-3.m4s");
      Feed(stream.get(), std::vector<uint8_t>(b.begin(), b.begin() + 200), {200}, &taken);
      ASSERT_EQ(nqmp4_stream_reset(stream.get()), MP4_OK);
    }
    size_t before = taken.size();
    Feed(stream.get(), init1, {init1.size()}, &taken);
    for (const char* f : {"stream/dash/seg-1-3.m4s", "stream/dash/seg-1-4.m4s"}) {
      std::vector<uint8_t> b = Bytes(f);
      Feed(stream.get(), b, {777}, &taken);
    }
    ASSERT_EQ(nqmp4_stream_end(stream.get()), MP4_OK);
    ASSERT_EQ(TakeAll(stream.get(), &taken), MP4_NO_MORE_SAMPLES);
    std::vector<Packet> want = FromKey(high, 2, true), tail = FromKey(low, 2, false);
    want.insert(want.end(), tail.begin(), tail.end());
    ExpectPackets(taken, want, reset ? "switch after a reset" : "switch");
    ASSERT_GT(taken.size(), before);
    EXPECT_EQ((taken[before].info.flags & MP4_STREAM_NEW_INIT) != 0, changed);
    for (size_t i = 0; i < taken.size(); ++i) {
      if (i != before) {
        EXPECT_EQ(taken[i].info.flags & MP4_STREAM_NEW_INIT, 0u) << i;
      }
    }
    EXPECT_EQ(taken[before].info.segment, 2u);
  }
}

TEST(Stream, AResetDropsTheSegmentCutShortAndTheRepeatedSegmentFollows) {
  std::vector<Packet> packets = ReadPackets(MediaPath(MediaDir::kTestData, "stream/hls.packets"));
  std::vector<uint8_t> init = Bytes("stream/hls/init.mp4");
  std::vector<std::vector<uint8_t>> segs;
  for (int i = 0; i < 4; ++i) segs.push_back(Bytes("stream/hls/seg" + std::to_string(i) + ".m4s"));
  // Cut inside the "moof" of the second segment (nothing of it complete) and
  // deep inside its "mdat" (a prefix of its samples complete and taken).
  for (size_t cut : {size_t{100}, segs[1].size() - 3000}) {
    StreamPtr stream = Open();
    std::vector<Taken> taken;
    Feed(stream.get(), init, {init.size()}, &taken);
    Feed(stream.get(), segs[0], {segs[0].size()}, &taken);
    size_t first = taken.size();
    Feed(stream.get(), std::vector<uint8_t>(segs[1].begin(), segs[1].begin() + cut), {cut}, &taken);
    size_t partial = taken.size() - first;
    if (cut == 100) {
      EXPECT_EQ(partial, 0u);
    } else {
      EXPECT_GT(partial, 0u);
    }
    ASSERT_EQ(nqmp4_stream_reset(stream.get()), MP4_OK);
    for (int i = 1; i < 4; ++i) Feed(stream.get(), segs[i], {segs[i].size()}, &taken);
    ASSERT_EQ(nqmp4_stream_end(stream.get()), MP4_OK);
    ASSERT_EQ(TakeAll(stream.get(), &taken), MP4_NO_MORE_SAMPLES);
    // What was delivered of the cut segment comes again in full after the reset.
    std::vector<Taken> rest(taken.begin(), taken.begin() + first);
    rest.insert(rest.end(), taken.begin() + first + partial, taken.end());
    ExpectPackets(rest, packets, "after a reset at " + std::to_string(cut));
    for (size_t i = 0; i < partial; ++i) {
      EXPECT_EQ(taken[first + i].adler, taken[first + partial + i].adler) << i;
      EXPECT_EQ(taken[first + i].info.dts, taken[first + partial + i].info.dts) << i;
    }
  }
}

// ---- Fragments from the builder ---------------------------------------

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::RunSpec;
using nqtest::TrafSpec;

FragmentedSpec Fragments(uint32_t count, uint32_t samples, uint32_t size, bool tfdt) {
  FragmentedSpec spec;
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.timescale = 1000;
  spec.movie.tracks = {video};
  spec.trex = {nqtest::TrexSpec{1, 1, 40, size, nqtest::kNonSync}};
  for (uint32_t f = 0; f < count; ++f) {
    TrafSpec t;
    t.track_id = 1;
    t.base = TrafSpec::kMoof;
    if (tfdt) t.tfdt = uint64_t{f} * samples * 40;
    RunSpec r;
    r.count = samples;
    r.first_sample_flags = 0;
    t.runs = {r};
    spec.fragments.push_back(FragmentSpec{{t}});
  }
  return spec;
}

TEST(Stream, TimesFollowTheBuildersFragmentsWithAndWithoutTfdtAndAResetStartsAgain) {
  for (bool tfdt : {true, false}) {
    FragmentedSpec spec = Fragments(3, 5, 7, tfdt);
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
    const auto& want = built.Of(1);
    StreamPtr stream = Open();
    std::vector<Taken> taken;
    Feed(stream.get(), built.bytes, {3}, &taken);
    ASSERT_EQ(taken.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(taken[i].info.dts, want[i].dts) << i;
      EXPECT_EQ(taken[i].info.cts, want[i].cts) << i;
      EXPECT_EQ(taken[i].info.sample_size, want[i].size) << i;
      EXPECT_EQ((taken[i].info.flags & MP4_INFO_SYNC) != 0, want[i].sync) << i;
      EXPECT_EQ(taken[i].bytes, std::vector<uint8_t>(built.bytes.begin() + want[i].pos,
                                                     built.bytes.begin() + want[i].pos + want[i].size)) << i;
      EXPECT_EQ(taken[i].info.segment, i / 5) << i;
    }
    // The last fragment again after a reset: its "tfdt" gives its time; without
    // one it starts at 0, nothing carried over.
    ASSERT_EQ(nqmp4_stream_reset(stream.get()), MP4_OK);
    std::vector<uint8_t> last(built.bytes.begin() + built.fragment_ends[1], built.bytes.end());
    std::vector<Taken> again;
    Feed(stream.get(), last, {last.size()}, &again);
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[0].info.dts, tfdt ? want[10].dts : 0u);
    EXPECT_EQ(again[4].info.dts - again[0].info.dts, 4u * 40);
  }
}

TEST(Stream, HoldsOneFragmentWhateverTheLength) {
  // 2 seconds a fragment of 50 samples of 400 bytes: 30 fragments and 2 hours.
  auto peak_of = [](uint32_t fragments, size_t* fragment_bytes) {
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(Fragments(fragments, 50, 400, true));
    *fragment_bytes = built.fragment_ends[1] - built.fragment_ends[0];
    StreamPtr stream = Open();
    uint64_t base = nq::GetAllocationStats().live_bytes;
    nq::ResetAllocationPeak();
    std::vector<Taken> taken;
    size_t at = 0;
    size_t count = 0;
    for (size_t end : built.fragment_ends) {
      EXPECT_EQ(nqmp4_stream_append(stream.get(), built.bytes.data() + at, end - at), MP4_OK);
      at = end;
      EXPECT_EQ(TakeAll(stream.get(), &taken), MP4_NEED_MORE_DATA);
      count += taken.size();
      taken.clear();
    }
    EXPECT_EQ(count, size_t{fragments} * 50);
    return nq::GetAllocationStats().peak_bytes - base;
  };
  size_t fragment = 0;
  uint64_t short_peak = peak_of(30, &fragment);
  uint64_t long_peak = peak_of(3600, &fragment);
  EXPECT_LE(long_peak, short_peak + 1024) << "short " << short_peak << ", long " << long_peak;
  // One fragment's bytes (the "mdat" held while its samples are taken, with
  // the slack of its growth) and the init segment read twice, a constant.
  EXPECT_LE(long_peak, 2 * fragment + 256 * 1024) << "fragment " << fragment;
}

// ---- Bad input --------------------------------------------------------

std::vector<uint8_t> Header(uint64_t size, const char* type) {
  std::vector<uint8_t> h = {0, 0, 0, 1};
  h.insert(h.end(), type, type + 4);
  for (int i = 7; i >= 0; --i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return h;
}

TEST(Stream, BadInputGivesAStatusAndStopsTheAppendsUntilAReset) {
  std::vector<uint8_t> init = Bytes("stream/dash/init-0.mp4");
  std::vector<uint8_t> seg = Bytes("stream/dash/seg-0-1.m4s");
  {
    // A "moov" announced far past the limit: refused at its header, nothing allocated for it.
    StreamPtr stream = Open();
    uint64_t base = nq::GetAllocationStats().live_bytes;
    nq::ResetAllocationPeak();
    std::vector<uint8_t> h = Header(uint64_t{1} << 40, "moov");
    EXPECT_EQ(nqmp4_stream_append(stream.get(), h.data(), h.size()), MP4_ERROR);
    EXPECT_LT(nq::GetAllocationStats().peak_bytes - base, 64u * 1024);
    EXPECT_EQ(nqmp4_stream_append(stream.get(), init.data(), init.size()), MP4_ERROR) << "the failure stays";
    ASSERT_EQ(nqmp4_stream_reset(stream.get()), MP4_OK);
    EXPECT_EQ(nqmp4_stream_append(stream.get(), init.data(), init.size()), MP4_OK);
    EXPECT_EQ(nqmp4_stream_get_track_count(stream.get()), 1u);
  }
  {
    // A limit the caller sets: the init passes, a "moof" above it does not.
    StreamPtr stream = Open();
    ASSERT_EQ(nqmp4_stream_set_limit(stream.get(), init.size()), MP4_OK);
    EXPECT_EQ(nqmp4_stream_append(stream.get(), init.data(), init.size()), MP4_OK);
    ASSERT_EQ(nqmp4_stream_set_limit(stream.get(), 100), MP4_OK);
    EXPECT_EQ(nqmp4_stream_append(stream.get(), seg.data(), seg.size()), MP4_ERROR);
  }
  {
    // A run that points past the end of its "mdat", or before its start.
    for (int64_t error : {30, -30}) {
    FragmentedSpec spec = Fragments(2, 4, 10, true);
    spec.fragments[1].trafs[0].runs[0].offset_error = error;
    nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
    StreamPtr stream = Open();
    std::vector<Taken> taken;
    size_t first = built.fragment_ends[0];
    Feed(stream.get(), std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + first), {first}, &taken);
    EXPECT_EQ(taken.size(), 4u);
    EXPECT_EQ(nqmp4_stream_append(stream.get(), built.bytes.data() + first, built.bytes.size() - first), MP4_ERROR);
    EXPECT_EQ(nqmp4_stream_end(stream.get()), MP4_ERROR);
    }
  }
  {
    // A segment cut short: its complete samples come, then the end says so.
    StreamPtr stream = Open();
    std::vector<Taken> taken;
    Feed(stream.get(), init, {init.size()}, &taken);
    Feed(stream.get(), std::vector<uint8_t>(seg.begin(), seg.end() - 500), {seg.size() - 500}, &taken);
    size_t before = taken.size();
    EXPECT_GT(before, 0u);
    EXPECT_EQ(nqmp4_stream_end(stream.get()), MP4_END_OF_FILE);
    EXPECT_EQ(TakeAll(stream.get(), &taken), MP4_END_OF_FILE);
    EXPECT_EQ(taken.size(), before);
    EXPECT_EQ(nqmp4_stream_append(stream.get(), seg.data(), 1), MP4_ERROR) << "no appends after the end";
  }
  {
    // The media data before the movie cannot be read in push order.
    std::vector<uint8_t> moov_last = Bytes("h264_aac_moov_last.mp4");
    StreamPtr stream = Open();
    EXPECT_EQ(nqmp4_stream_append(stream.get(), moov_last.data(), moov_last.size()), MP4_NO_MOVIE);
    // Data that is not a box.
    StreamPtr other = Open();
    std::vector<uint8_t> junk = {0, 0, 0, 3, 'j', 'u', 'n', 'k'};
    EXPECT_EQ(nqmp4_stream_append(other.get(), junk.data(), junk.size()), MP4_ERROR);
  }
}

TEST(Stream, EvictionDropsOldSamplesAndTheirBytes) {
  FragmentedSpec spec = Fragments(4, 10, 1000, true);
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  StreamPtr stream = Open();
  ASSERT_EQ(nqmp4_stream_append(stream.get(), built.bytes.data(), built.bytes.size()), MP4_OK);
  uint64_t held = nq::GetAllocationStats().live_bytes;
  // The first three fragments (dts below 1200) go.
  ASSERT_EQ(nqmp4_stream_evict_before(stream.get(), 1, 1200), MP4_OK);
  EXPECT_LE(nq::GetAllocationStats().live_bytes + 30 * 1000, held);
  EXPECT_EQ(nqmp4_stream_evict_before(stream.get(), 2, 0), MP4_ERROR);
  std::vector<Taken> taken;
  EXPECT_EQ(TakeAll(stream.get(), &taken), MP4_NEED_MORE_DATA);
  ASSERT_EQ(taken.size(), 10u);
  EXPECT_EQ(taken[0].info.dts, built.Of(1)[30].dts);
}

TEST(Stream, ArgumentsAndTracks) {
  EXPECT_EQ(nqmp4_stream_open(nullptr, nullptr), MP4_ERROR);
  Mp4OpenOptions bad{sizeof(Mp4OpenOptions), 0x100};
  Mp4Stream* raw = nullptr;
  EXPECT_EQ(nqmp4_stream_open(&bad, &raw), MP4_ERROR);
  EXPECT_STREQ(nqmp4_status_string(MP4_NEED_MORE_DATA), "more data needed");
  StreamPtr stream = Open();
  Mp4StreamSample s{};
  s.size = sizeof s;
  EXPECT_EQ(nqmp4_stream_next_sample(stream.get(), &s, nullptr, 0), MP4_NEED_MORE_DATA);
  s.size = 4;
  EXPECT_EQ(nqmp4_stream_next_sample(stream.get(), &s, nullptr, 0), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_get_track_count(stream.get()), 0u);
  std::vector<uint8_t> init = Bytes("stream/hls/init.mp4");
  ASSERT_EQ(nqmp4_stream_append(stream.get(), init.data(), init.size()), MP4_OK);
  // What the library reads of the same init segment as a file.
  nqtest::OpenedFile file = nqtest::OpenBytes(init);
  ASSERT_EQ(nqmp4_stream_get_track_count(stream.get()), 2u);
  uint32_t id = 0, timescale = 0;
  MediaTypeCode type = 0;
  ASSERT_EQ(nqmp4_stream_get_track(stream.get(), 0, &id, &type, &timescale), MP4_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(type, MEDIA_TYPE_VIDEO);
  EXPECT_EQ(timescale, 12800u);  // 25 fps written by ffmpeg at 512 units a frame
  ASSERT_EQ(nqmp4_stream_get_track(stream.get(), 1, &id, &type, nullptr), MP4_OK);
  EXPECT_EQ(type, MEDIA_TYPE_AUDIO);
  EXPECT_EQ(nqmp4_stream_get_track(stream.get(), 2, &id, &type, &timescale), MP4_ERROR);
  Mp4CodecInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(nqmp4_stream_get_codec_info(stream.get(), 2, &info), MP4_OK);
  EXPECT_STREQ(info.codecs, "mp4a.40.2");
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(nqmp4_stream_get_codec_info(stream.get(), 9, &info), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_evict_before(nullptr, 1, 0), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_reset(nullptr), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_end(nullptr), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_append(nullptr, init.data(), 1), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_set_limit(stream.get(), 0), MP4_ERROR);
  nqmp4_stream_close(nullptr);
}

}  // namespace
