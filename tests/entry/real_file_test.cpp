// Real files: what the library reports about each track's sample entry must
// match what ffprobe reports (the .facts files next to the test media, and
// facts taken with ffprobe from the shared media of other projects).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "box/four_cc.h"
#include "entry/mp4_sample_entries.h"
#include "entry/nero_ac3_box.h"
#include "entry_support.h"
#include "movie/movie_box.h"
#include "movie/track_box.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

// Turns each pair of hex digits into one byte. An empty string gives no bytes, a single digit left
// at the end is ignored, and std::stoul throws if a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The avcC record that ffprobe gives as extradata, in start-code form.
std::vector<uint8_t> AvcCToAnnexB(const std::vector<uint8_t>& avcc) {
  std::vector<uint8_t> out;
  // The first five bytes hold the version, profile, compatibility, level and NAL length size. Byte
  // 5 is the count that opens the first parameter set list.
  size_t at = 5;
  for (int list = 0; list < 2; ++list) {
    if (at >= avcc.size()) break;
    // The sequence set count shares its byte with three reserved bits, so 0xE1 means one set. The
    // picture set count uses the whole byte.
    int count = list == 0 ? (avcc[at] & 31) : avcc[at];
    ++at;
    for (int i = 0; i < count && at + 2 <= avcc.size(); ++i) {
      // Lengths are 16-bit big-endian. In the minimal.mp4 row 00 18 announces 24 bytes and the
      // picture set's 00 06 announces 6, so the result is 4 + 24 + 4 + 6 = 38 bytes.
      size_t n = (size_t{avcc[at]} << 8) | avcc[at + 1];
      at += 2;
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), avcc.begin() + at, avcc.begin() + at + n);
      at += n;
    }
  }
  // Anything that follows the second list in the record is left out of the result.
  return out;
}

