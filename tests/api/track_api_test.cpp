// The track reader through the public interface, on files built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "box/four_cc.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "platform/nq_memory.h"

namespace {

using nqtest::BoxWriter;
using nqtest::MovieSpec;
using nqtest::TrackPtr;
using nqtest::TrackSpec;

// The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
// undefined.
uint64_t Dts(const Mp4CoreSample& s) { return (uint64_t{s.dts_high} << 32) | s.dts_low; }
uint64_t Cts(const Mp4CoreSample& s) { return (uint64_t{s.cts_high} << 32) | s.cts_low; }

// A built file opened from memory, with its first track open.
struct Fixture {
  // Declaration order matters here: members are destroyed in reverse, so the track handle goes
  // before the opened file it came from, and the file before the movie it was built from.
  nqtest::BuiltMovie built;
  nqtest::OpenedFile opened;
  TrackPtr track;

  explicit Fixture(const MovieSpec& movie_spec, uint32_t track_id = 1) : built(nqtest::BuildMovie(movie_spec)) {
    opened = nqtest::OpenBytes(built.bytes);
    // When the file does not open, the track stays null, so a test has to assert that the track is
    // not null before it uses the handle.
    if (opened.status == MP4_OK) track.reset(nqmp4coretrack_open(opened.file.get(), track_id));
  }
  // Opens a further handle on the same file, with a reading position of its own. The result has to
  // be destroyed before the fixture, which holds when it is a local declared after it.
  TrackPtr Open(uint32_t track_id = 1) { return TrackPtr(nqmp4coretrack_open(opened.file.get(), track_id)); }
};

// Describes a track with one sample for each entry of sizes; everything else keeps the defaults of
// TrackSpec, among them 1000 time units per sample, which the decoding time checks below count on.
TrackSpec Video(std::vector<uint32_t> sizes) {
  TrackSpec t;
  t.sizes = std::move(sizes);
  return t;
}

MovieSpec One(TrackSpec t) {
  MovieSpec m;
  m.tracks.push_back(std::move(t));
  return m;
}

uint64_t Position(Mp4CoreTrack* track) {
  uint64_t p = 0;
  // This is an EXPECT because the ASSERT macros of gtest return without a value and so do not
  // compile in a function that returns one. A failure is recorded and the test goes on with
  // whatever is in p, 0 if nothing was written.
  EXPECT_EQ(nqmp4coretrack_get_next_sample_position_in_file(track, &p), MP4_OK);
  return p;
}

// Reads one whole sample with get_next_sample; returns its bytes.
std::vector<uint8_t> ReadWhole(Mp4CoreTrack* track, Mp4CoreSample* piece, Mp4Status* status) {
  // The extra byte keeps data() a usable buffer even for an empty sample, and makes the limit
  // larger than the sample, so that it comes in one piece.
  std::vector<uint8_t> bytes(nqmp4coretrack_get_next_sample_size(track) + 1);
  piece->buffer = bytes.data();
  *status = nqmp4coretrack_get_next_sample(track, piece, static_cast<uint32_t>(bytes.size()));
  // Cuts the buffer to what was delivered. A failed call can leave piece untouched, so callers
  // pass a zeroed piece, which gives an empty vector then, and check status before the bytes.
  bytes.resize(piece->size);
  return bytes;
}

TEST(TrackReader, PiecesOfALargeSample) {
  TrackSpec t = Video({1000, 30});
  t.samples_per_chunk = 2;
  Fixture f(One(t));
  ASSERT_NE(f.track, nullptr);
  Mp4CoreTrack* track = f.track.get();
  uint64_t start = f.built.sample_offsets[0][0];
  uint8_t buffer[400];
  const uint32_t want_size[] = {400, 400, 200};
  const uint32_t want_flags[] = {9, 0, 2};
  const uint32_t left_before[] = {1000, 600, 200};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(nqmp4coretrack_get_next_sample_size(track), left_before[k]);
    EXPECT_EQ(Position(track), start + 400u * k);
    Mp4CoreSample piece{};
    piece.buffer = buffer;
    ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, sizeof(buffer)), MP4_OK);
    EXPECT_EQ(piece.size, want_size[k]);
    EXPECT_EQ(piece.flags, want_flags[k]);
    EXPECT_EQ(Dts(piece), 0u);
    for (uint32_t j = 0; j < piece.size; ++j) ASSERT_EQ(buffer[j], nqtest::SampleByte(0, 0, 400 * k + j)) << j;
  }
  // Now at the second sample: whole in one piece.
  EXPECT_EQ(Position(track), f.built.sample_offsets[0][1]);
  Mp4CoreSample piece{};
  Mp4Status status;
  std::vector<uint8_t> bytes = ReadWhole(track, &piece, &status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(piece.flags, 11u);
  EXPECT_EQ(Dts(piece), 1000u);
  ASSERT_EQ(bytes.size(), 30u);
  EXPECT_EQ(bytes[29], nqtest::SampleByte(0, 1, 29));
  // The end of the track: nothing is delivered, and the structure says so
  // (no size or flags of the piece before it are left for the caller).
  piece.size = 1234;
  EXPECT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 100), MP4_NO_MORE_SAMPLES);
  EXPECT_EQ(piece.size, 0u);
  EXPECT_EQ(piece.flags, 0u);
  EXPECT_EQ(nqmp4coretrack_get_next_sample_size(track), 0u);
}

