// nqmp4coretrack_get_captions: an H.264 file whose SEI carries A/53 cc_data
// (made by scripts/make_display_media.sh, which ffprobe reads as captions
// on every frame); AVC and HEVC NAL units and c608/c708 samples built in
// the test; messages that are not A/53 captions; damage and short capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;
using Bytes = std::vector<uint8_t>;

Bytes CaptionsOf(Mp4CoreTrack* track, uint32_t index, Mp4Status* status, uint32_t capacity = 32) {
  Bytes cc(3 * size_t{capacity}, 0xEE);
  // The 99 and the 0xEE fill are marks: if the call wrote neither count nor bytes, the result
  // would be 32 triples of 0xEE, which no test expects.
  uint32_t count = 99;
  *status = nqmp4coretrack_get_captions(track, index, cc.data(), capacity, &count);
  // count may exceed the capacity, since it tells how many triples the sample has, so the smaller
  // of the two is what was written.
  cc.resize(3 * size_t{count < capacity ? count : capacity});
  return cc;
}

TEST(CaptionFiles, A53SeiOfEveryFrame) {
  std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, "a53_captions.mp4");
  // Frames ffprobe reports with A/53 side data.
  std::ifstream in(nqtest::MediaPath(nqtest::MediaDir::kTestData, "display/a53_captions.mp4.frames"));
  std::string line;
  // Grows by one for each line that names the side data, however often the line does so.
  uint32_t captioned = 0;
  while (std::getline(in, line)) captioned += line.find("ATSC A53 Part 4 Closed Captions") != std::string::npos;
  Mp4CoreFile* file = nullptr;
  ASSERT_EQ(nqmp4corefile_open(media.c_str(), 0, &file), MP4_OK);
  Mp4CoreTrack* track = nqmp4coretrack_open(file, nqmp4corefile_get_video_trackid(file));
  ASSERT_NE(track, nullptr);
  uint32_t samples = nqmp4coretrack_get_sample_count(track);
  ASSERT_GT(samples, 1u);
  // Ties the listing to the track: a captioned line for each sample, so the loop below may expect
  // captions in all of them.
  EXPECT_EQ(captioned, samples);
  // k is part of two of the three triples, so captions returned for the wrong sample would not
  // match. The triple with zero data is expected back like the others.
  for (uint32_t k = 0; k < samples; ++k) {
    Mp4Status status = MP4_ERROR;
    // What the script wrote into frame k (no B-frames: decoding order).
    Bytes expected = {0xFC, 0x14, static_cast<uint8_t>(0x20 + k), 0xF9, 0x00, 0x00,
                      0xFD, static_cast<uint8_t>(0x40 + k), 0x80};
    EXPECT_EQ(CaptionsOf(track, k, &status), expected) << "sample " << k;
    EXPECT_EQ(status, MP4_OK);
  }
  nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
}

// ---- NAL unit fixtures -----------------------------------------------------------

// Inserts emulation prevention bytes, as an encoder does.
Bytes Escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Two zeros followed by a byte of 0 to 3 would look like a start code or an escape. The
    // written byte then counts afresh: five zeros become 00 00 03 00 00 03 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Writes an SEI type or size: a 0xFF for each full 255, then the rest. 300 gives FF 2D, and 255
// gives FF 00, because the last byte must be below 0xFF.
void SeiNumber(Bytes& out, uint32_t v) {
  for (; v >= 255; v -= 255) out.push_back(0xFF);
  out.push_back(static_cast<uint8_t>(v));
}

// Fields of one registered user data message. The defaults form a valid A/53 caption message, so a
// test changes just the field it is about.
struct T35 {
  uint8_t country = 0xB5;
  uint16_t provider = 0x0031;
  std::string identifier = "GA94";
  uint8_t type_code = 3;
  uint8_t flags = 0x40;  // process_cc_data_flag
  Bytes triples;
  int claimed_count = -1;  // cc_count written, -1: the triples'
};

