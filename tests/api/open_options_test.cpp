// The open with options: its arguments, what MP4_OPEN_TOLERANT passes over
// (a table of damaged files, each checking which tracks open and that nothing
// leaks), signed version-0 composition offsets, and tracks without samples
// (an initialisation segment).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;
using nqtest::MovieSpec;
using nqtest::TrackSpec;

// Opens small MP4 movies through the C interface under chosen flags and checks the statuses,
// notes, tracks and sample times that come back. Most inputs come from the movie builder as a
// specification whose tracks a test may damage first; the last test cuts a recorded file instead.
// The bytes go into a memory source, whose operation table and own address are handed to the
// library as integers. Later reads go through that source, so each test declares it before the
// file handle and the tracks, which are then destroyed first.
Mp4Status OpenWith(nqtest::MemorySource& source, const Mp4OpenOptions* options, Mp4CoreFile** file) {
  return nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                  reinterpret_cast<uintptr_t>(&source), options, file);
}

// Fills in the full structure size, so a refusal can only come from the flags or the source, not
// from the size check.
Mp4Status OpenFlags(nqtest::MemorySource& source, uint32_t flags, Mp4CoreFile** file) {
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  return OpenWith(source, &options, file);
}

// The default sizes matter to the tolerant test, which expects three samples in each opened track
// and 10 bytes in the first.
TrackSpec Track(uint32_t id, const char* handler, std::vector<uint32_t> sizes = {10, 20, 30}) {
  TrackSpec t;
  t.track_id = id;
  t.handler = handler;
  t.sizes = std::move(sizes);
  return t;
}

// Identifiers run from 1 in order, so `tracks[1]` is track 2. Tests damage a track by index but
// check it by identifier.
MovieSpec ThreeTracks() {
  MovieSpec m;
  m.tracks = {Track(1, "vide"), Track(2, "soun"), Track(3, "meta")};
  return m;
}

TEST(OpenOptions, ArgumentsAreChecked) {
  std::vector<uint8_t> bytes = nqtest::BuildMovie(ThreeTracks()).bytes;
  nqtest::MemorySource source(bytes);
  Mp4CoreFile* file = nullptr;
  // No options, and options without flags: the strict open.
  ASSERT_EQ(OpenWith(source, nullptr, &file), MP4_OK);
  nqmp4corefile_close(file);
  ASSERT_EQ(OpenFlags(source, 0, &file), MP4_OK);
  EXPECT_EQ(nqmp4corefile_refresh(file), MP4_ERROR);  // nothing to refresh without fragments
  nqmp4corefile_close(file);
  // A later, larger structure is accepted; one smaller than the first is not.
  struct Grown {
    // Must stay the first member: the library gets the address of `base`, while the size stored in
    // it is that of all of `Grown`.
    Mp4OpenOptions base;
    uint32_t more;
  } grown{{sizeof(Grown), MP4_OPEN_PLAYER}, 0};
  ASSERT_EQ(OpenWith(source, &grown.base, &file), MP4_OK);
  // The same bytes refused a refresh when opened with flags 0, so the answer depends on the flags
  // of the open and not on the content.
  EXPECT_EQ(nqmp4corefile_refresh(file), MP4_OK);
  nqmp4corefile_close(file);
  // Closing took the pointer by value and left it set. Clearing it lets the later null check prove
  // that no refused open handed out a handle.
  file = nullptr;
  // Four bytes cannot hold both the size field and the 32-bit flags.
  Mp4OpenOptions small{4, MP4_OPEN_FRAGMENTS};
  EXPECT_EQ(OpenWith(source, &small, &file), MP4_ERROR);
  // Tries bits 4 to 31 one at a time; the shift past bit 31 gives 0 and ends the loop.
  // MP4_OPEN_PLAYER alone was accepted above, so the added bit must be what is refused.
  for (uint32_t bit = 0x10; bit != 0; bit <<= 1) EXPECT_EQ(OpenFlags(source, bit | MP4_OPEN_PLAYER, &file), MP4_ERROR);
  EXPECT_EQ(file, nullptr);
  Mp4OpenOptions player{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  EXPECT_EQ(nqmp4corefile_open_with_options(nullptr, &player, &file), MP4_ERROR);
  EXPECT_EQ(nqmp4corefile_open_with_options("/nonexistent/file.mp4", &player, &file), MP4_ERROR);
  EXPECT_EQ(nqmp4corefile_refresh(nullptr), MP4_ERROR);
  EXPECT_EQ(nqmp4corefile_get_open_note(nullptr, 0), nullptr);
}

// ---- Tolerant reading ------------------------------------------------------

struct TolerantCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  std::vector<uint8_t> (*build)();
  // Only identifiers 1 to 3 are tried, so a case cannot expect others.
  std::vector<uint32_t> tracks;  // the tracks the tolerant open hands out
  // Matched as a substring, so the rest of the wording may change freely.
  const char* note;              // words of its note (nullptr: none)
  bool strict_fails = true;      // whether the strict open fails on it
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the structure.
void PrintTo(const TolerantCase& c, std::ostream* os) { *os << c.name; }

// The tail goes behind a complete movie, so no offset inside the movie shifts and all three tracks
// stay readable.
std::vector<uint8_t> WithTail(std::initializer_list<uint8_t> tail) {
  std::vector<uint8_t> bytes = nqtest::BuildMovie(ThreeTracks()).bytes;
  bytes.insert(bytes.end(), tail);
  return bytes;
}

// A "mett" metadata entry: text fields, nothing the generic MPEG entry could read.
uint32_t MettEntry(BoxWriter& w) {
  w.Box("mett", [](BoxWriter& b) { b.Zeros(6).U16(1).CStr("").CStr("application/x-meta+text; charset=utf-8"); });
  return 1;
}

// An audio entry whose "esds" claims more bytes than the entry holds.
uint32_t BrokenAudioEntry(BoxWriter& w) {
  nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [](BoxWriter& b) {
    // The header claims 1 MiB, but only four payload bytes follow. They are damaged too: in the
    // descriptor length 80 80 20 a set high bit means another byte follows, giving 32 bytes that
    // are not there.
    b.FullBox("esds", 0, 0, [](BoxWriter& e) { e.Bytes({0x03, 0x80, 0x80, 0x20}); }, BoxSize::Declared(0x100000));
  });
  return 1;
}