// Empty samples take their turn like others: each is delivered once, with MP4_OK, size 0 and the
// flags of a whole sample. With pieces of at most 3 bytes, the 5 byte sample takes two calls (3,
// 2) and the 7 byte sample three (3, 3, 1).
TEST(TrackReader, ZeroSizeSamplesAndPassingOver) {
  Fixture f(One(Video({0, 5, 0, 7})));
  ASSERT_NE(f.track, nullptr);
  // Taken after the track is open, so that the bytes read for opening do not count.
  uint64_t delivered_before = f.opened.source->bytes_delivered;
  const uint32_t sizes[] = {0, 5, 0, 7};
  for (uint32_t i = 0; i < 4; ++i) {
    Mp4CoreSample piece{};  // no buffer: the bytes are passed over
    ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 3), MP4_OK);
    EXPECT_EQ(piece.size, sizes[i] < 3 ? sizes[i] : 3u) << i;
    if (sizes[i] <= 3) {
      EXPECT_EQ(piece.flags, 11u) << i;
    } else {
      EXPECT_EQ(piece.flags, 9u);
      // Takes the rest of the sample, so that the next round of the outer loop starts at a sample
      // boundary.
      while ((piece.flags & MP4_SAMPLE_LAST_PIECE) == 0)
        ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 3), MP4_OK);
    }
  }
  // Passing over samples must not fetch their bytes: the source has delivered nothing since the
  // count was taken.
  EXPECT_EQ(f.opened.source->bytes_delivered, delivered_before);
  Mp4CoreSample piece{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 3), MP4_NO_MORE_SAMPLES);
}

// Makes n samples with sizes running from 10 to 16 and over again, so that neighbours differ and a
// mix-up of samples shows. Sync entries count from 1, so 1, 31 and 61 name the samples 0, 30 and
// 60 in the numbering of the seek functions.
TrackSpec SyncTrack(uint32_t n) {
  TrackSpec t;
  for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(10 + i % 7);
  t.samples_per_chunk = 4;
  t.has_stss = true;
  t.sync = {1, 31, 61};
  return t;
}

// Delivers the current sample whole with a random access function and says
// which sample it was (by its decoding time: 1000 units per sample).
uint32_t StepRandomAccess(Mp4CoreTrack* track, bool forward, Mp4Status* status) {
  // The limit of 1 << 20 is far above the sample sizes used here, so each sample must come whole,
  // with flags 11. The piece is checked whatever the status is, because a step that finds no
  // further point still delivers its sample.
  Mp4CoreSample piece{};
  *status = forward ? nqmp4coretrack_get_next_random_access_point(track, &piece, 1 << 20)
                    : nqmp4coretrack_get_prev_random_access_point(track, &piece, 1 << 20);
  EXPECT_EQ(piece.flags, 11u);
  return static_cast<uint32_t>(Dts(piece) / 1000);
}

// A random access step delivers the current sample first and then moves to the neighbouring point.
// The status therefore speaks of the move, while the piece holds the sample the handle stood on
// before it.
TEST(TrackReader, RandomAccessStepping) {
  Fixture f(One(SyncTrack(100)));
  ASSERT_NE(f.track, nullptr);
  Mp4CoreTrack* track = f.track.get();
  // This answers 0 although the track has three points; the test below gets 1 from a track without
  // a sync table. It tells whether every sample is a point, not whether there are any.
  EXPECT_EQ(nqmp4coretrack_is_random_seekable(track), 0u);
  EXPECT_EQ(nqmp4coretrack_get_random_access_sample_count(track), 3u);
  Mp4Status status;
  EXPECT_EQ(StepRandomAccess(track, true, &status), 0u);
  EXPECT_EQ(status, MP4_OK);
  EXPECT_EQ(StepRandomAccess(track, true, &status), 30u);
  EXPECT_EQ(status, MP4_OK);
  // The last point comes together with MP4_NO_MORE_SAMPLES, so a caller that drops the piece on
  // that status loses sample 60. Plain get_next_sample differs: it delivers the last sample with
  // MP4_OK and reports the end on the following call.
  EXPECT_EQ(StepRandomAccess(track, true, &status), 60u);
  EXPECT_EQ(status, MP4_NO_MORE_SAMPLES);
  // At the end the handle stays at the last point, whole: stepping back
  // delivers it again and moves on to the point before it.
  EXPECT_EQ(StepRandomAccess(track, true, &status), 60u);
  EXPECT_EQ(status, MP4_NO_MORE_SAMPLES);
  EXPECT_EQ(StepRandomAccess(track, false, &status), 60u);
  EXPECT_EQ(status, MP4_OK);
  EXPECT_EQ(StepRandomAccess(track, false, &status), 30u);
  EXPECT_EQ(status, MP4_OK);
  // The same rule holds at the front: sample 0 is delivered, there is no point before it, and the
  // handle stays there, so the forward step that follows delivers sample 0 again.
  EXPECT_EQ(StepRandomAccess(track, false, &status), 0u);
  EXPECT_EQ(status, MP4_NO_MORE_SAMPLES);
  EXPECT_EQ(StepRandomAccess(track, true, &status), 0u);
  EXPECT_EQ(StepRandomAccess(track, true, &status), 30u);

  // After a seek to 35 (nearest point: 30) the current sample comes first.
  for (bool forward : {false, true}) {
    // Sample 35 lies 5 from point 30 and 25 from point 60, so the index is set to 1. The sample
    // sought is delivered although it is no sync sample; the step then goes to index 2 (sample 60)
    // or index 0 (sample 0).
    ASSERT_EQ(nqmp4coretrack_seekto_sample(track, 35), MP4_OK);
    EXPECT_EQ(StepRandomAccess(track, forward, &status), 35u);
    EXPECT_EQ(status, MP4_OK);
    EXPECT_EQ(StepRandomAccess(track, forward, &status), forward ? 60u : 0u);
  }
  // Sample 50 is nearer to 60 than to 30, so the index becomes 2, a point that lies after the
  // current sample.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, 50), MP4_OK);
  EXPECT_EQ(StepRandomAccess(track, false, &status), 50u);
  EXPECT_EQ(StepRandomAccess(track, false, &status), 30u);  // index 2 stepped back to 1
}