// The size counts the payload before emulation prevention, which SeiNal applies later to the
// finished messages.
Bytes Message(uint32_t type, const Bytes& payload) {
  Bytes m;
  SeiNumber(m, type);
  SeiNumber(m, static_cast<uint32_t>(payload.size()));
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

Bytes A53(const T35& t) {
  Bytes p = {t.country, static_cast<uint8_t>(t.provider >> 8), static_cast<uint8_t>(t.provider)};
  p.insert(p.end(), t.identifier.begin(), t.identifier.end());
  // A claimed count changes the number written below but not the triples that follow, which is how
  // a test makes a message promise more than it has.
  uint32_t count = t.claimed_count >= 0 ? static_cast<uint32_t>(t.claimed_count) : t.triples.size() / 3;
  p.push_back(t.type_code);
  // The count shares its byte with the flags: three triples with the default flags give 0x43.
  p.push_back(static_cast<uint8_t>(t.flags | count));
  p.push_back(0xFF);  // em_data
  p.insert(p.end(), t.triples.begin(), t.triples.end());
  p.push_back(0xFF);  // marker bits
  return Message(4, p);
}

// A NAL unit: its header bytes, then the messages and the trailing bits.
Bytes SeiNal(bool hevc, const std::vector<Bytes>& messages) {
  Bytes rbsp;
  for (const Bytes& m : messages) rbsp.insert(rbsp.end(), m.begin(), m.end());
  rbsp.push_back(0x80);
  // HEVC has a two-byte header with the type above the lowest bit of the first byte, 39 for a
  // prefix SEI. AVC has one byte, type 6.
  Bytes nal = hevc ? Bytes{39 << 1, 0x01} : Bytes{0x06};
  // Escapes the messages as one run, so that zeros reaching across the end of one message are seen
  // too. The header bytes stay outside.
  Bytes escaped = Escape(rbsp);
  nal.insert(nal.end(), escaped.begin(), escaped.end());
  return nal;
}

// Joins NAL units into a sample, each behind its size in length_size bytes, high byte first. The
// size is cut to that width, so with one byte a unit must stay below 256 bytes.
Bytes Sample(uint32_t length_size, const std::vector<Bytes>& nals) {
  Bytes s;
  for (const Bytes& n : nals) {
    for (uint32_t i = length_size; i-- > 0;) s.push_back(static_cast<uint8_t>(n.size() >> (8 * i)));
    s.insert(s.end(), n.begin(), n.end());
  }
  return s;
}

nqtest::OpenedFile VideoTrack(const std::string& type, uint32_t length_size, const std::vector<Bytes>& samples) {
  nqtest::TrackSpec track;
  track.contents = samples;
  track.sample_entries = [type, length_size](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, type.c_str(), 64, 48, [&](BoxWriter& e) {
      if (type == "avc1") {
        e.Box("avcC", [&](BoxWriter& c) {
          // The low two bits hold the length size minus one, so 4 gives 0xFF. They must agree with
          // the width Sample was given, or the units would be split in the wrong places.
          c.U8(1).U8(66).U8(0).U8(30).U8(static_cast<uint8_t>(0xFC | (length_size - 1))).U8(0xE1);
          c.U16(4).Bytes({0x67, 0x42, 0x00, 0x1E});
          c.U8(1).U16(2).Bytes({0x68, 0xCE});
        });
      } else {
        e.Box("hvcC", [&](BoxWriter& c) {
          c.U8(1).U8(1).U32(0x60000000).Zeros(6).U8(93).U16(0xF000).U8(0xFC).U8(0xFD).U8(0xF8).U8(0xF8);
          // Here too the low two bits are the length size minus one: 0x0F for 4. The last byte
          // says that no parameter set arrays follow.
          c.U16(0).U8(static_cast<uint8_t>(0x0C | (length_size - 1))).U8(0);
        });
      }
    });
    return 1u;
  };
  nqtest::MovieSpec movie;
  movie.tracks = {track};
  return nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
}

TEST(CaptionFixtures, AvcAndHevcSeiWithEmulationPrevention) {
  // Triples whose zeros make the encoder insert emulation prevention bytes,
  // after an unregistered user data message that needs them too.
  T35 t;
  t.triples = {0xFC, 0x00, 0x00, 0xFC, 0x00, 0x01, 0xF9, 0x00, 0x00, 0xFD, 0x94, 0x2C};
  Bytes filler;
  // Each 00 00 02 is escaped to 00 00 03 02, so the 16 bytes of payload take 21 in the NAL unit. A
  // reader that counted the escaped bytes against the message size would miss the start of the
  // caption message behind it.
  for (int i = 0; i < 5; ++i) filler.insert(filler.end(), {0x00, 0x00, 0x02});
  filler.push_back(0x10);
  Bytes unregistered = Message(5, filler);
  Bytes slice_avc = {0x65, 0x88, 0x00, 0x00, 0x03, 0x01};
  Bytes slice_hevc = {0x26, 0x01, 0xAF, 0x00};
  for (bool hevc : {false, true}) {
    for (uint32_t length_size : {1u, 2u, 4u}) {
      SCOPED_TRACE(testing::Message() << (hevc ? "hevc" : "avc") << " length size " << length_size);
      Bytes sei = SeiNal(hevc, {unregistered, A53(t)});
      const Bytes prevention = {0, 0, 3};
      // Checks the fixture itself: without an inserted byte in the unit, the test would say
      // nothing about removing them.
      ASSERT_NE(std::search(sei.begin(), sei.end(), prevention.begin(), prevention.end()), sei.end());
      Bytes sample = Sample(length_size, {sei, hevc ? slice_hevc : slice_avc});
      // The second sample has a slice but no SEI, which must give an empty result and MP4_OK
      // rather than a failure.
      Bytes no_sei = Sample(length_size, {hevc ? slice_hevc : slice_avc});
      nqtest::OpenedFile f = VideoTrack(hevc ? "hvc1" : "avc1", length_size, {sample, no_sei});
      ASSERT_EQ(f.status, MP4_OK);
      // Declared after f, so it is destroyed before the file it was opened from.
      nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
      ASSERT_NE(track, nullptr);
      Mp4Status status = MP4_ERROR;
      EXPECT_EQ(CaptionsOf(track.get(), 0, &status), t.triples);
      EXPECT_EQ(status, MP4_OK);
      EXPECT_TRUE(CaptionsOf(track.get(), 1, &status).empty());
      EXPECT_EQ(status, MP4_OK);
    }
  }
}