// The tails differ in how the last header fails: too short to be a header, a size of 4 that cannot
// cover its own 8 bytes, and a size of 256 with only 12 bytes present. The strict open accepts the
// last of these, hence its `false`.
std::vector<TolerantCase> TolerantCases() {
  return {
      {"ThreeBytesAfterTheLastBox", [] { return WithTail({1, 2, 3}); }, {1, 2, 3}, "after the last whole box"},
      {"HeaderWithSizeBelowEight", [] { return WithTail({0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0}); }, {1, 2, 3},
       "after the last whole box"},
      {"BoxRunningPastTheEnd", [] { return WithTail({0, 0, 1, 0, 'm', 'd', 'a', 't', 1, 2, 3, 4}); }, {1, 2, 3},
       "after the last whole box", false},
      {"UnknownEntryInOneOfThreeTracks",
       [] {
         MovieSpec m = ThreeTracks();
         // An entry of unknown type is not damage to the tolerant open: track 3 is still handed
         // out, and no note is left.
         m.tracks[2].sample_entries = MettEntry;
         return nqtest::BuildMovie(m).bytes;
       },
       {1, 2, 3}, nullptr},
      {"DamagedTrackAmongGoodOnes",
       [] {
         MovieSpec m = ThreeTracks();
         m.tracks[1].sample_entries = BrokenAudioEntry;
         return nqtest::BuildMovie(m).bytes;
       },
       {1, 3}, "track 2: dropped"},
  };
}

class TolerantOpen : public testing::TestWithParam<TolerantCase> {};