TEST(TrackReader, WithoutSyncTableEverySampleIsAPoint) {
  Fixture f(One(Video({5, 6, 7})));
  ASSERT_NE(f.track, nullptr);
  EXPECT_EQ(nqmp4coretrack_is_random_seekable(f.track.get()), 1u);
  EXPECT_EQ(nqmp4coretrack_get_random_access_sample_count(f.track.get()), 3u);
  Mp4Status status;
  EXPECT_EQ(StepRandomAccess(f.track.get(), true, &status), 0u);
  EXPECT_EQ(StepRandomAccess(f.track.get(), true, &status), 1u);
  // The two forward steps delivered 0 and 1 and left the handle on sample 2. Turning round
  // therefore delivers 2 first, and only then 1.
  EXPECT_EQ(StepRandomAccess(f.track.get(), false, &status), 2u);
  EXPECT_EQ(StepRandomAccess(f.track.get(), false, &status), 1u);
}

TEST(TrackReader, SeekToSample) {
  Fixture f(One(SyncTrack(100)));
  Mp4CoreTrack* track = f.track.get();
  ASSERT_NE(track, nullptr);
  // Samples count from 0, so 99 is the last of the 100 and the count itself is refused.
  EXPECT_EQ(nqmp4coretrack_seekto_sample(track, 100), MP4_ERROR);
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, 99), MP4_OK);
  EXPECT_EQ(Position(track), f.built.sample_offsets[0][99]);
  Mp4CoreSample piece{};
  // Sample 99 has 10 + 99 % 7 = 11 bytes, so a 2 byte piece leaves it unfinished for the seek that
  // follows.
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 2), MP4_OK);
  EXPECT_EQ(piece.flags, 9u);
  EXPECT_EQ(Dts(piece), 99000u);
  // A seek discards the rest of a partly delivered sample.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, 3), MP4_OK);
  // The full 10 + 3 bytes of sample 3 are due, and the flags below are those of a whole sample, so
  // nothing of the interrupted sample 99 carries over.
  EXPECT_EQ(nqmp4coretrack_get_next_sample_size(track), 13u);
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 100), MP4_OK);
  EXPECT_EQ(piece.flags, 11u);
  EXPECT_EQ(Dts(piece), 3000u);
}

TEST(TrackReader, SeekToCompositionTime) {
  TrackSpec t = SyncTrack(100);
  // All 100 samples are shifted by 500, so sample i is composed at 1000 * i + 500 and the sync
  // samples lie at 500, 30500 and 60500. Results that mixed up decoding and composition times
  // would be off by 500.
  t.ctts = {{100, 500}};
  Fixture f(One(t));
  Mp4CoreTrack* track = f.track.get();
  ASSERT_NE(track, nullptr);
  struct Case {
    uint64_t time, actual;
  } cases[] = {{44000, 30500}, {46000, 60500}, {45500, 30500}, {0, 500}, {1u << 30, 60500}};
  for (const auto& c : cases) {
    uint64_t actual = 0;
    ASSERT_EQ(nqmp4coretrack_seekto_CTS(track, c.time, &actual), MP4_OK) << c.time;
    EXPECT_EQ(actual, c.actual) << c.time;
    Mp4CoreSample piece{};
    ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 1000), MP4_OK);
    // The time returned by the seek must be that of the sample delivered next, not merely a
    // computed one.
    EXPECT_EQ(Cts(piece), c.actual);
    EXPECT_EQ(piece.flags, 11u);
  }
  // The random access index follows the seek.
  uint64_t actual = 0;
  // The seek ends on sample 30, which is index 1, so the first step delivers 30 and the second
  // reaches index 2, sample 60.
  ASSERT_EQ(nqmp4coretrack_seekto_CTS(track, 44000, &actual), MP4_OK);
  Mp4Status status;
  EXPECT_EQ(StepRandomAccess(track, true, &status), 30u);
  EXPECT_EQ(StepRandomAccess(track, true, &status), 60u);
}