TEST(CaptionFixtures, MessagesThatAreNotA53CaptionsGiveNone) {
  Bytes triples = {0xFC, 0x41, 0x42};
  std::vector<T35> others(6);
  // Each of the first five messages departs from the defaults in one field, so a reader that
  // skipped that one check would return its triple as well.
  others[0].country = 0xB4;
  others[1].provider = 0x002F;
  others[2].identifier = "DTG1";
  others[3].type_code = 4;
  // The count and the triple are still written, so the cleared flag alone says that there is no
  // caption data.
  others[4].flags = 0x00;
  for (T35& t : others) t.triples = triples;
  others[5].triples = triples;  // the one real message, last: the others are passed over whole
  std::vector<Bytes> messages;
  for (const T35& t : others) messages.push_back(A53(t));
  nqtest::OpenedFile f = VideoTrack("avc1", 4, {Sample(4, {SeiNal(false, messages)})});
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  // All six messages carry the same triple, so it is the length of the result that shows exactly
  // one was accepted.
  EXPECT_EQ(CaptionsOf(track.get(), 0, &status), triples);
  EXPECT_EQ(status, MP4_OK);
}

TEST(CaptionFixtures, DamageKeepsWhatCameBeforeIt) {
  T35 good;
  good.triples = {0xFC, 0x20, 0x21};
  T35 overclaimed;
  overclaimed.triples = {0xFC, 0x30, 0x31};
  // Nine triples are claimed and one is there.
  overclaimed.claimed_count = 9;
  Bytes a = Sample(4, {SeiNal(false, {A53(good)})});
  // A NAL unit claiming more bytes than the sample holds.
  Bytes cut = a;
  // The length field reads 256, with two bytes behind it.
  cut.insert(cut.end(), {0x00, 0x00, 0x01, 0x00, 0x06, 0x04});
  // A message whose cc_count runs past its payload.
  Bytes over = Sample(4, {SeiNal(false, {A53(good), A53(overclaimed)})});
  nqtest::OpenedFile f = VideoTrack("avc1", 4, {cut, over});
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  // The damage is reported, yet the captions found before it are still delivered and counted.
  EXPECT_EQ(CaptionsOf(track.get(), 0, &status), good.triples);
  EXPECT_EQ(status, MP4_END_OF_FILE);
  // Nothing is taken from the damaged message, not even the one triple it does hold.
  EXPECT_EQ(CaptionsOf(track.get(), 1, &status), good.triples);
  EXPECT_EQ(status, MP4_END_OF_FILE);
}

TEST(CaptionFixtures, AShortCapacityCountsEveryTriple) {
  T35 t;
  t.triples = {0xFC, 1, 2, 0xFC, 3, 4, 0xFD, 5, 6};
  nqtest::OpenedFile f = VideoTrack("avc1", 4, {Sample(4, {SeiNal(false, {A53(t)})})});
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  uint32_t count = 0;
  // With capacity 0 a null buffer is accepted, so a caller can ask for the count first and
  // allocate afterwards.
  EXPECT_EQ(nqmp4coretrack_get_captions(track.get(), 0, nullptr, 0, &count), MP4_OK);
  EXPECT_EQ(count, 3u);
  Bytes cc(9, 0xEE);
  EXPECT_EQ(nqmp4coretrack_get_captions(track.get(), 0, cc.data(), 2, &count), MP4_OK);
  // The count stays at three although two triples fit. A caller sees from a count above its
  // capacity that some were left out.
  EXPECT_EQ(count, 3u);
  // The last three bytes keep their fill, which shows that nothing was written past the capacity.
  EXPECT_EQ(cc, (Bytes{0xFC, 1, 2, 0xFC, 3, 4, 0xEE, 0xEE, 0xEE}));
}

