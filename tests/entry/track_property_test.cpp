// The track functions that answer from the sample descriptions, on whole
// files: decoder configuration, sample type, H.264 parameters and the audio
// and picture parameters, one table row per kind of sample entry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "entry_support.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;
using nqtest::MovieSpec;
using nqtest::TrackSpec;

// The parameter sets are shared by the input and the expected output of the table, so a row cannot
// drift apart from what it writes.
const std::vector<uint8_t> kSps10 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
const std::vector<uint8_t> kPps4 = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<uint8_t> kVideoEsd = {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x20, 0x11};
const std::vector<uint8_t> kAudioEsd = {0x03, 0x19, 0x00, 0x02, 0x00, 0x04, 0x11, 0x40, 0x15, 0x05, 0x02, 0x12, 0x10};

// Joins byte strings in order. The AVC rows use it to spell out the expected descriptor: a 00 00
// 00 01 start code before each parameter set, in place of the 16-bit lengths stored in the box.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Here the length byte and both parameter sets are free, and the trailer adds bytes after the PPS.
// The helper of the same name in the description box test stays separate because both live in
// unnamed namespaces.
void WriteAvcC(BoxWriter& w, uint8_t profile, uint8_t level, uint8_t length_byte,
               const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
               const std::vector<uint8_t>& trailer = {}) {
  w.Box("avcC", [&](BoxWriter& b) {
    b.U8(1).U8(profile).U8(0).U8(level).U8(length_byte).U8(0xE1);
    // Lengths are stored in 16 bits, so a parameter set must stay below 65536 bytes or the cast
    // would cut its length.
    b.U16(static_cast<uint16_t>(sps.size())).Bytes(sps);
    b.U8(1).U16(static_cast<uint16_t>(pps.size())).Bytes(pps);
    b.Bytes(trailer);
  });
}

// One row: the entries to write into a track and what each track function has to say about them.
// Fields without a value in the file are expected as 0, null or an empty vector.
struct TrackCase {
  std::string name;
  std::string handler;
  // Writes the entries and returns how many it wrote. The movie builder needs that number for the
  // entry count of the description box, so the two must agree.
  std::function<uint32_t(BoxWriter&)> entries;
  const char* sample_type;  // nullptr: no entry answers
  std::vector<uint8_t> esd;
  // A value of 1 does not promise a descriptor: the AC-3, text, hint and timecode rows expect 1
  // with an empty one. The rows expecting 0 are the AVC and JPEG video tracks.
  uint32_t is_esd_with_descriptor;
  // The order follows the function array in the test, with level before profile, so {4, 30, 66}
  // means level 30 and profile 66.
  uint32_t avc[3];  // length size, level, profile
  Mp4Status audio_status;
  uint32_t audio[3];  // rate, channels, bits
  uint32_t picture[2];  // file-level video width and height (video tracks)
};