TEST_P(TolerantOpen, OpensTheTracksThatCanBeRead) {
  const TolerantCase& c = GetParam();
  std::vector<uint8_t> bytes = c.build();
  // Taken before the inner block, so that the comparison at the end runs after the source, file
  // and tracks of that block are gone.
  uint64_t live_before = nq::GetAllocationStats().live_blocks;
  {
    nqtest::MemorySource source(bytes);
    Mp4CoreFile* strict = nullptr;
    Mp4Status status = source.Open(&strict);
    // Compares both ways: a strict open that succeeds unexpectedly fails the test just as one that
    // fails unexpectedly.
    EXPECT_EQ(status != MP4_OK, c.strict_fails) << status;
    if (status == MP4_OK) nqmp4corefile_close(strict);

    Mp4CoreFile* raw = nullptr;
    ASSERT_EQ(OpenFlags(source, MP4_OPEN_TOLERANT | MP4_OPEN_EMPTY_TRACKS, &raw), MP4_OK);
    // Owns the handle from here on, so an early return from a failed assertion still closes it.
    nqtest::FilePtr file(raw);
    const char* note = nqmp4corefile_get_open_note(raw, 0);
    if (c.note == nullptr) {
      EXPECT_EQ(note, nullptr) << note;
    } else {
      ASSERT_NE(note, nullptr);
      EXPECT_NE(std::strstr(note, c.note), nullptr) << note;
    }
    for (uint32_t id : {1u, 2u, 3u}) {
      bool want = std::find(c.tracks.begin(), c.tracks.end(), id) != c.tracks.end();
      // Released at the end of each pass, before the file it was opened from.
      nqtest::TrackPtr track(nqmp4coretrack_open(raw, id));
      EXPECT_EQ(track != nullptr, want) << "track " << id;
      if (track == nullptr) continue;
      EXPECT_EQ(nqmp4coretrack_get_sample_count(track.get()), 3u);
      Mp4CoreSample s{};
      EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &s, UINT32_MAX), MP4_OK);
      EXPECT_EQ(s.size, 10u);
    }
  }
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, live_before);
}

INSTANTIATE_TEST_SUITE_P(Damage, TolerantOpen, testing::ValuesIn(TolerantCases()),
                         [](const testing::TestParamInfo<TolerantCase>& info) { return info.param.name; });

TEST(TolerantOpen, FailsWhenNoTrackIsLeftOrTheMovieIsDamaged) {
  MovieSpec m;
  // The same damage is passed over when other tracks are good; here dropping the only track leaves
  // nothing to open.
  m.tracks = {Track(1, "soun")};
  m.tracks[0].sample_entries = BrokenAudioEntry;
  nqtest::MemorySource only_broken(nqtest::BuildMovie(m).bytes);
  Mp4CoreFile* file = nullptr;
  EXPECT_NE(OpenFlags(only_broken, MP4_OPEN_PLAYER, &file), MP4_OK);
  EXPECT_EQ(file, nullptr);
  // Damage before the movie box is not passed over.
  std::vector<uint8_t> bytes = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  std::vector<uint8_t> movie = nqtest::BuildMovie(ThreeTracks()).bytes;
  // The same kind of undersized header is tolerated behind the movie. In front of it, the open
  // must fail, although a whole movie follows.
  bytes.insert(bytes.end(), movie.begin(), movie.end());
  nqtest::MemorySource damaged_first(bytes);
  EXPECT_NE(OpenFlags(damaged_first, MP4_OPEN_PLAYER, &file), MP4_OK);
  EXPECT_EQ(file, nullptr);
}

// ---- Signed version-0 offsets ----------------------------------------------

TEST(SignedCompositionOffsets, VersionZeroOffsetsAboveTwoToThe31AreNegativeWithTheFlag) {
  MovieSpec m;
  m.tracks = {Track(1, "vide", {5, 6, 7, 8})};
  // Four samples, each lasting 100, so the decoding times are 0, 100, 200 and 300.
  m.tracks[0].stts = {{4, 100}};
  // As a phone writes them: -100 stored in a version-0 box.
  m.tracks[0].ctts = {{1, 200}, {1, static_cast<uint32_t>(-100)}, {2, 0}};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
  const uint64_t want_signed[] = {200, 0, 200, 300};
  // The second sum is 100 + 4294967196 = 2^32, so it needs 64-bit arithmetic; in 32 bits it would
  // wrap to 0 and look like the signed result.
  const uint64_t want_unsigned[] = {200, uint64_t{100} + 0xFFFFFF9Cu, 200, 300};
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag ? "signed" : "as stored");
    nqtest::MemorySource source(bytes);
    Mp4CoreFile* raw = nullptr;
    ASSERT_EQ(OpenFlags(source, flag ? MP4_OPEN_SIGNED_CTTS : 0, &raw), MP4_OK);
    nqtest::FilePtr file(raw);
    nqtest::TrackPtr track(nqmp4coretrack_open(raw, 1));
    ASSERT_NE(track, nullptr);
    for (int i = 0; i < 4; ++i) {
      Mp4CoreSample s{};
      ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &s, UINT32_MAX), MP4_OK);
      // For the unsigned second sample the high word is 1 and the low word 0, so both halves must
      // be joined to tell it from time 0.
      uint64_t cts = (uint64_t{s.cts_high} << 32) | s.cts_low;
      EXPECT_EQ(cts, flag ? want_signed[i] : want_unsigned[i]) << "sample " << i;
    }
    // Seeks by time see the same times.
    uint64_t actual = 0;
    ASSERT_EQ(nqmp4coretrack_seekto_CTS(track.get(), 10, &actual), MP4_OK);
    // With the flag, the second sample at time 0 lies before 10. Without it no sample does, and
    // the seek lands on the earliest time, 200.
    EXPECT_EQ(actual, flag ? 0u : 200u);
  }
}