// Handles on one track share the table caches; used in turn, each still gets
// its own samples.
TEST(TrackReader, InterleavedHandlesStayCorrect) {
  TrackSpec t = SyncTrack(90);
  // The runs give samples 0 and 1 an offset of 100, samples 2 to 4 one of 300 and the rest 200.
  // The decoding time steps change at sample 40, so the two handles spend most of the loop in
  // different runs of the time table.
  t.ctts = {{2, 100}, {3, 300}, {85, 200}};
  t.stts = {{40, 1000}, {50, 1001}};
  Fixture f(One(t));
  TrackPtr a = f.Open(), b = f.Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The handles stay 45 samples apart in every round: a reads 0 to 44 and b reads 45 to 89.
  // Anything cached for one handle and used unchecked for the other would give wrong positions,
  // times or bytes.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(b.get(), 45), MP4_OK);
  std::vector<std::vector<uint8_t>> seen_a, seen_b;
  for (uint32_t i = 0; i < 45; ++i) {
    for (Mp4CoreTrack* h : {a.get(), b.get()}) {
      uint32_t sample = h == a.get() ? i : 45 + i;
      EXPECT_EQ(Position(h), f.built.sample_offsets[0][sample]) << sample;
      Mp4CoreSample piece{};
      Mp4Status status;
      std::vector<uint8_t> bytes = ReadWhole(h, &piece, &status);
      ASSERT_EQ(status, MP4_OK) << sample;
      // From sample 40 on the step is 1001, so sample 45 has the decoding time 40000 + 5 * 1001 =
      // 45005 and, with its offset of 200, the composition time 45205.
      uint64_t dts = sample < 40 ? sample * 1000ull : 40000ull + (sample - 40) * 1001ull;
      EXPECT_EQ(Dts(piece), dts) << sample;
      EXPECT_EQ(Cts(piece), dts + (sample < 2 ? 100 : sample < 5 ? 300 : 200)) << sample;
      ASSERT_EQ(bytes.size(), t.sizes[sample]);
      for (uint32_t j = 0; j < bytes.size(); ++j) ASSERT_EQ(bytes[j], nqtest::SampleByte(0, sample, j));
    }
  }
  Mp4CoreSample piece{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(b.get(), &piece, 100), MP4_NO_MORE_SAMPLES);
}

// A file cut inside a sample: the sample is not delivered as complete.
TEST(TrackReader, SampleBeyondTheEndOfTheFile) {
  MovieSpec movie_spec = One(Video({100, 200, 300}));
  // With the movie box in front, cutting the end of the file removes sample data only and the
  // tables stay whole, so the file still opens.
  movie_spec.moov_first = true;
  nqtest::BuiltMovie built = nqtest::BuildMovie(movie_spec);
  built.bytes.resize(built.sample_offsets[0][2] + 120);  // the last sample loses 180 bytes
  nqtest::OpenedFile opened = nqtest::OpenBytes(built.bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
  ASSERT_NE(track, nullptr);
  std::vector<uint8_t> buffer(1000);
  Mp4CoreSample piece{};
  piece.buffer = buffer.data();
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 1000), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 1000), MP4_OK);
  // The second attempt shows that a failed read moves nothing: the full 300 bytes are still due,
  // from the start of the sample, and the call can be repeated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 1000), MP4_END_OF_FILE);
    EXPECT_EQ(nqmp4coretrack_get_next_sample_size(track.get()), 300u);
    EXPECT_EQ(Position(track.get()), built.sample_offsets[0][2]);
  }
  // The part that is there can still be had in pieces.
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 120), MP4_OK);
  EXPECT_EQ(piece.flags, 9u);
  EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 100), MP4_END_OF_FILE);
}

