// The track box as a switchboard for its children's answers, and the track
// header's two layouts.
#include "movie/track_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/box_harness.h"
#include "media/edit_box.h"
#include "media/media_box.h"
#include "media/track_reference_box.h"
#include "movie/track_header_box.h"
#include "movie/user_data_box.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxWriter;

// The version picks the width of the two times and the duration: 64 bits for version 1, 32 bits
// for any other number, so version 2 gets the same layout as version 0. With the 12 bytes of box
// header, version and flags this makes 104 bytes for version 1 and 92 otherwise.
void WriteTkhd(BoxWriter& b, uint8_t version, uint32_t id, uint64_t duration, uint32_t width,
               uint32_t height) {
  b.FullBox("tkhd", version, 3, [&](BoxWriter& t) {
    if (version == 1) {
      // Both times lie above 32 bits, so a reader that took only half of a field would return a
      // wrong value and misplace the fields behind it.
      t.U64(0x100000001ull).U64(0x100000002ull).U32(id).U32(0).U64(duration);
    } else {
      // The cast keeps the low 32 bits, so a caller that wants its duration back unchanged must
      // stay at or below 0xFFFFFFFF here.
      t.U32(1).U32(2).U32(id).U32(0).U32(static_cast<uint32_t>(duration));
    }
    t.Zeros(8).U16(0xFFFF).U16(7).U16(0x0100).U16(0);
    // An identity matrix in row order. The last word is 1.0 with 30 fraction bits, while the other
    // ones have 16, so index 8 holds a value found nowhere else in the matrix.
    for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) t.U32(m);
    t.U32(width).U32(height);
  });
}

// A track with every child the track box knows: "tkhd", "edts", "tref",
// "udta" and a "mdia" whose media header holds a duration above 32 bits and
// whose sample table holds three samples.
std::vector<uint8_t> FullTrack(bool with_tkhd = true, bool with_mdia = true) {
  BoxWriter w;
  w.Box("trak", [&](BoxWriter& t) {
    // Duration 500 here against 2^32 + 5 in "mdhd" shows which of the two headers answers a
    // duration query on the track.
    if (with_tkhd) WriteTkhd(t, 0, 7, 500, 320u << 16, 240u << 16);
    t.Box("edts", [](BoxWriter& e) {
      e.FullBox("elst", 0, 0, [](BoxWriter& l) { l.U32(1).U32(500).U32(0).U32(0x10000); });
    });
    t.Box("tref", [](BoxWriter& r) { r.Box("sync", [](BoxWriter& s) { s.U32(2); }); });
    t.Box("udta",
          [](BoxWriter& u) { u.FullBox("cprt", 0, 0, [](BoxWriter& c) { c.U16(0x55C4).CStr("x"); }); });
    t.Box("free", [](BoxWriter& f) { f.Zeros(5); });
    if (!with_mdia) return;
    t.Box("mdia", [](BoxWriter& m) {
      // The duration splits into a high word of 1 and a low word of 5, the pair that the
      // "DurationHighWordFirst" case expects.
      m.FullBox("mdhd", 1, 0,
                [](BoxWriter& h) { h.U64(0).U64(0).U32(600).U64((1ull << 32) + 5).U16(0x55C4).U16(0); });
      m.FullBox("hdlr", 0, 0, [](BoxWriter& h) { h.U32(0).Tag("vide").Zeros(12).CStr("video"); });
      m.Box("minf", [](BoxWriter& i) {
        i.Box("stbl", [](BoxWriter& s) {
          // A common sample size of 0 means that a table of single sizes follows, here three of
          // them.
          s.FullBox("stsz", 0, 0, [](BoxWriter& z) { z.U32(0).U32(3).U32(10).U32(20).U32(30); });
        });
      });
    });
  });
  return w.Take();
}

struct GetCase {
  const char* name;
  uint32_t key;
  Mp4Status status;
  // For a rejected key this is 0, because the track box clears the first word even when it returns
  // an error.
  uint32_t word0;
  uint32_t word1;  // checked for PROP_DURATION only
};

class TrackBoxGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(TrackBoxGet, ForwardsOrRejectsWithTheFirstWordCleared) {
  const GetCase& c = GetParam();
  BoxHarness h(FullTrack());
  Mp4Status status;
  auto track = h.Read<TrackBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  // The fill value makes a cleared word visible: a rejected key must turn out[0] from 0xDEADBEEF
  // into 0, not just leave it alone.
  uint32_t out[2] = {0xDEADBEEF, 0xDEADBEEF};
  EXPECT_EQ(track->Get(c.key, out), c.status);
  EXPECT_EQ(out[0], c.word0);
  if (c.key == PROP_DURATION) {
    EXPECT_EQ(out[1], c.word1);
  }
}