// The DecoderSpecificInfo inside an ES_Descriptor (ISO/IEC 14496-1), which is
// what ffprobe reports as the extradata of MPEG-4 audio and visual streams.
std::vector<uint8_t> DecoderSpecificInfo(const uint8_t* d, size_t n) {
  size_t at = 0;
  // Reads one descriptor header at `at` and leaves `at` on the first byte of its body. It fails
  // only when no byte is left for the tag.
  auto header = [&](uint8_t* tag, size_t* length) {
    if (at >= n) return false;
    *tag = d[at++];
    *length = 0;
    // The length takes up to four bytes with seven bits in each, highest first, and a clear top
    // bit marks the last one. For example, 81 05 gives (1 << 7) | 5 = 133, and 80 80 80 22 gives
    // 34.
    for (int i = 0; i < 4 && at < n; ++i) {
      uint8_t b = d[at++];
      *length = (*length << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    return true;
  };
  uint8_t tag = 0;
  size_t length = 0;
  // The three descriptors are nested, so each header is looked for inside the body of the previous
  // one: ES (0x03), decoder configuration (0x04), decoder specific info (0x05). An unexpected tag
  // gives an empty result, which then differs from non-empty extradata.
  if (!header(&tag, &length) || tag != 0x03) return {};
  // The flags byte follows the 16-bit ES_ID. Its top three bits announce optional fields that must
  // be skipped in this order: a two-byte stream dependency, a URL with a length byte, and a
  // two-byte clock reference.
  uint8_t flags = d[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) at += 1 + d[at];
  if (flags & 0x20) at += 2;
  if (!header(&tag, &length) || tag != 0x04) return {};
  // Skips the fixed part of the decoder configuration: object type 1, stream type 1, buffer size
  // 3, maximum and average bit rate 4 each, 13 bytes in total.
  at += 13;
  if (!header(&tag, &length) || tag != 0x05 || at + length > n) return {};
  return std::vector<uint8_t>(d + at, d + at + length);
}

uint32_t ProfileIdc(const std::string& name) {
  // The library reports the numeric profile_idc while ffprobe prints a name. Both baseline names
  // map to 66, because the constrained form is marked by a separate flag and not by another
  // number.
  static const std::map<std::string, uint32_t> idc = {{"Baseline", 66},      {"Constrained Baseline", 66},
                                                      {"Main", 77},          {"Extended", 88},
                                                      {"High", 100},         {"High 10", 110}};
  auto it = idc.find(name);
  // A name that is not in the table gives 0, so a new test file with another profile needs an
  // entry here first.
  return it == idc.end() ? 0 : it->second;
}

using Facts = std::map<std::string, std::string>;

// Each [track N] section of a .facts file.
std::vector<Facts> ReadFacts(const std::string& path) {
  std::ifstream in(path);
  std::vector<Facts> tracks;
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of the line. Each such header opens a new, empty set of facts.
    if (line.rfind("[track", 0) == 0) {
      tracks.emplace_back();
      continue;
    }
    size_t eq = line.find('=');
    // Lines before the first track header and lines without '=' are ignored. The split is at the
    // first '=', so a value may contain more of them, and a repeated key keeps its last value.
    if (tracks.empty() || eq == std::string::npos) continue;
    tracks.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return tracks;
}

// An absent key reads as an empty string. Callers that pass the result to std::stoul therefore
// throw when a required number is missing, while optional facts are tested for emptiness first.
std::string Get(const Facts& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

// The library reports the entry's channel count; ffprobe reports the count
// of the decoder configuration. They differ only where the writer left the
// ISO/IEC 14496-12 template value 2 in the entry.
void ExpectEntryChannels(uint32_t reported, const Facts& f) {
  // A mono track passes whether the entry says 1 or 2, but a six-channel track reported as 1
  // fails.
  uint32_t decoded = static_cast<uint32_t>(std::stoul(Get(f, "channels")));
  if (reported != decoded) {
    EXPECT_EQ(reported, 2u) << "ffprobe decoded " << decoded << " channels";
  }
}

// Compares one track with its ffprobe facts.
void CheckTrack(Mp4CoreFile* file, const Facts& f) {
  uint32_t id = static_cast<uint32_t>(std::stoul(Get(f, "track_id")));
  SCOPED_TRACE("track " + std::to_string(id) + " " + Get(f, "codec_name"));
  // The handle belongs to this function and is released on return, while the file is still open in
  // CheckFile and before the blocks are counted there.
  nqtest::TrackPtr t(nqmp4coretrack_open(file, id));
  ASSERT_NE(t, nullptr);
  std::string type = Get(f, "type");
  std::string tag = Get(f, "codec_tag_string");
  uint32_t size = 0;
  // Fetched once for all track types, because each branch below expects something different of it:
  // start-code parameter sets, a descriptor, the rest of another box, or nothing.
  const uint8_t* esd = nqmp4coretrack_get_ESD(t.get(), &size);
  std::vector<uint8_t> extradata = FromHex(Get(f, "extradata"));

  if (type == "video") {
    EXPECT_EQ(nqmp4coretrack_get_sample_type(t.get()), BoxID(tag.c_str()));
    // The dimensions are asked of the file and not of the track, so this comparison suits files
    // whose reported video is the track under test.
    EXPECT_EQ(nqmp4corefile_get_video_width(file), std::stoul(Get(f, "width")));
    EXPECT_EQ(nqmp4corefile_get_video_height(file), std::stoul(Get(f, "height")));
    if (tag == "avc1") {
      uint32_t value = 0;
      EXPECT_EQ(nqmp4coretrack_get_h264_profile(t.get(), &value), MP4_OK);
      EXPECT_EQ(value, ProfileIdc(Get(f, "profile")));
      EXPECT_EQ(nqmp4coretrack_get_h264_level(t.get(), &value), MP4_OK);
      EXPECT_EQ(value, std::stoul(Get(f, "level")));
      EXPECT_EQ(nqmp4coretrack_get_h264_LengthSize(t.get(), &value), MP4_OK);
      EXPECT_EQ(value, std::stoul(Get(f, "nal_length_size")));
      // The bytes are bare parameter sets here, not a descriptor to be parsed, and this flag is
      // how a caller can tell the two apart.
      EXPECT_EQ(nqmp4coretrack_is_esd_with_descriptor(t.get()), 0u);
      std::vector<uint8_t> expected = AvcCToAnnexB(extradata);
      ASSERT_EQ(size, expected.size());
      EXPECT_EQ(entrytest::Hex(esd, size), entrytest::Hex(expected.data(), expected.size()))
          << "the parameter sets of the extradata, each after 00 00 00 01";
    } else if (tag == "mp4v") {
      ASSERT_NE(esd, nullptr);
      EXPECT_EQ(DecoderSpecificInfo(esd, size), extradata);
    } else {
      // Another configuration box ("hvcC") after the visual fields is read
      // as a descriptor box: its payload after four bytes.
      ASSERT_GT(extradata.size(), 4u);
      ASSERT_EQ(size, extradata.size() - 4);
      EXPECT_EQ(entrytest::Hex(esd, size), entrytest::Hex(extradata.data() + 4, size));
    }
  } else if (type == "audio") {
    EXPECT_EQ(nqmp4coretrack_get_sample_type(t.get()), BoxID(tag.c_str()));
    uint32_t value = 0;
    EXPECT_EQ(nqmp4coretrack_get_track_sample_rate(t.get(), &value), MP4_OK);
    EXPECT_EQ(value, std::stoul(Get(f, "sample_rate")));
    EXPECT_EQ(nqmp4coretrack_get_track_channel_count(t.get(), &value), MP4_OK);
    ExpectEntryChannels(value, f);
    // The flag is 1 for audio entries of any tag, so it does not promise that a descriptor exists:
    // the branch for other tags expects a null pointer along with it.
    EXPECT_EQ(nqmp4coretrack_is_esd_with_descriptor(t.get()), 1u);
    if (tag == "mp4a") {
      ASSERT_NE(esd, nullptr);
      EXPECT_EQ(DecoderSpecificInfo(esd, size), extradata) << "the AudioSpecificConfig inside the descriptor";
    } else {
      EXPECT_EQ(esd, nullptr);
      EXPECT_EQ(size, 0u);
    }
  } else if (type == "subtitle") {
    // A QuickTime "text" entry of a text track is not taken, so no entry
    // answers; "tx3g" is read as a text entry in a "text" track, and in a
    // track of another handler ("sbtl") as an MPEG entry, whose descriptor
    // is then the entry's bytes after the box header read at offset 8.
    EXPECT_EQ(nqmp4coretrack_get_sample_type(t.get()), tag == "tx3g" ? FourCC("tx3g") : 0u);
    if (tag == "tx3g" && nqmp4coretrack_get_media_type(t.get()) != MEDIA_TYPE_TEXT) {
      // The 12 bytes are what the descriptor box takes as its own header: 8 of size and type and 4
      // of version and flags.
      ASSERT_GT(extradata.size(), 12u);
      ASSERT_EQ(size, extradata.size() - 12);
      EXPECT_EQ(entrytest::Hex(esd, size), entrytest::Hex(extradata.data() + 12, size));
    } else {
      EXPECT_EQ(size, 0u);
    }
  }
  // The packet count is optional. The "avc1" rows of minimal.mp4 and itunes.mov leave it out, and
  // ffprobe prints "N/A" when it has no value.
  if (!Get(f, "nb_packets").empty() && Get(f, "nb_packets") != "N/A") {
    EXPECT_EQ(nqmp4coretrack_get_sample_count(t.get()), std::stoul(Get(f, "nb_packets")));
  }
}

// For a track the track functions cannot open (one without samples in
// "moov", as in a fragmented file): its sample descriptions, asked directly.
void CheckDescriptionsOf(Mp4CoreFile* file, const Facts& f) {
  SCOPED_TRACE("sample descriptions of track " + Get(f, "track_id"));
  Box* found = nullptr;
  TrackBox* track = nullptr;
  // Walks the tracks by index, since the facts name a track by its ID, and stops at the first
  // match.
  for (uint32_t i = 0; i < file->movie->GetTrackCount() && track == nullptr; ++i) {
    TrackBox* candidate = file->movie->GetTrack(PROP_TRACK_INDEX, i);
    uint32_t id = 0;
    (void)candidate->Get(PROP_TRACK_ID, &id);
    if (id == std::stoul(Get(f, "track_id"))) track = candidate;
  }
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->RequestBox(FourCC("stsd"), &found), 1u);
  uint32_t value = 0;
  // These questions go to the "stsd" box itself, which answers for its entry, so no track handle
  // is needed.
  EXPECT_EQ(found->Get(PROP_SAMPLE_TYPE, &value), MP4_OK);
  EXPECT_EQ(value, BoxID(Get(f, "codec_tag_string").c_str()));
  EXPECT_EQ(found->Get(PROP_SAMPLE_RATE, &value), MP4_OK);
  EXPECT_EQ(value, std::stoul(Get(f, "sample_rate")));
  EXPECT_EQ(found->Get(PROP_CHANNEL_COUNT, &value), MP4_OK);
  ExpectEntryChannels(value, f);
  if (Get(f, "codec_tag_string") == "ac-3") {
    // The box was requested as "stsd", which the first cast relies on. The second relies on "ac-3"
    // entries being read as MP4AudioSampleEntry.
    auto* entry = static_cast<MP4AudioSampleEntry*>(static_cast<SampleDescriptionBox*>(found)->GetEntry(0));
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->GetAC3Box(), nullptr) << "the dac3 box is read";
    tag_esd esd{1, nullptr};
    EXPECT_EQ(found->Get(PROP_ESD, &esd), MP4_OK);
    // Get succeeds and leaves the record as it was, so the size keeps its starting value of 1. The
    // entry's own GetESD sets it to 0 in the same situation.
    EXPECT_EQ(esd.size, 1u) << "no descriptor: the record is not written";
  }
}

// Opens the file from memory and checks its tracks one by one. A fatal assertion inside a helper
// leaves only that helper, so the remaining tracks are still compared after one has failed.
void CheckFile(const std::string& path, const std::vector<Facts>& tracks) {
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  // Counted before opening. The inner scope closes the file, so the comparison at the end covers
  // both the opened movie and the track handles used by the checks.
  uint64_t before = entrytest::LiveBlocks();
  {
    nqtest::OpenedFile opened = nqtest::OpenBytes(bytes);
    ASSERT_EQ(opened.status, MP4_OK);
    for (const Facts& f : tracks) {
      // A key of this test's own and not an ffprobe field. It marks tracks that have to be checked
      // through their boxes.
      if (Get(f, "via_boxes") == "1") {
        CheckDescriptionsOf(opened.file.get(), f);
      } else {
        CheckTrack(opened.file.get(), f);
      }
    }
  }
  EXPECT_EQ(entrytest::LiveBlocks(), before);
}

class TestMedia : public testing::TestWithParam<std::string> {};

TEST_P(TestMedia, ReportsWhatFfprobeReports) {
  std::string path = nqtest::MediaPath(nqtest::MediaDir::kTestData, GetParam());
  std::ifstream probe(path + ".facts");
  // A missing facts file skips the case instead of failing it, so the suite still runs where the
  // media has not been generated.
  if (!probe) GTEST_SKIP() << path << " or its .facts not present yet";
  CheckFile(path, ReadFacts(path + ".facts"));
}

// GoogleTest accepts only letters, digits and underscores in these names, so "aac_wave.mov"
// becomes "aac_wave_mov". Two files that differ only in punctuation would collide.
std::string CaseName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, TestMedia,
                         testing::Values("h264_aac_chapters.mp4", "h264_aac_moov_last.mp4", "aac_wave.mov",
                                         "ac3.mp4", "mov_text.mp4", "audio_only.m4a"),
                         CaseName);