TEST(TrackReader, TrackSize) {
  Fixture f(One(Video({100, 200, 300})));
  // The outputs start at 9, here and below, so that a total or count left unwritten cannot pass
  // for a result.
  uint32_t total = 9, count = 9;
  ASSERT_EQ(nqmp4coretrack_get_track_size(f.track.get(), &total, &count), MP4_OK);
  EXPECT_EQ(total, 600u);
  EXPECT_EQ(count, 3u);

  // In the first case the sizes add up to 2^32 + 17 and in the second 32 samples of 2^28 bytes
  // make 2^33; neither fits the 32-bit total. In the third the sizes stand in a "stz2" box, which
  // the reader does not read. Each must give an error with both outputs 0, not a wrapped or
  // partial sum.
  struct Case {
    const char* name;
    std::function<void(BoxWriter&)> sizes;
  } failing[] = {
      {"sum_beyond_32_bits", [](BoxWriter& b) { b.FullBox("stsz", 0, 0, [](BoxWriter& w) { w.U32(0).U32(3).U32(0xFFFFFFF0).U32(0x20).U32(1); }); }},
      {"constant_beyond_32_bits", [](BoxWriter& b) { b.FullBox("stsz", 0, 0, [](BoxWriter& w) { w.U32(0x10000000).U32(32); }); }},
      {"compact_sizes", [](BoxWriter& b) { b.FullBox("stz2", 0, 0, [](BoxWriter& w) { w.U24(0).U8(8).U32(3).U8(1).U8(2).U8(3); }); }},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    TrackSpec t = Video({1, 2, 3});
    t.custom_stbl = [&](BoxWriter& b) {
      b.FullBox("stts", 0, 0, [](BoxWriter& w) { w.U32(1).U32(3).U32(10); });
      c.sizes(b);
      b.FullBox("stsc", 0, 0, [](BoxWriter& w) { w.U32(1).U32(1).U32(3).U32(1); });
      // The chunk offset of 0 does no harm, because no sample is read in this test.
      b.FullBox("stco", 0, 0, [](BoxWriter& w) { w.U32(1).U32(0); });
    };
    Fixture g(One(t));
    // Opening succeeds with such tables; the failure shows only when the sizes are added up.
    ASSERT_NE(g.track, nullptr);
    total = count = 9;
    EXPECT_EQ(nqmp4coretrack_get_track_size(g.track.get(), &total, &count), MP4_ERROR);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(count, 0u);
  }
}

// The sizes of an "stz2" track cannot be read: no sample is delivered, and
// the failure is reported on every call rather than a made-up empty sample,
// with no flags or size left in the caller's structure.
TEST(TrackReader, CompactSizesDeliverNothing) {
  TrackSpec t = Video({1});
  t.custom_stbl = [](BoxWriter& b) {
    b.FullBox("stts", 0, 0, [](BoxWriter& w) { w.U32(1).U32(1).U32(10); });
    b.FullBox("stz2", 0, 0, [](BoxWriter& w) { w.U24(0).U8(8).U32(1).U8(1); });
    b.FullBox("stsc", 0, 0, [](BoxWriter& w) { w.U32(1).U32(1).U32(1).U32(1); });
    b.FullBox("stco", 0, 0, [](BoxWriter& w) { w.U32(1).U32(0); });
  };
  Fixture f(One(t));
  ASSERT_NE(f.track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_sample_count(f.track.get()), 1u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Mp4CoreSample piece{};
    piece.flags = 77;
    piece.size = 5;
    EXPECT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 100), MP4_ERROR);
    EXPECT_EQ(piece.flags, 0u);
    EXPECT_EQ(piece.size, 0u);
  }
}

// The size table holds two of the three samples it announces: the third is
// never delivered with a size read from whatever follows the table.
TEST(TrackReader, SampleBeyondTheSizeTableIsNotDelivered) {
  TrackSpec t = Video({1, 2, 3});
  t.custom_stbl = [](BoxWriter& b) {
    b.FullBox("stts", 0, 0, [](BoxWriter& w) { w.U32(1).U32(3).U32(10); });
    b.FullBox("stsz", 0, 0, [](BoxWriter& w) { w.U32(0).U32(3).U32(5).U32(6); });
    b.FullBox("stsc", 0, 0, [](BoxWriter& w) { w.U32(1).U32(1).U32(3).U32(1); });
    b.FullBox("stco", 0, 0, [](BoxWriter& w) { w.U32(1).U32(0); });
  };
  Fixture f(One(t));
  ASSERT_NE(f.track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_sample_count(f.track.get()), 3u);
  Mp4CoreSample piece{};
  ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 100), MP4_OK);
  EXPECT_EQ(piece.size, 5u);
  // Delivers the second sample; the lookup of the third fails.
  EXPECT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 100), MP4_ERROR);
  EXPECT_EQ(piece.size, 6u);
  EXPECT_EQ(piece.flags, 11u);
  // Nothing more is delivered: the structure no longer says LAST_PIECE
  // of the sample before (a caller looping on it would deliver that again).
  EXPECT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 100), MP4_ERROR);
  EXPECT_EQ(piece.flags, 0u);
  EXPECT_EQ(piece.size, 0u);
  // A seek back recovers.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(f.track.get(), 1), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 100), MP4_ERROR);
  EXPECT_EQ(piece.size, 6u);
}