// PROP_TRACK_WIDTH is rejected by the track although its header answers that key when asked
// directly, as the layout test below checks. A new key in the track box needs a row here for
// whichever side it falls on.
INSTANTIATE_TEST_SUITE_P(
    Keys, TrackBoxGet,
    ::testing::Values(GetCase{"TrackId", PROP_TRACK_ID, MP4_OK, 7, 0},
                      GetCase{"MediaType", PROP_MEDIA_TYPE, MP4_OK, MEDIA_TYPE_VIDEO, 0},
                      GetCase{"Timescale", PROP_TIMESCALE, MP4_OK, 600, 0},
                      GetCase{"DurationHighWordFirst", PROP_DURATION, MP4_OK, 1, 5},
                      GetCase{"SampleCount", PROP_SAMPLE_COUNT, MP4_OK, 3, 0},
                      // Without "stss" every sample is a random access point.
                      GetCase{"RandomAccessCount", PROP_RANDOM_ACCESS_COUNT, MP4_OK, 3, 0},
                      // No sample entry: the forwarded keys find nobody and answer 0.
                      GetCase{"WidthWithoutSampleEntry", PROP_WIDTH, MP4_OK, 0, 0},
                      GetCase{"TrackCountIsNotATrackKey", PROP_TRACK_COUNT, MP4_ERROR, 0, 0},
                      GetCase{"TrackWidthIsTheHeadersOwn", PROP_TRACK_WIDTH, MP4_ERROR, 0, 0},
                      GetCase{"SyncSampleCount", PROP_SYNC_SAMPLE_COUNT, MP4_ERROR, 0, 0},
                      GetCase{"SampleTypeNotForwarded", PROP_SAMPLE_TYPE, MP4_ERROR, 0, 0},
                      GetCase{"KeyAboveTheTable", 99, MP4_ERROR, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackBox, MissingChildrenAnswerZeroWithOk) {
  struct Case {
    const char* name;
    bool tkhd, mdia;
  } cases[] = {{"no tkhd", false, true}, {"no mdia", true, false}, {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxHarness h(FullTrack(c.tkhd, c.mdia));
    Mp4Status status;
    auto track = h.Read<TrackBox>(&status);
    ASSERT_EQ(status, MP4_OK);
    const uint32_t keys[] = {PROP_TRACK_ID, PROP_MEDIA_TYPE, PROP_TIMESCALE, PROP_SAMPLE_COUNT, PROP_ESD};
    for (uint32_t key : keys) {
      // The track identifier depends on "tkhd" and the other four keys on "mdia". So "no tkhd"
      // checks one key, "no mdia" checks four and "neither" checks all five; keys whose child is
      // there are left to the test above.
      bool present = key == PROP_TRACK_ID ? c.tkhd : c.mdia;
      if (present) continue;
      uint32_t out[4] = {0xDEADBEEF, 0, 0, 0};
      EXPECT_EQ(track->Get(key, out), MP4_OK) << key;
      EXPECT_EQ(out[0], 0u) << key;
    }
  }
}

TEST(TrackBox, RequestBoxWalksTheChildrenInOrder) {
  BoxHarness h(FullTrack());
  Mp4Status status;
  auto track = h.Read<TrackBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  Box* found = nullptr;
  EXPECT_EQ(track->RequestBox(FourCC("tkhd"), &found), 1u);
  // Comparing pointers proves that the search hands out the track's own child and not a second
  // object of the same type.
  EXPECT_EQ(found, track->GetTrackHeader());
  EXPECT_EQ(track->RequestBox(FourCC("edts"), &found), 1u);
  EXPECT_EQ(found, track->GetEdit());
  EXPECT_EQ(track->RequestBox(FourCC("tref"), &found), 1u);
  EXPECT_EQ(found, track->GetTrackReference());
  EXPECT_EQ(track->RequestBox(FourCC("udta"), &found), 1u);
  EXPECT_EQ(found, track->GetUserData());
  EXPECT_EQ(track->RequestBox(FourCC("stsz"), &found), 1u);  // through the media box
  // The edit list, the reference boxes and the skipped "free" stay hidden.
  for (const char* hidden : {"elst", "sync", "cprt", "free"}) {
    // On entry to the loop found still points at the "stsz" box, so the null check shows that a
    // search without a hit clears the result.
    EXPECT_EQ(track->RequestBox(BoxID(hidden), &found), 0u) << hidden;
    EXPECT_EQ(found, nullptr);
  }
  // Reference numbers count from one: 1 names the single entry, whose value is 2. The "sync" box
  // is hidden from the search but its content stays reachable this way.
  EXPECT_EQ(track->GetTrackReference()->GetRef(FourCC("sync"), 1), 2u);
}

// ---- "tkhd" ------------------------------------------------------------------

class TrackHeaderLayout : public ::testing::TestWithParam<uint8_t> {};

TEST_P(TrackHeaderLayout, ReadsEveryFieldAndStopsAfterTheHeight) {
  uint8_t version = GetParam();
  // The version 1 value needs more than 32 bits. The other is the largest 32-bit value and must
  // come back as it is, not widened to 64 one bits.
  uint64_t duration = version == 1 ? 0x123456789ull : 0xFFFFFFFFull;
  BoxWriter w;
  WriteTkhd(w, version, 42, duration, 320u << 16, 240u << 16);
  std::vector<uint8_t> bytes = w.Take();
  size_t end = bytes.size();
  // With another box behind the header, reading too far would not hit the end of the data but
  // would show up as a wrong position.
  bytes.insert(bytes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  BoxHarness h(bytes);
  Mp4Status status;
  auto tkhd = h.Read<TrackHeaderBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(h.stream()->Tell(), end);
  EXPECT_EQ(tkhd->GetTrackId(), 42u);
  EXPECT_EQ(tkhd->GetDuration(), duration);
  EXPECT_EQ(tkhd->GetCreationTime(), version == 1 ? 0x100000001ull : 1u);
  EXPECT_EQ(tkhd->GetModificationTime(), version == 1 ? 0x100000002ull : 2u);
  // The layer comes back as the raw unsigned 16 bits; a signed result of -1 would not equal
  // 0xFFFF.
  EXPECT_EQ(tkhd->GetLayer(), 0xFFFF);
  EXPECT_EQ(tkhd->GetVolume(), 0x0100);
  EXPECT_EQ(tkhd->GetMatrix()[8], 0x40000000u);
  EXPECT_EQ(tkhd->GetFlags(), 3u);
  uint32_t value = 0;
  EXPECT_EQ(tkhd->Get(PROP_TRACK_WIDTH, &value), MP4_OK);
  // Width and height are 16.16 fixed point and are delivered unshifted, so 320 reads as 320 *
  // 65536.
  EXPECT_EQ(value, 320u * 65536);
  EXPECT_EQ(tkhd->Get(PROP_TRACK_HEIGHT, &value), MP4_OK);
  EXPECT_EQ(value, 240u * 65536);
  EXPECT_EQ(tkhd->Get(PROP_TRACK_ID, &value), MP4_OK);
  EXPECT_EQ(value, 42u);
  value = 0xDEAD;
  EXPECT_EQ(tkhd->Get(PROP_MEDIA_TYPE, &value), MP4_ERROR);
  // Unlike the track box, the header leaves the caller's value untouched when it rejects a key.
  EXPECT_EQ(value, 0xDEADu);
}

INSTANTIATE_TEST_SUITE_P(Versions, TrackHeaderLayout, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

TEST(TrackHeader, AFailingSourceInTheFirstReservedBytes) {
  // Version 1 passes on whatever the stream reports; version 0 always
  // reports the end of the data.
  for (uint8_t version : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(version));
    BoxWriter w;
    WriteTkhd(w, version, 1, 1, 0, 0);
    BoxHarness h(w.Take());
    // Header, version and flags, times and identifier; then the source fails.
    h.source().fail_reads_after = 12 + (version == 1 ? 20 : 12);
    Mp4Status status;
    auto tkhd = h.Read<TrackHeaderBox>(&status);
    // The bytes allowed after the first 12 cover two times and the identifier, 8 + 8 + 4 or 4 + 4
    // + 4. The object is still returned with the failing status and keeps the fields read before
    // the failure.
    EXPECT_EQ(tkhd->GetTrackId(), 1u);
    EXPECT_NE(status, MP4_OK);
    if (version == 0) {
      EXPECT_EQ(status, MP4_END_OF_FILE);
    }
  }
}

TEST(TrackHeader, CutOffByTheEndOfTheDataIsEndOfFile) {
  BoxWriter w;
  WriteTkhd(w, 0, 1, 1, 0, 0);
  std::vector<uint8_t> bytes = w.Take();
  // Two of the four height bytes remain, so the very last read is the one that fails.
  bytes.resize(bytes.size() - 2);
  BoxHarness h(bytes);
  Mp4Status status;
  auto tkhd = h.Read<TrackHeaderBox>(&status);
  EXPECT_EQ(status, MP4_END_OF_FILE);
}

}  // namespace