// Facts taken with ffprobe from the shared media.
struct SharedFile {
  std::string file;
  std::vector<Facts> tracks;
};

// Uses the same keys as a .facts file, so CheckFile treats both sources alike. Adjacent string
// literals are joined by the compiler, and where the hex is split has no effect on the value.
std::vector<SharedFile> SharedFiles() {
  return {
      {"minimal.mp4",
       {{{"track_id", "1"}, {"type", "video"}, {"codec_name", "h264"}, {"codec_tag_string", "avc1"},
         {"width", "320"}, {"height", "240"}, {"profile", "High"}, {"level", "13"}, {"nal_length_size", "4"},
         {"extradata", "0164000dffe100186764000dacd94141fa10000003001000000303" "20f142996001" "0006"
                       "68ebe3cb22c0"}},
        {{"track_id", "2"}, {"type", "audio"}, {"codec_name", "aac"}, {"codec_tag_string", "mp4a"},
         {"sample_rate", "48000"}, {"channels", "1"}, {"extradata", "118856e500"}, {"nb_packets", "3"}}}},
      {"itunes.mov",
       {{{"track_id", "1"}, {"type", "video"}, {"codec_name", "h264"}, {"codec_tag_string", "avc1"},
         {"width", "1920"}, {"height", "1080"}, {"profile", "High"}, {"level", "40"}, {"nal_length_size", "4"},
         {"extradata", "01640028ffe1001467640028acd301e0089f96560c0c0c0da14253800100" "05" "68ee06e2c0"}},
        {{"track_id", "2"}, {"type", "audio"}, {"codec_name", "aac"}, {"codec_tag_string", "mp4a"},
         {"sample_rate", "48000"}, {"channels", "1"}, {"extradata", "1188"}, {"nb_packets", "47"}}}},
      {"dolbyVision-hdr.MOV",
       {{{"track_id", "1"}, {"type", "video"}, {"codec_name", "hevc"}, {"codec_tag_string", "hvc1"},
         {"width", "1280"}, {"height", "720"}, {"nb_packets", "5"},
         {"extradata", "01022000" "0000b0000000" "00005df000fcfdfafa00000b04a00001001840010c01ffff022000000300b00000"
                       "0300000300" "5d15c090a1000100234201010220000003" "00b0000003000003005da00280802d1362057b916553"
                       "50912090" "08a200010009" "4401c02864b86414c9a70001000d4e0194" "08002fe9a03d13404280"}},
        {{"track_id", "2"}, {"type", "audio"}, {"codec_name", "aac"}, {"codec_tag_string", "mp4a"},
         {"sample_rate", "44100"}, {"channels", "2"}, {"extradata", "1210"}, {"nb_packets", "7"}}}},
      {"sample_ac3_fragmented.mp4",
       {{{"track_id", "1"}, {"type", "audio"}, {"codec_name", "ac3"}, {"codec_tag_string", "ac-3"},
         {"sample_rate", "48000"}, {"channels", "6"}, {"via_boxes", "1"}}}},
      {"bbb_sunflower_QCIF_30fps_mp4v_noaudio_1f.mp4",
       {{{"track_id", "1"}, {"type", "video"}, {"codec_name", "mpeg4"}, {"codec_tag_string", "mp4v"},
         {"width", "176"}, {"height", "144"}, {"nb_packets", "1"},
         {"extradata", "000001b001000001b58913000001000000012000c4a58800f50584121443000001b24c61766335382e35342e313030"}}}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SharedFile. Failure messages then show the file name instead of a raw dump of the object.
void PrintTo(const SharedFile& f, std::ostream* os) { *os << f.file; }

class SharedMedia : public testing::TestWithParam<SharedFile> {};

TEST_P(SharedMedia, ReportsWhatFfprobeReports) {
  std::string path = nqtest::MediaPath(nqtest::MediaDir::kShared, GetParam().file);
  std::ifstream probe(path);
  // Shared media is optional: a file that cannot be opened skips its case.
  if (!probe) GTEST_SKIP() << path << " not present";
  CheckFile(path, GetParam().tracks);
}

INSTANTIATE_TEST_SUITE_P(Files, SharedMedia, testing::ValuesIn(SharedFiles()),
                         [](const testing::TestParamInfo<SharedFile>& info) {
                           // Applies the same name rule as CaseName, but to the `file` member,
                           // because the parameter here is a struct.
                           std::string name;
                           for (char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