// Each property function asks its box through the tree: the track box, the
// sample table, the sample descriptions or the track header.
TEST(TrackProperties, AvcVideoAndAacAudio) {
  const std::vector<uint8_t> avcc = {1, 100, 0, 31, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 31, 1, 0, 2, 0x68, 0xEE};
  const std::vector<uint8_t> esds = {0x03, 0x05, 0x00, 0x02, 0x00, 0x05, 0x02, 0x12, 0x10};
  TrackSpec video = Video({10, 20});
  video.timescale = 90000;
  // The value is stated in the header and is not the sum of the two sample durations, so the check
  // below shows that the stated duration is returned.
  video.duration = 123456;
  video.width = 640;
  video.height = 360;
  video.sample_entries = [&](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 640, 360, [&](BoxWriter& b) { b.Box("avcC", [&](BoxWriter& c) { c.Bytes(avcc); }); });
    return 1u;
  };
  TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  audio.timescale = 44100;
  audio.sizes = {7, 8, 9};
  audio.sample_entries = [&](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [&](BoxWriter& b) { nqtest::WriteEsds(b, esds); });
    return 1u;
  };
  MovieSpec m;
  m.tracks = {video, audio};
  Fixture f(m);
  ASSERT_NE(f.track, nullptr);
  TrackPtr sound = f.Open(2);
  ASSERT_NE(sound, nullptr);
  Mp4CoreTrack* v = f.track.get();
  Mp4CoreTrack* a = sound.get();

  EXPECT_EQ(nqmp4coretrack_get_media_type(v), MEDIA_TYPE_VIDEO);
  EXPECT_EQ(nqmp4coretrack_get_media_type(a), MEDIA_TYPE_AUDIO);
  EXPECT_EQ(nqmp4coretrack_get_trackid(a), 2u);
  EXPECT_EQ(nqmp4coretrack_get_timescale(v), 90000u);
  EXPECT_EQ(nqmp4coretrack_get_duration(v), 123456u);
  EXPECT_EQ(nqmp4coretrack_get_sample_type(v), FourCC("avc1"));
  EXPECT_EQ(nqmp4coretrack_get_sample_type(a), FourCC("mp4a"));
  // Answers 0 for the "avc1" track and 1 for "mp4a". The hint track in the next test gets 1 too
  // although it has no configuration at all, so a 1 does not promise that get_ESD returns
  // something.
  EXPECT_EQ(nqmp4coretrack_is_esd_with_descriptor(v), 0u);
  EXPECT_EQ(nqmp4coretrack_is_esd_with_descriptor(a), 1u);
  uint32_t value = 0;
  ASSERT_EQ(nqmp4coretrack_get_h264_LengthSize(v, &value), MP4_OK);
  EXPECT_EQ(value, 4u);
  ASSERT_EQ(nqmp4coretrack_get_h264_level(v, &value), MP4_OK);
  EXPECT_EQ(value, 31u);
  ASSERT_EQ(nqmp4coretrack_get_h264_profile(v, &value), MP4_OK);
  EXPECT_EQ(value, 100u);
  // A getter that fails sets its output to 0 rather than leaving the old value, which this marker
  // would reveal.
  value = 0xDEADBEEF;
  EXPECT_EQ(nqmp4coretrack_get_h264_profile(a, &value), MP4_ERROR) << "an audio track has no H.264 profile";
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(nqmp4coretrack_get_track_width(v, &value), MP4_OK);
  // Width and height come as 16.16 fixed point numbers, as the track header stores them, so 640
  // pixels read as 640 * 65536 = 41943040. A caller shifts right by 16 to get whole pixels.
  EXPECT_EQ(value, 640u << 16);
  ASSERT_EQ(nqmp4coretrack_get_track_height(v, &value), MP4_OK);
  EXPECT_EQ(value, 360u << 16);
  ASSERT_EQ(nqmp4coretrack_get_track_sample_rate(a, &value), MP4_OK);
  EXPECT_EQ(value, 44100u);
  ASSERT_EQ(nqmp4coretrack_get_track_channel_count(a, &value), MP4_OK);
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(nqmp4coretrack_get_track_bit_per_sample(a, &value), MP4_OK);
  EXPECT_EQ(value, 16u);
  value = 5;
  EXPECT_EQ(nqmp4coretrack_get_track_sample_rate(v, &value), MP4_ERROR);  // no audio entry answers
  EXPECT_EQ(value, 0u);
  uint32_t size = 0;
  const uint8_t* config = nqmp4coretrack_get_ESD(a, &size);
  ASSERT_NE(config, nullptr);
  // Pointer and size have to cover exactly the bytes written into the box, without the box header
  // around them.
  EXPECT_EQ(std::vector<uint8_t>(config, config + size), esds);
  size = 0;
  EXPECT_NE(nqmp4coretrack_get_ESD(v, &size), nullptr);  // the AVC configuration, in its delivered form
  EXPECT_NE(size, 0u);
}