std::vector<TrackCase> TrackCases() {
  const std::vector<uint8_t> high_sps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27};
  const std::vector<uint8_t> high_pps = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  return {
      {"avc1_baseline", "vide",
       [](BoxWriter& w) {
         nqtest::WriteVisualEntry(w, "avc1", 640, 480, [](BoxWriter& b) { WriteAvcC(b, 66, 30, 0xFF, kSps10, kPps4); });
         return 1u;
       },
       "avc1", Cat({{0, 0, 0, 1}, kSps10, {0, 0, 0, 1}, kPps4}), 0, {4, 30, 66}, MP4_ERROR, {0, 0, 0}, {640, 480}},
      {"avc1_high_with_extension_bytes", "vide",
       [=](BoxWriter& w) {
         // The enclosing lambda holds copies of the two local parameter sets because it runs in
         // the test body, after this function has returned. The inner lambdas run during this call
         // and can use references.
         nqtest::WriteVisualEntry(w, "avc1", 1920, 1080, [&](BoxWriter& b) {
           // The length byte 0xFD gives (0xFD & 3) + 1 = 2. The four trailing bytes follow the PPS
           // and must not appear in the expected descriptor.
           WriteAvcC(b, 100, 40, 0xFD, high_sps, high_pps, {0xFD, 0xF8, 0xF8, 0x00});
           b.Box("pasp", [](BoxWriter& p) { p.U32(1).U32(1); });
         });
         return 1u;
       },
       "avc1", Cat({{0, 0, 0, 1}, high_sps, {0, 0, 0, 1}, high_pps}), 0, {2, 40, 100}, MP4_ERROR, {0, 0, 0},
       {1920, 1080}},
      {"avc1_without_avcC", "vide",
       [](BoxWriter& w) {
         // The entry has a child but no configuration. The sample type and the picture size still
         // answer, while the three H.264 functions fail.
         nqtest::WriteVisualEntry(w, "avc1", 320, 240, [](BoxWriter& b) { b.Box("pasp", [](BoxWriter& p) { p.U32(1).U32(1); }); });
         return 1u;
       },
       "avc1", {}, 0, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {320, 240}},
      {"mp4v_esds", "vide",
       [](BoxWriter& w) {
         nqtest::WriteVisualEntry(w, "mp4v", 352, 288, [](BoxWriter& b) { nqtest::WriteEsds(b, kVideoEsd); });
         return 1u;
       },
       "mp4v", kVideoEsd, 1, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {352, 288}},
      {"jpeg_without_descriptor_box", "vide",
       [](BoxWriter& w) {
         // The box carries nothing after version and flags, so even when it is read as a
         // descriptor it yields zero bytes and the track returns null.
         nqtest::WriteVisualEntry(w, "jpeg", 800, 600, [](BoxWriter& b) { b.FullBox("fiel", 0, 0, [](BoxWriter&) {}); });
         return 1u;
       },
       "jpeg", {}, 0, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {800, 600}},
      {"mp4a_esds", "soun",
       [](BoxWriter& w) {
         nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [](BoxWriter& b) { nqtest::WriteEsds(b, kAudioEsd); });
         return 1u;
       },
       "mp4a", kAudioEsd, 1, {0, 0, 0}, MP4_OK, {44100, 2, 16}, {0, 0}},
      {"quicktime_mp4a_v1_wave", "soun",
       [](BoxWriter& w) {
         // The trailing argument 1 selects the version 1 sound entry, whose 16 extra bytes must be
         // passed before the "wave" box can be found.
         nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 48000, [](BoxWriter& b) {
           b.Box("wave", [](BoxWriter& v) {
             v.Box("frma", [](BoxWriter& f) { f.Tag("mp4a"); });
             // This inner "mp4a" is a 12-byte box and no full sample entry; the search for the
             // descriptor has to get past it to the "esds" behind it.
             v.Box("mp4a", [](BoxWriter& f) { f.U32(0); });
             nqtest::WriteEsds(v, kAudioEsd);
             // A bare header of size 8 and type 0 ends the list inside "wave"; the "chan" box
             // after it belongs to the entry again.
             v.U32(8).U32(0);
           });
           b.Box("chan", [](BoxWriter& c) { c.Zeros(12); });
         }, 1);
         return 1u;
       },
       "mp4a", kAudioEsd, 1, {0, 0, 0}, MP4_OK, {48000, 2, 16}, {0, 0}},
      {"ac3_dac3", "soun",
       [](BoxWriter& w) {
         nqtest::WriteAudioEntry(w, "ac-3", 6, 16, 48000, [](BoxWriter& b) {
           // Three payload bytes are fewer than the four of version and flags, so this child
           // cannot supply a descriptor and the expected one is empty.
           b.Box("dac3", [](BoxWriter& d) { d.Bytes({0x10, 0x3D, 0xC0}); });
         });
         return 1u;
       },
       "ac-3", {}, 1, {0, 0, 0}, MP4_OK, {48000, 6, 16}, {0, 0}},
      {"tx3g_text", "text",
       [](BoxWriter& w) {
         // The same 30 bytes of style fields as elsewhere, mostly zero; a wrong total here would
         // shift the start of the font table.
         w.Open("tx3g").Zeros(6).U16(1).U32(0).U8(1).U8(0xFF).Zeros(4).Zeros(8);
         w.U16(0).U16(0).U16(1).U8(0).U8(18).Zeros(4);
         w.Box("ftab", [](BoxWriter& b) { b.U16(2).U16(1).U8(5).Str("Serif").U16(2).U8(255).Str(std::string(255, 'x')); });
         w.End();
         return 1u;
       },
       "tx3g", {}, 1, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {0, 0}},
      {"mp4s_object_descriptors", "odsm",
       [](BoxWriter& w) {
         w.Box("mp4s", [](BoxWriter& b) {
           b.Zeros(6).U16(1);
           // These eight bytes must come back exactly; the row covers a descriptor in a track that
           // is neither audio nor video.
           nqtest::WriteEsds(b, {0x03, 0x0B, 0x00, 0x03, 0x00, 0x04, 0x03, 0x01});
         });
         return 1u;
       },
       "mp4s", {0x03, 0x0B, 0x00, 0x03, 0x00, 0x04, 0x03, 0x01}, 1, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {0, 0}},
      {"hint_rtp", "hint",
       [](BoxWriter& w) {
         w.Box("rtp ", [](BoxWriter& b) {
           b.Zeros(6).U16(1).U16(1).U16(1).U32(1450);
           b.Box("tims", [](BoxWriter& t) { t.U32(90000); });
         });
         return 1u;
       },
       "rtp ", {}, 1, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {0, 0}},
      {"timecode_entries_skipped", "tmcd",
       [](BoxWriter& w) {
         // Timecode entries are skipped, so no entry object exists. The sample type is then 0 and
         // the other functions give their empty answers, yet the file has to open.
         w.Box("tmcd", [](BoxWriter& b) { b.Zeros(6).U16(1).U32(0).U32(0).U32(600).U32(20).U8(30).U8(0); });
         return 1u;
       },
       nullptr, {}, 1, {0, 0, 0}, MP4_ERROR, {0, 0, 0}, {0, 0}},
  };
}