// ---- Caption tracks ------------------------------------------------------------

nqtest::OpenedFile CaptionTrack(const std::string& type, const std::vector<Bytes>& samples) {
  nqtest::TrackSpec track;
  track.handler = "clcp";
  track.contents = samples;
  track.sample_entries = [type](BoxWriter& w) {
    // Writes just what sample entries have in common: six reserved bytes and a data reference
    // index of 1.
    w.Box(type.c_str(), [](BoxWriter& e) { e.Zeros(6).U16(1); });
    return 1u;
  };
  nqtest::MovieSpec movie;
  movie.tracks = {track};
  return nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
}

// Returns the boxes as plain bytes, so that they can serve as the contents of a sample.
Bytes Boxes(const std::function<void(BoxWriter&)>& body) {
  BoxWriter w;
  body(w);
  return w.Take();
}

TEST(CaptionTracks, Cea608PairsBecomeTriplesOfTheirField) {
  Bytes sample = Boxes([](BoxWriter& w) {
    // Four bytes are two pairs, and each pair becomes a triple of its own. Those from "cdat" are
    // expected with 0xFC in front, those from "cdt2" with 0xFD.
    w.Box("cdat", [](BoxWriter& b) { b.Bytes({0x94, 0x2C, 0xC1, 0xC2}); });
    w.Box("cdt2", [](BoxWriter& b) { b.Bytes({0x15, 0x2C}); });
  });
  // The second sample has no bytes at all, which counts as no captions and not as damage.
  nqtest::OpenedFile f = CaptionTrack("c608", {sample, {}});
  ASSERT_EQ(f.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  EXPECT_EQ(CaptionsOf(track.get(), 0, &status), (Bytes{0xFC, 0x94, 0x2C, 0xFC, 0xC1, 0xC2, 0xFD, 0x15, 0x2C}));
  EXPECT_EQ(status, MP4_OK);
  EXPECT_TRUE(CaptionsOf(track.get(), 1, &status).empty());
  EXPECT_EQ(status, MP4_OK);
}

TEST(CaptionTracks, Cea708CaptionDistributionPacket) {
  // Identifier, length, 29.97 fps, time code + cc_data present, sequence
  // counter, time code section, cc_data section of two triples.
  Bytes cdp = {0x96, 0x69, 0x13, 0x4F, 0xC3, 0x00, 0x01, 0x71, 0x00, 0x00, 0x00, 0x00,
               0x72, 0xE2, 0xFC, 0x80, 0x80, 0xFF, 0x02, 0x21};
  Bytes sample = Boxes([&](BoxWriter& w) { w.Box("ccdp", [&](BoxWriter& b) { b.Bytes(cdp); }); });
  nqtest::OpenedFile f = CaptionTrack("c708", {sample});
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  // Just the six bytes behind 0x72 0xE2 come back, unchanged. The low five bits of 0xE2 give the
  // count of two, and the header and the time code section before it are passed over.
  EXPECT_EQ(CaptionsOf(track.get(), 0, &status), (Bytes{0xFC, 0x80, 0x80, 0xFF, 0x02, 0x21}));
  EXPECT_EQ(status, MP4_OK);
}

TEST(CaptionTracks, WhoHasNoCaptions) {
  // A video format this library finds no captions in: none, not a failure.
  nqtest::TrackSpec video;
  video.sizes = {8};
  nqtest::TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  audio.sizes = {8};
  nqtest::MovieSpec movie;
  movie.tracks = {video, audio};
  nqtest::OpenedFile f = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
  nqtest::TrackPtr mp4v(nqmp4coretrack_open(f.file.get(), 1));
  nqtest::TrackPtr mp4a(nqmp4coretrack_open(f.file.get(), 2));
  ASSERT_NE(mp4v, nullptr);
  ASSERT_NE(mp4a, nullptr);
  // Starts at a value that is not the answer, so the zero expected below has to be written by the
  // call.
  uint32_t count = 7;
  EXPECT_EQ(nqmp4coretrack_get_captions(mp4v.get(), 0, nullptr, 0, &count), MP4_OK);
  EXPECT_EQ(count, 0u);
  // The track has one sample, so index 1 is past its end. That is an error even where a valid
  // index merely gives no captions.
  EXPECT_EQ(nqmp4coretrack_get_captions(mp4v.get(), 1, nullptr, 0, &count), MP4_ERROR);
  // Set again so that the zero checked last comes from the audio call: it fails, but still clears
  // the count.
  count = 7;
  EXPECT_EQ(nqmp4coretrack_get_captions(mp4a.get(), 0, nullptr, 0, &count), MP4_ERROR);
  EXPECT_EQ(count, 0u);
}

}  // namespace