TEST(TrackProperties, TrackWithoutDecoderConfiguration) {
  TrackSpec t = Video({1});
  t.handler = "hint";
  t.sample_entries = [](BoxWriter& w) {
    // The six zero bytes and the 16-bit 1 are the start common to all sample entries: reserved
    // bytes and the data reference index.
    w.Box("rtp ", [](BoxWriter& b) { b.Zeros(6).U16(1).Zeros(8); });
    return 1u;
  };
  Fixture f(One(t));
  ASSERT_NE(f.track, nullptr);
  // Starts at 99 to show that the size is set to 0 along with the null result, so a caller that
  // looks only at the size is not misled.
  uint32_t size = 99;
  EXPECT_EQ(nqmp4coretrack_get_ESD(f.track.get(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(nqmp4coretrack_get_sample_type(f.track.get()), FourCC("rtp "));
  EXPECT_EQ(nqmp4coretrack_is_esd_with_descriptor(f.track.get()), 1u);
}

TEST(TrackReader, OpenCloseAndPrint) {
  Fixture f(One(Video({3, 4, 5})));
  EXPECT_EQ(nqmp4coretrack_open(f.opened.file.get(), 2), nullptr);
  EXPECT_EQ(nqmp4coretrack_open(nullptr, 1), nullptr);
  // Closing null is allowed; the allocation failure test at the end relies on it.
  nqmp4coretrack_close(nullptr);
  ASSERT_NE(f.track, nullptr);
  Mp4CoreSample piece{};
  // Takes 2 of the 3 bytes of sample 0, so that printing happens in the middle of a sample and any
  // change to the reading position would show.
  ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 2), MP4_OK);
  nqmp4coretrack_print(f.track.get());
  // The walk leaves the handle in the middle of its sample.
  EXPECT_EQ(nqmp4coretrack_get_next_sample_size(f.track.get()), 1u);
  EXPECT_EQ(Position(f.track.get()), f.built.sample_offsets[0][0] + 2);
  ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 2), MP4_OK);
  // Only one byte was left, so this is a last piece that is not a first one.
  EXPECT_EQ(piece.flags, 2u);
  ASSERT_EQ(nqmp4coretrack_get_next_sample(f.track.get(), &piece, 10), MP4_OK);
  EXPECT_EQ(piece.size, 4u);
  EXPECT_EQ(Dts(piece), 1000u);
}

// A sync entry of 0 names sample 2^32 - 1. Stepping onto it fails (no such
// sample), and afterwards sample 0 still answers as sample 0.
TEST(TrackReader, SyncEntryZeroLeavesSampleZeroIntact) {
  TrackSpec t = Video({5, 6, 7});
  t.has_stss = true;
  // Entries count from 1, so the 0 becomes 2^32 - 1 when 1 is subtracted in 32 bits.
  t.sync = {1, 0};
  Fixture f(One(t));
  ASSERT_NE(f.track, nullptr);
  Mp4CoreTrack* track = f.track.get();
  Mp4CoreSample piece{};
  // The step starts on sample 0 and fails when it moves to the second point. The check asks only
  // for a status other than MP4_OK.
  EXPECT_NE(nqmp4coretrack_get_next_random_access_point(track, &piece, 100), MP4_OK);
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, 0), MP4_OK);
  std::vector<uint8_t> buffer(100);
  piece.buffer = buffer.data();
  // Sizes and times of the whole track are checked in order, so a trace of the failed lookup left
  // in shared state would show at sample 0 or after it.
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(nqmp4coretrack_get_next_sample(track, &piece, 100), MP4_OK) << i;
    EXPECT_EQ(Dts(piece), 1000u * i) << i;
    EXPECT_EQ(piece.size, 5u + i) << i;
  }
}

// An "stsc" whose second entry starts at chunk 0: its samples name chunk 0,
// which no chunk offset table holds, in whatever order they are looked up;
// the samples of the chunks after it are delivered from where the track says
// they are. Every piece delivered with MP4_OK is the file's bytes at the
// position reported just before.
TEST(TrackReader, PositionIsWhereTheDeliveredBytesComeFrom) {
  constexpr uint32_t kPerChunk = 131075;
  // Chunk 0 takes the first kPerChunk samples, which leaves six for chunk 1.
  constexpr uint32_t kSamples = kPerChunk + 6;
  TrackSpec t = Video({4});
  t.custom_stbl = [](BoxWriter& b) {
    b.FullBox("stts", 0, 0, [](BoxWriter& w) { w.U32(1).U32(kSamples).U32(10); });
    b.FullBox("stsz", 0, 0, [](BoxWriter& w) { w.U32(4).U32(kSamples); });
    // The entries are (first chunk 1, 1 sample per chunk), (0, kPerChunk) and (5, 0). The first
    // covers no chunk, as the next one starts before it, so sample 0 already falls in chunk 0 and
    // sample kPerChunk is the first of chunk 1.
    b.FullBox("stsc", 0, 0, [](BoxWriter& w) { w.U32(3).U32(1).U32(1).U32(1).U32(0).U32(kPerChunk).U32(1).U32(5).U32(0).U32(1); });
    // Chunks 1 to 4 point into the file's first bytes.
    b.FullBox("stco", 0, 0, [](BoxWriter& w) { w.U32(4).U32(8).U32(16).U32(24).U32(32); });
  };
  Fixture f(One(t));
  ASSERT_NE(f.track, nullptr);
  Mp4CoreTrack* track = f.track.get();
  const std::vector<uint8_t>& file = f.built.bytes;
  std::vector<uint8_t> buffer(16);
  // Reads one sample and compares it with the file at the position reported before the call; the
  // position must be asked first because delivery moves it. The position query itself has to
  // succeed even when the delivery then fails.
  auto deliver = [&](const std::string& where) {
    Mp4CoreSample piece{};
    piece.buffer = buffer.data();
    uint64_t position = Position(track);
    Mp4Status status = nqmp4coretrack_get_next_sample(track, &piece, 16);
    if (status != MP4_OK) return status;
    EXPECT_LE(position + piece.size, file.size()) << where;
    // The EXPECT above does not stop the function, so the range is tested again before iterators
    // are formed beyond the end of the file.
    if (position + piece.size <= file.size()) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + piece.size),
                std::vector<uint8_t>(file.begin() + position, file.begin() + position + piece.size))
          << where;
    }
    return status;
  };
  // Sample 0 lies in chunk 0: it fails, first in order and then on retry.
  EXPECT_NE(deliver("first"), MP4_OK);
  EXPECT_NE(deliver("retry"), MP4_OK);
  // The samples of chunk 1, by a jump and then in order; sample kPerChunk + 1
  // again by a jump.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, kPerChunk), MP4_OK);
  for (uint32_t i = 0; i < 6; ++i) {
    // Chunk 1 starts at offset 8 and the samples have 4 bytes, so the six lie at 8, 12, 16, 20, 24
    // and 28.
    EXPECT_EQ(Position(track), 8u + 4u * i) << i;
    EXPECT_EQ(deliver("in order " + std::to_string(i)), MP4_OK);
  }
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track, kPerChunk + 1), MP4_OK);
  EXPECT_EQ(Position(track), 12u);
  EXPECT_EQ(deliver("jump"), MP4_OK);
  // Sample 7 lies in chunk 0, so the seek fails. The read after it must fail as well, rather than
  // deliver from the place where the handle stood before.
  EXPECT_NE(nqmp4coretrack_seekto_sample(track, 7), MP4_OK);
  EXPECT_NE(deliver("chunk 0 by a jump"), MP4_OK);
}