class TrackProperties : public testing::TestWithParam<TrackCase> {};

TEST_P(TrackProperties, AnswerFromTheSampleEntry) {
  const TrackCase& c = GetParam();
  MovieSpec movie;
  TrackSpec track;
  track.track_id = 1;
  track.handler = c.handler;
  // Three samples, so the count of 3 read back below proves that parsing continued correctly
  // behind the description box.
  track.sizes = {100, 50, 75};
  track.sample_entries = c.entries;
  movie.tracks.push_back(track);
  // Taken before the file is opened; the inner scope closes track and file before the count is
  // compared again.
  uint64_t before = entrytest::LiveBlocks();
  {
    nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
    ASSERT_EQ(opened.status, MP4_OK);
    // Declared after the opened file and therefore destroyed before it, so the track handle never
    // outlives the file it came from.
    nqtest::TrackPtr t(nqmp4coretrack_open(opened.file.get(), 1));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(nqmp4coretrack_get_sample_count(t.get()), 3u) << "the tables after stsd are read";

    EXPECT_EQ(nqmp4coretrack_get_sample_type(t.get()), c.sample_type ? BoxID(c.sample_type) : 0u);
    EXPECT_EQ(nqmp4coretrack_is_esd_with_descriptor(t.get()), c.is_esd_with_descriptor);
    uint32_t size = 0xDEADBEEF;
    const uint8_t* esd = nqmp4coretrack_get_ESD(t.get(), &size);
    // Has to be fatal: the size bounds the bytes that are read for the comparison below.
    ASSERT_EQ(size, c.esd.size());
    if (c.esd.empty()) {
      EXPECT_EQ(esd, nullptr);
    } else {
      ASSERT_NE(esd, nullptr);
      EXPECT_EQ(entrytest::Hex(esd, size), entrytest::Hex(c.esd.data(), c.esd.size()));
    }

    // The array order must match the avc member, because one index is used for both.
    Mp4Status (*avc_functions[3])(Mp4CoreTrack*, uint32_t*) = {
        nqmp4coretrack_get_h264_LengthSize, nqmp4coretrack_get_h264_level, nqmp4coretrack_get_h264_profile};
    // Only a track with an AVC configuration has H.264 answers; its NAL
    // length size is 1 to 4, so the cases without one expect 0 there.
    const Mp4Status avc_status = c.avc[0] != 0 ? MP4_OK : MP4_ERROR;
    for (int i = 0; i < 3; ++i) {
      uint32_t value = 0xDEADBEEF;
      EXPECT_EQ(avc_functions[i](t.get(), &value), avc_status) << "AVC function " << i;
      // The marker has to be gone in the failing cases too: these functions set the word to 0 when
      // they return an error, unlike the description box, which leaves it alone.
      EXPECT_EQ(value, c.avc[i]) << "AVC function " << i;
    }

    Mp4Status (*audio_functions[3])(Mp4CoreTrack*, uint32_t*) = {nqmp4coretrack_get_track_sample_rate,
                                                                 nqmp4coretrack_get_track_channel_count,
                                                                 nqmp4coretrack_get_track_bit_per_sample};
    // A single status covers all three functions, since an audio entry answers rate, channels and
    // sample size together and other entries answer none of them.
    for (int i = 0; i < 3; ++i) {
      uint32_t value = 0xDEADBEEF;
      EXPECT_EQ(audio_functions[i](t.get(), &value), c.audio_status) << "audio function " << i;
      EXPECT_EQ(value, c.audio[i]) << "audio function " << i;
    }

    // These ask the file and not the track. For rows without a video track the expected size is 0
    // by 0.
    EXPECT_EQ(nqmp4corefile_get_video_width(opened.file.get()), c.picture[0]);
    EXPECT_EQ(nqmp4corefile_get_video_height(opened.file.get()), c.picture[1]);
    // The output is not checked. The call makes the printing code walk every kind of entry,
    // skipped ones included, and whatever it allocates falls under the block count.
    nqmp4corefile_print(opened.file.get());
  }
  EXPECT_EQ(entrytest::LiveBlocks(), before) << "closing the file releases every box, shared ones once";
}