// ---- Tracks without samples ------------------------------------------------

TEST(EmptyTracks, AnInitialisationSegmentOpensEveryTrack) {
  // The "moov" of a fragmented recording, cut before its first fragment.
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_empty_moov.mp4"));
  // Stops here if the recording could not be read, since the walk below would otherwise find
  // nothing to cut.
  ASSERT_GT(bytes.size(), 64u);
  size_t cut = 0;
  while (cut + 8 <= bytes.size()) {
    // Box sizes are big-endian. The first byte is widened to unsigned before its shift, as a value
    // of 0x80 or more would not fit a signed int.
    uint32_t size = (uint32_t{bytes[cut]} << 24) | (bytes[cut + 1] << 16) | (bytes[cut + 2] << 8) | bytes[cut + 3];
    // Sizes below 8 end the walk as well; a size of 0 would otherwise repeat the same position
    // forever.
    if (std::memcmp(&bytes[cut + 4], "moof", 4) == 0 || size < 8) break;
    cut += size;
  }
  bytes.resize(cut);
  nqtest::MemorySource source(bytes);
  Mp4CoreFile* strict = nullptr;
  ASSERT_EQ(source.Open(&strict), MP4_OK);
  nqtest::FilePtr strict_file(strict);
  EXPECT_EQ(nqmp4coretrack_open(strict, 1), nullptr);  // the strict open hands out no empty track
  // Zero stands for no such track.
  EXPECT_EQ(nqmp4corefile_get_video_trackid(strict), 0u);

  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(OpenFlags(source, MP4_OPEN_PLAYER, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  EXPECT_EQ(nqmp4corefile_get_video_trackid(raw), 1u);
  EXPECT_EQ(nqmp4corefile_get_audio_trackid(raw), 2u);
  EXPECT_EQ(nqmp4corefile_get_video_width(raw), 160u);  // frag_empty_moov.mp4.facts
  nqtest::TrackPtr video(nqmp4coretrack_open(raw, 1));
  nqtest::TrackPtr audio(nqmp4coretrack_open(raw, 2));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  // The track has no samples, yet the format queries below must answer, because the sample
  // descriptions are stored in the "moov".
  EXPECT_EQ(nqmp4coretrack_get_sample_count(video.get()), 0u);
  EXPECT_EQ(nqmp4coretrack_get_sample_type(video.get()), 0x61766331u);  // avc1
  uint32_t profile = 0, rate = 0, channels = 0;
  EXPECT_EQ(nqmp4coretrack_get_h264_profile(video.get(), &profile), MP4_OK);
  EXPECT_EQ(profile, 100u);
  EXPECT_EQ(nqmp4coretrack_get_track_sample_rate(audio.get(), &rate), MP4_OK);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(nqmp4coretrack_get_track_channel_count(audio.get(), &channels), MP4_OK);
  EXPECT_EQ(channels, 2u);
  uint32_t esd_size = 0;
  EXPECT_NE(nqmp4coretrack_get_ESD(audio.get(), &esd_size), nullptr);
  for (Mp4CoreTrack* t : {video.get(), audio.get()}) {
    Mp4CoreSample s{};
    EXPECT_EQ(nqmp4coretrack_get_next_sample(t, &s, UINT32_MAX), MP4_NO_MORE_SAMPLES);
    EXPECT_EQ(nqmp4coretrack_get_next_random_access_point(t, &s, UINT32_MAX), MP4_NO_MORE_SAMPLES);
    EXPECT_EQ(nqmp4coretrack_get_next_sample_size(t), 0u);
    // Even index 0 is out of range when there are no samples.
    EXPECT_EQ(nqmp4coretrack_seekto_sample(t, 0), MP4_ERROR);
    // Start at 1 so that the zeros checked below must have been written by the call.
    uint32_t total = 1, count = 1;
    EXPECT_EQ(nqmp4coretrack_get_track_size(t, &total, &count), MP4_OK);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(count, 0u);
  }
}

}  // namespace