// Boxes that carry a table's type elsewhere in the sample table (a sample
// entry, a descriptor inside an entry) are not taken for the table.
TEST(TrackProperties, BoxesOfATableTypeInsideEntriesAreNotTheTable) {
  struct Case {
    const char* name;
    std::function<void(BoxWriter&)> entry;
  } cases[] = {
      {"entry_typed_stsz", [](BoxWriter& w) { nqtest::WriteVisualEntry(w, "stsz", 16, 16); }},
      {"entry_typed_stss", [](BoxWriter& w) { nqtest::WriteVisualEntry(w, "stss", 16, 16); }},
      {"descriptor_typed_stsz_in_mp4v",
       [](BoxWriter& w) {
         // Here the misleading box sits one level deeper, as a child of the "mp4v" entry, where a
         // search through all levels would come upon it.
         nqtest::WriteVisualEntry(w, "mp4v", 16, 16, [](BoxWriter& b) {
           b.FullBox("stsz", 0, 0, [](BoxWriter& d) { d.Bytes({0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00}); });
         });
       }},
      {"descriptor_typed_stss_in_mp4v",
       [](BoxWriter& w) {
         nqtest::WriteVisualEntry(w, "mp4v", 16, 16, [](BoxWriter& b) {
           b.FullBox("stss", 0, 0, [](BoxWriter& d) { d.Bytes({0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00}); });
         });
       }},
  };
  for (const auto& c : cases) {
    // Without a sync table, a box typed "stss" inside an entry must not count as one, so all three
    // samples are points. With one, the real table must win and give two.
    for (bool has_stss : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (has_stss ? " with stss" : " without stss"));
      TrackSpec t = Video({10, 20, 30});  // files of about 400 bytes
      t.sample_entries = [&](BoxWriter& w) {
        c.entry(w);
        return 1u;
      };
      t.has_stss = has_stss;
      t.sync = {1, 3};
      Fixture f(One(t));
      ASSERT_NE(f.track, nullptr);
      uint32_t total = 9, count = 9;
      ASSERT_EQ(nqmp4coretrack_get_track_size(f.track.get(), &total, &count), MP4_OK);
      EXPECT_EQ(total, 60u);
      EXPECT_EQ(count, 3u);
      EXPECT_EQ(nqmp4coretrack_get_random_access_sample_count(f.track.get()), has_stss ? 2u : 3u);
    }
  }
}

TEST(TrackReader, AllocationFailureAtOpenLeaksNothing) {
  Fixture f(One(Video({3, 4, 5})));
  ASSERT_NE(f.track, nullptr);
  // With the handle of the fixture closed, the one opened in the loop is the only handle on the
  // track.
  f.track.reset();
  // Each round lets the opening get further before an allocation fails, so that different stages
  // of it have to clean up.
  for (uint64_t n = 1; n <= 3; ++n) {
    nq::AllocationStats before = nq::GetAllocationStats();
    nq::FailAllocationsAfter(n);
    Mp4CoreTrack* track = nqmp4coretrack_open(f.opened.file.get(), 1);
    // Switches the failures off again before anything else runs; otherwise they could hit the
    // close or the test itself.
    nq::FailAllocationsAfter(0);
    // The track may be null or open, depending on whether the failure was reached. Closing accepts
    // both, and the number of live blocks must be back at its earlier value either way.
    nqmp4coretrack_close(track);
    EXPECT_EQ(nq::GetAllocationStats().live_blocks, before.live_blocks) << n;
  }
}

}  // namespace