INSTANTIATE_TEST_SUITE_P(Table, TrackProperties, testing::ValuesIn(TrackCases()),
                         [](const testing::TestParamInfo<TrackCase>& info) { return info.param.name; });

// A movie whose audio entry holds a direct "esds" and then a "wave" with its
// own: the later one answers, and after the close nothing is left.
TEST(TrackPropertiesSharedDescriptor, ReplacedAndSharedDescriptorsAreReleasedOnClose) {
  MovieSpec movie;
  // No entries are given, so the builder's own are used; the checks at the end rely on them being
  // "mp4v" with a width of 320.
  TrackSpec video;
  video.track_id = 1;
  video.handler = "vide";
  video.sizes = {10};
  movie.tracks.push_back(video);
  TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  audio.sizes = {20, 20};
  audio.sample_entries = [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 1, 16, 22050, [](BoxWriter& b) {
      // Read first and then replaced by the descriptor inside "wave". The replaced box must be
      // released exactly once, which the final block count checks.
      nqtest::WriteEsds(b, {0x01, 0x02});
      b.Box("wave", [](BoxWriter& v) {
        v.Box("frma", [](BoxWriter& f) { f.Tag("mp4a"); });
        nqtest::WriteEsds(v, kAudioEsd);
      });
    }, 1);
    // A complete second entry with other values: a descriptor of one byte, 44100 Hz or two
    // channels in the answers would mean the wrong entry was asked.
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [](BoxWriter& b) { nqtest::WriteEsds(b, {0x09}); });
    // Must equal the number of entries written above, as it becomes the entry count.
    return 2u;
  };
  movie.tracks.push_back(audio);
  uint64_t before = entrytest::LiveBlocks();
  {
    nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
    ASSERT_EQ(opened.status, MP4_OK);
    nqtest::TrackPtr t(nqmp4coretrack_open(opened.file.get(), 2));
    ASSERT_NE(t, nullptr);
    uint32_t size = 0;
    const uint8_t* esd = nqmp4coretrack_get_ESD(t.get(), &size);
    ASSERT_EQ(size, kAudioEsd.size());
    EXPECT_EQ(entrytest::Hex(esd, size), entrytest::Hex(kAudioEsd.data(), kAudioEsd.size()));
    uint32_t rate = 0, channels = 0;
    EXPECT_EQ(nqmp4coretrack_get_track_sample_rate(t.get(), &rate), MP4_OK);
    EXPECT_EQ(rate, 22050u) << "the first entry answers";
    EXPECT_EQ(nqmp4coretrack_get_track_channel_count(t.get(), &channels), MP4_OK);
    EXPECT_EQ(channels, 1u);
    // Opened while the audio track is still open: both handles draw on the same file, and both are
    // gone before it closes.
    nqtest::TrackPtr v(nqmp4coretrack_open(opened.file.get(), 1));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(nqmp4coretrack_get_sample_type(v.get()), FourCC("mp4v"));
    EXPECT_EQ(nqmp4corefile_get_video_width(opened.file.get()), 320u);
  }
  EXPECT_EQ(entrytest::LiveBlocks(), before);
}

// The version byte of the configuration is 0 and not 1. Unlike a missing avcC, which merely leaves
// the H.264 functions without an answer, this error travels up through the description box and
// fails the whole open.
TEST(TrackPropertiesMalformed, AnAvcCOfVersionZeroFailsTheOpen) {
  MovieSpec movie;
  TrackSpec track;
  track.sizes = {10};
  track.sample_entries = [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 64, 64, [](BoxWriter& b) { b.Box("avcC", [](BoxWriter& a) { a.Zeros(7); }); });
    return 1u;
  };
  movie.tracks.push_back(track);
  // No file object is handed out to be closed, so the failed open itself has to release every box
  // it had built so far.
  uint64_t before = entrytest::LiveBlocks();
  {
    nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
    EXPECT_EQ(opened.status, MP4_ERROR);
    EXPECT_EQ(opened.file, nullptr);
  }
  EXPECT_EQ(entrytest::LiveBlocks(), before);
}

}  // namespace
