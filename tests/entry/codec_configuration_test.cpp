// Codec information of the first sample entry: the real files of tests/data
// against ffprobe's view of them (codec, profile, level, channels, rate,
// extradata) and against codecs strings worked out by hand from their
// configuration bytes; fixtures for what ffmpeg does not make (SBR and PS,
// protected entries, AMR wide band, colour and aspect boxes) and a table of
// malformed configurations, each of which gives a status and no
// configuration while the entry itself still reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The [track N] sections of a .facts file: key=value per line.
std::map<uint32_t, std::map<std::string, std::string>> ReadFacts(const std::string& path) {
  std::map<uint32_t, std::map<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line;
  uint32_t track = 0;
  while (std::getline(in, line)) {
    if (line.rfind("[track ", 0) == 0) {
      track = static_cast<uint32_t>(std::stoul(line.substr(7)));
      continue;
    }
    size_t eq = line.find('=');
    if (track != 0 && eq != std::string::npos) out[track][line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The payload of the first box of `type` in the file, found by its
// four-character code and the size before it (the files hold each
// configuration box once).
std::vector<uint8_t> BoxPayload(const std::vector<uint8_t>& file, const char* type) {
  for (size_t i = 4; i + 4 <= file.size(); ++i) {
    if (std::memcmp(&file[i], type, 4) != 0) continue;
    uint32_t size = uint32_t{file[i - 4]} << 24 | uint32_t{file[i - 3]} << 16 | uint32_t{file[i - 2]} << 8 | file[i - 1];
    if (size < 8 || i - 4 + size > file.size()) continue;
    return std::vector<uint8_t>(file.begin() + static_cast<long>(i) + 4, file.begin() + static_cast<long>(i - 4 + size));
  }
  return {};
}

struct TrackCase {
  std::string file;
  uint32_t track;
  std::string codecs;  // worked out by hand from the configuration bytes (see each comment)
};

// hevc_aac: hvcC 01 01 60000000 900000000000 1e: profile space 0, Main (1), compatibility
//   0x60000000 reversed is 6, Main tier, level 30, constraint byte 90 then zeros.
// av1_opus: av1C 81 00 0c: profile 0, level 0 ("00"), Main tier, 8 bits.
// vp9_opus51: vpcC 00 0a 82: profile 0, level 10, 8 bits. vp8: written as profile 0, level 10, 8 bits.
// h264: avcC 01 64 00 0b: profile 0x64, compatibility 00, level 0x0b.
// AAC: ES descriptor object type 0x40, AudioSpecificConfig object type 2; MP3: object type 0x6B.
const TrackCase kFiles[] = {
    {"hevc_aac.mp4", 1, "hvc1.1.6.L30.90"},  {"hevc_aac.mp4", 2, "mp4a.40.2"},
    {"av1_opus.mp4", 1, "av01.0.00M.08"},    {"av1_opus.mp4", 2, "opus"},
    {"vp9_opus51.mp4", 1, "vp09.00.10.08"},  {"vp9_opus51.mp4", 2, "opus"},
    {"vp8.mp4", 1, "vp08.00.10.08"},         {"flac.mp4", 1, "fLaC"},
    {"alac.m4a", 1, "alac"},                 {"aac_51.mp4", 1, "mp4a.40.2"},
    {"mp3.mp4", 1, "mp4a.6B"},               {"ac3_51.mp4", 1, "ac-3"},
    {"eac3_51.mp4", 1, "ec-3"},              {"ac3.mp4", 1, "ac-3"},
    {"h264_aac_chapters.mp4", 1, "avc1.64000B"}, {"h264_aac_chapters.mp4", 2, "mp4a.40.2"},
    {"aac_wave.mov", 2, "mp4a.40.2"},        {"mov_text.mp4", 2, ""},
};

// ffprobe's codec name for the library's format and codecs string.
std::string CodecName(const Mp4CodecInfo& c) {
  static const std::map<std::string, std::string> kNames = {
      {"hvc1", "hevc"}, {"hev1", "hevc"}, {"av01", "av1"},  {"vp08", "vp8"},  {"vp09", "vp9"},
      {"Opus", "opus"}, {"fLaC", "flac"}, {"alac", "alac"}, {"ac-3", "ac3"},  {"ec-3", "eac3"},
      {"avc1", "h264"}, {"tx3g", "mov_text"}};
  std::string format = c.format;
  if (format == "mp4a") return std::string(c.codecs).rfind("mp4a.40.", 0) == 0 ? "aac" : "mp3";
  auto it = kNames.find(format);
  return it != kNames.end() ? it->second : format;
}

// ffprobe's profile name for the profile number.
std::string ProfileName(const std::string& codec, uint32_t profile) {
  if (codec == "hevc") return profile == 1 ? "Main" : profile == 2 ? "Main 10" : "?";
  if (codec == "av1") return profile == 0 ? "Main" : profile == 1 ? "High" : "Professional";
  if (codec == "vp9") return "Profile " + std::to_string(profile);
  if (codec == "aac") return profile == 2 ? "LC" : profile == 5 ? "HE-AAC" : "?";
  if (codec == "h264") return profile == 100 ? "High" : profile == 77 ? "Main" : "?";
  return "";
}

class CodecFilesTest : public testing::TestWithParam<TrackCase> {};

TEST_P(CodecFilesTest, EqualsFfprobeAndTheHandWorkedCodecsString) {
  const TrackCase& c = GetParam();
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kTestData, c.file);
  auto facts = ReadFacts(path + ".facts");
  ASSERT_TRUE(facts.count(c.track)) << path;
  auto& f = facts[c.track];
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  Mp4CoreFile* file = nullptr;
  ASSERT_EQ(nqmp4corefile_open(path.c_str(), 0, &file), MP4_OK);
  Mp4CoreTrack* track = nqmp4coretrack_open(file, c.track);
  ASSERT_NE(track, nullptr);
  Mp4CodecInfo info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(nqmp4coretrack_get_codec_info(track, &info), MP4_OK);
  EXPECT_EQ(std::string(info.codecs), c.codecs);
  EXPECT_EQ(std::string(info.entry_type), f["codec_tag_string"]);
  const std::string codec = CodecName(info);
  EXPECT_EQ(codec, f["codec_name"]);
  if (f.count("profile") && f["profile"] != "unknown" && !ProfileName(codec, info.profile).empty()) {
    EXPECT_EQ(ProfileName(codec, info.profile), f["profile"]);
  }
  // ffprobe shows -99 for a VP9 level it does not know, and none for AV1.
  if (f.count("level") && f["level"] != "-99") {
    EXPECT_EQ(std::to_string(info.level), f["level"]);
  }
  if (f["type"] == "audio") {
    EXPECT_EQ(std::to_string(info.channels), f["channels"]);
    EXPECT_EQ(std::to_string(info.sample_rate), f["sample_rate"]);
  }
  if (f["type"] == "video") {
    EXPECT_EQ(std::to_string(info.width), f["width"]);
    EXPECT_EQ(std::to_string(info.height), f["height"]);
  }
  const std::string config = Hex(info.config, info.config_size);
  const std::string extradata = f["extradata"];
  if (codec == "h264" || codec == "hevc" || codec == "av1" || codec == "aac") {
    // The record as stored is what ffprobe shows.
    EXPECT_EQ(config, extradata);
  } else if (codec == "flac") {
    // ffprobe shows STREAMINFO alone: the first block after its 4-byte header.
    EXPECT_EQ(config.substr(8, 68), extradata);
    EXPECT_EQ(config, Hex(BoxPayload(bytes, "dfLa").data() + 4, BoxPayload(bytes, "dfLa").size() - 4));
  } else if (codec == "alac") {
    // ffprobe shows the whole "alac" box: size, type, version and flags, then the payload.
    EXPECT_EQ(config, extradata.substr(24));
  } else if (codec == "opus") {
    // ffprobe shows OpusHead: "OpusHead", version 1, then the same fields little-endian.
    ASSERT_GE(info.config_size, 11u);
    const uint8_t* d = info.config;
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, d[1], d[3], d[2], d[7], d[6], d[5], d[4],
                                 d[9], d[8]};
    head.insert(head.end(), d + 10, d + info.config_size);
    EXPECT_EQ(Hex(head.data(), head.size()), extradata);
  } else if (codec == "vp9" || codec == "vp8") {
    std::vector<uint8_t> p = BoxPayload(bytes, "vpcC");
    EXPECT_EQ(config, Hex(p.data() + 4, p.size() - 4));
  } else if (codec == "ac3" || codec == "eac3") {
    std::vector<uint8_t> p = BoxPayload(bytes, codec == "ac3" ? "dac3" : "dec3");
    EXPECT_EQ(config, Hex(p.data(), p.size()));
  }
  if (codec == "hevc" || codec == "h264") {
    EXPECT_EQ(info.nal_length_size, 4u);
    ASSERT_GT(info.annexb_size, 4u);
    EXPECT_EQ(Hex(info.annexb, 4), "00000001");
  } else {
    EXPECT_EQ(info.annexb_size, 0u);
  }
  nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
}

INSTANTIATE_TEST_SUITE_P(Files, CodecFilesTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<TrackCase>& i) {
                           std::string n = i.param.file + "_" + std::to_string(i.param.track);
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// ---- fixtures ------------------------------------------------------------------------------

// Most significant bit first, for configurations built from their fields.
struct Bits {
  std::vector<uint8_t> bytes;
  size_t n = 0;
  Bits& Put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i, ++n) {
      if (n % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - n % 8));
    }
    return *this;
  }
};

std::vector<uint8_t> Descriptor(uint8_t object_type, const std::vector<uint8_t>& info, uint8_t stream_byte = 0x15) {
  std::vector<uint8_t> dsi = {0x05, static_cast<uint8_t>(info.size())};
  dsi.insert(dsi.end(), info.begin(), info.end());
  std::vector<uint8_t> dcd = {0x04, static_cast<uint8_t>(13 + dsi.size()), object_type, stream_byte, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0};
  dcd.insert(dcd.end(), dsi.begin(), dsi.end());
  std::vector<uint8_t> es = {0x03, static_cast<uint8_t>(3 + dcd.size()), 0, 1, 0};
  es.insert(es.end(), dcd.begin(), dcd.end());
  return es;
}

struct Fixture {
  nqtest::OpenedFile opened;
  nqtest::TrackPtr track;
  Mp4CodecInfo info{};
  Mp4Status status = MP4_ERROR;
};

// One track with the given handler and sample entry; its codec information.
void Open(const char* handler, std::function<void(BoxWriter&)> entry, Fixture* f) {
  nqtest::MovieSpec spec;
  nqtest::TrackSpec t;
  t.handler = handler;
  t.sizes = {4, 4};
  t.sample_entries = [entry](BoxWriter& w) {
    entry(w);
    return 1u;
  };
  spec.tracks.push_back(t);
  f->opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
  ASSERT_EQ(f->opened.status, MP4_OK);
  f->track.reset(nqmp4coretrack_open(f->opened.file.get(), 1));
  ASSERT_NE(f->track, nullptr);
  std::memset(&f->info, 0, sizeof f->info);
  f->info.size = sizeof f->info;
  f->status = nqmp4coretrack_get_codec_info(f->track.get(), &f->info);
}

struct AscCase {
  std::string name;
  std::vector<uint8_t> asc;
  std::string codecs;
  uint32_t rate, channels;
};

void PrintTo(const AscCase& c, std::ostream* os) { *os << c.name; }

class AudioSpecificConfigTest : public testing::TestWithParam<AscCase> {};

TEST_P(AudioSpecificConfigTest, ObjectTypeRateAndChannels) {
  const AscCase& c = GetParam();
  Fixture f;
  Open("soun", [&](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 24000, [&](BoxWriter& b) { nqtest::WriteEsds(b, Descriptor(0x40, c.asc)); });
  }, &f);
  ASSERT_EQ(f.status, MP4_OK);
  EXPECT_EQ(std::string(f.info.codecs), c.codecs);
  EXPECT_EQ(f.info.sample_rate, c.rate);
  EXPECT_EQ(f.info.channels, c.channels);
  EXPECT_EQ(Hex(f.info.config, f.info.config_size), Hex(c.asc.data(), c.asc.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSpecificConfigTest,
    testing::Values(
        // Explicit SBR: type 5, core rate 24 kHz (index 6), 2 channels, output 48 kHz (index 3), core type 2.
        AscCase{"sbr_explicit", Bits().Put(5, 5).Put(6, 4).Put(2, 4).Put(3, 4).Put(2, 5).bytes, "mp4a.40.5", 48000, 2},
        // Parametric stereo: type 29, one coded channel, two presented.
        AscCase{"ps_explicit", Bits().Put(29, 5).Put(6, 4).Put(1, 4).Put(3, 4).Put(2, 5).bytes, "mp4a.40.29", 48000,
                2},
        // Backward-compatible SBR: type 2 at 24 kHz, GASpecificConfig (3 bits), sync 0x2B7, type 5,
        // SBR present, output 48 kHz.
        AscCase{"sbr_implicit",
                Bits().Put(2, 5).Put(6, 4).Put(2, 4).Put(0, 3).Put(0x2B7, 11).Put(5, 5).Put(1, 1).Put(3, 4).bytes,
                "mp4a.40.2", 48000, 2},
        // Plain LC 5.1 at an explicit 24-bit rate (index 15).
        AscCase{"explicit_rate", Bits().Put(2, 5).Put(15, 4).Put(44056, 24).Put(6, 4).Put(0, 3).bytes, "mp4a.40.2",
                44056, 6},
        // Escape of the object type: 31 then 6 bits (32 + 10 = 42, USAC), 7.1 (configuration 7).
        AscCase{"escaped_type", Bits().Put(31, 5).Put(10, 6).Put(3, 4).Put(7, 4).bytes, "mp4a.40.42", 48000, 8}),
    [](const testing::TestParamInfo<AscCase>& i) { return i.param.name; });

TEST(CodecInfoTest, ProtectedEntryNamesTheOriginalFormatAndScheme) {
  Fixture f;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "encv", 320, 240, [](BoxWriter& b) {
      b.Box("avcC", [](BoxWriter& c) { c.Bytes({1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 2, 0x67, 0x64, 1, 0, 1, 0x68}); });
      b.Box("sinf", [](BoxWriter& s) {
        s.Box("frma", [](BoxWriter& x) { x.Tag("avc1"); });
        s.FullBox("schm", 0, 0, [](BoxWriter& x) { x.Tag("cenc").U32(0x10000); });
        s.Box("schi", [](BoxWriter& x) { x.Zeros(4); });
      });
    });
  }, &f);
  ASSERT_EQ(f.status, MP4_OK);
  EXPECT_STREQ(f.info.entry_type, "encv");
  EXPECT_STREQ(f.info.format, "avc1");
  EXPECT_STREQ(f.info.scheme, "cenc");
  EXPECT_STREQ(f.info.codecs, "avc1.64001F");
  EXPECT_EQ(f.info.width, 320u);
  EXPECT_EQ(f.info.annexb_size, 4u + 2 + 4 + 1);
  EXPECT_EQ(Hex(f.info.annexb, f.info.annexb_size), "00000001676400000001" "68");
  // Audio: "enca" holding an ES descriptor, the scheme after it.
  Fixture a;
  Open("soun", [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "enca", 2, 16, 48000, [](BoxWriter& b) {
      nqtest::WriteEsds(b, Descriptor(0x40, {0x11, 0x88}));  // AAC LC, 48 kHz, mono
      b.Box("sinf", [](BoxWriter& s) {
        s.Box("frma", [](BoxWriter& x) { x.Tag("mp4a"); });
        s.FullBox("schm", 0, 0, [](BoxWriter& x) { x.Tag("cbcs").U32(0x10000); });
      });
    });
  }, &a);
  ASSERT_EQ(a.status, MP4_OK);
  EXPECT_STREQ(a.info.entry_type, "enca");
  EXPECT_STREQ(a.info.format, "mp4a");
  EXPECT_STREQ(a.info.scheme, "cbcs");
  EXPECT_STREQ(a.info.codecs, "mp4a.40.2");
  EXPECT_EQ(a.info.channels, 1u);
}

// Entries of kinds the library keeps no class for (QuickTime text, time
// code, timed metadata) are still named, with no configuration and no
// codecs string.
TEST(CodecInfoTest, AnEntryOfAKindNotReadIsNamedFromItsBytes) {
  for (auto [handler, type] : {std::pair<const char*, const char*>{"tmcd", "tmcd"}, {"text", "text"}, {"meta", "mebx"}}) {
    SCOPED_TRACE(type);
    Fixture f;
    Open(handler, [type = type](BoxWriter& w) {
      w.Open(type).Zeros(6).U16(1);           // reserved, data reference index
      w.U32(0).U32(0).U32(0).U32(0x00010000);  // fields of the entry's own kind
      w.Box("keys", [](BoxWriter& b) { b.Zeros(8); });
      w.End();
    }, &f);
    ASSERT_EQ(f.status, MP4_OK);
    EXPECT_STREQ(f.info.entry_type, type);
    EXPECT_STREQ(f.info.format, type);
    EXPECT_STREQ(f.info.codecs, "");
    EXPECT_EQ(f.info.config_size, 0u);
  }
}

TEST(CodecInfoTest, HevcEntryWithColourAspectAndBitRate) {
  Fixture f;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "hev1", 1920, 1080, [](BoxWriter& b) {
      b.Box("hvcC", [](BoxWriter& c) {
        // Profile space 0, High tier, Main 10 (2); compatibility bits 1 and 2 (0x60000000);
        // constraints B0 then zeros; level 120; 10 bits; length size 4; one array with one VPS.
        c.U8(1).U8(0x20 | 2).U32(0x60000000).Bytes({0xB0, 0, 0, 0, 0, 0}).U8(120);
        c.U16(0xF000).U8(0xFC).U8(0xFD).U8(0xF8 | 2).U8(0xF8 | 2).U16(0).U8(0x0F).U8(1);
        c.U8(0x20).U16(1).U16(3).Bytes({0x40, 0x01, 0x0C});
      });
      b.Box("colr", [](BoxWriter& c) { c.Tag("nclx").U16(9).U16(16).U16(9).U8(0x80); });
      b.Box("pasp", [](BoxWriter& c) { c.U32(4).U32(3); });
      b.Box("btrt", [](BoxWriter& c) { c.U32(1000).U32(5000000).U32(2500000); });
    });
  }, &f);
  ASSERT_EQ(f.status, MP4_OK);
  // hev1, profile 2, compatibility 0x60000000 reversed = 6, High tier level 120, constraint B0.
  EXPECT_STREQ(f.info.codecs, "hev1.2.6.H120.B0");
  EXPECT_EQ(f.info.profile, 2u);
  EXPECT_EQ(f.info.tier, 1u);
  EXPECT_EQ(f.info.bit_depth, 10u);
  EXPECT_EQ(Hex(f.info.annexb, f.info.annexb_size), "0000000140010c");
  EXPECT_STREQ(f.info.colour_type, "nclx");
  EXPECT_EQ(f.info.colour_primaries, 9u);
  EXPECT_EQ(f.info.transfer_characteristics, 16u);
  EXPECT_EQ(f.info.full_range, 1u);
  EXPECT_EQ(f.info.pixel_aspect_h, 4u);
  EXPECT_EQ(f.info.pixel_aspect_v, 3u);
  EXPECT_EQ(f.info.max_bitrate, 5000000u);
}

TEST(CodecInfoTest, AmrAndAc3ChannelsFromTheirBoxes) {
  Fixture wide;
  Open("soun", [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "sawb", 2, 16, 16000, [](BoxWriter& b) {
      b.Box("damr", [](BoxWriter& c) { c.Tag("nqmp").U8(0).U16(0x81FF).U8(0).U8(1); });
    });
  }, &wide);
  ASSERT_EQ(wide.status, MP4_OK);
  EXPECT_STREQ(wide.info.codecs, "sawb");
  EXPECT_EQ(wide.info.sample_rate, 16000u);
  EXPECT_EQ(wide.info.channels, 1u);
  EXPECT_EQ(wide.info.config_size, 9u);
  // dac3: fscod 1 (44.1 kHz), bsid 8, bsmod 0, acmod 1 (mono), no LFE.
  Fixture mono;
  Open("soun", [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "ac-3", 2, 16, 44100, [](BoxWriter& b) {
      b.Box("dac3", [](BoxWriter& c) { c.Bytes(Bits().Put(1, 2).Put(8, 5).Put(0, 3).Put(1, 3).Put(0, 1).Put(0, 10).bytes); });
    });
  }, &mono);
  ASSERT_EQ(mono.status, MP4_OK);
  EXPECT_EQ(mono.info.channels, 1u);
  EXPECT_EQ(mono.info.sample_rate, 44100u);
  // dec3: one independent substream, 3/2 with LFE, one dependent substream adding Lrs/Rrs (7.1).
  Fixture seven;
  Open("soun", [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "ec-3", 2, 16, 48000, [](BoxWriter& b) {
      b.Box("dec3", [](BoxWriter& c) {
        c.Bytes(Bits().Put(640, 13).Put(0, 3).Put(0, 2).Put(16, 5).Put(0, 5).Put(7, 3).Put(1, 1).Put(0, 3).Put(1, 4)
                    .Put(1 << 7, 9).bytes);
      });
    });
  }, &seven);
  ASSERT_EQ(seven.status, MP4_OK);
  EXPECT_EQ(seven.info.channels, 8u);
}

TEST(CodecInfoTest, AnOlderCallerGetsItsPartOnly) {
  Fixture f;
  Open("soun", [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 48000,
                            [](BoxWriter& b) { nqtest::WriteEsds(b, Descriptor(0x40, {0x11, 0x90})); });
  }, &f);
  Mp4CodecInfo small;
  std::memset(&small, 0xAB, sizeof small);
  small.size = static_cast<uint32_t>(offsetof(Mp4CodecInfo, profile));
  ASSERT_EQ(nqmp4coretrack_get_codec_info(f.track.get(), &small), MP4_OK);
  EXPECT_STREQ(small.codecs, "mp4a.40.2");
  EXPECT_EQ(small.channels, 2u);
  EXPECT_EQ(small.profile, 0xABABABABu);  // beyond `size`: untouched
  EXPECT_EQ(small.size, static_cast<uint32_t>(offsetof(Mp4CodecInfo, profile)));
  EXPECT_EQ(nqmp4coretrack_get_codec_info(nullptr, &small), MP4_ERROR);
  EXPECT_EQ(nqmp4coretrack_get_codec_info(f.track.get(), nullptr), MP4_ERROR);
}

struct BadCase {
  std::string name;
  const char* handler;
  std::function<void(BoxWriter&)> entry;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class MalformedConfigurationTest : public testing::TestWithParam<BadCase> {};

TEST_P(MalformedConfigurationTest, GivesAStatusAndNoConfiguration) {
  Fixture f;
  Open(GetParam().handler, GetParam().entry, &f);
  EXPECT_NE(f.status, MP4_OK);
  EXPECT_EQ(f.info.config, nullptr);
  EXPECT_EQ(f.info.config_size, 0u);
  EXPECT_EQ(f.info.annexb_size, 0u);
  EXPECT_STREQ(f.info.codecs, "");
  // The entry's own fields are still there, and the samples still read.
  EXPECT_NE(f.info.entry_type[0], '\0');
  Mp4SampleInfo sample;
  EXPECT_EQ(nqmp4coretrack_get_sample_info(f.track.get(), 1, &sample), MP4_OK);
}

void Video(BoxWriter& w, const char* type, std::function<void(BoxWriter&)> children) {
  nqtest::WriteVisualEntry(w, type, 64, 48, children);
}
void Audio(BoxWriter& w, const char* type, std::function<void(BoxWriter&)> children) {
  nqtest::WriteAudioEntry(w, type, 2, 16, 48000, children);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedConfigurationTest,
    testing::Values(
        BadCase{"hvcc_array_past_the_end", "vide",
                [](BoxWriter& w) {
                  Video(w, "hvc1", [](BoxWriter& b) {
                    b.Box("hvcC", [](BoxWriter& c) {
                      c.U8(1).U8(1).U32(0x60000000).Zeros(6).U8(90).Zeros(8).U8(0x0F).U8(1);
                      c.U8(0x20).U16(3).U16(2).Bytes({0x40, 0x01});  // three NAL units promised, one there
                    });
                  });
                }},
        BadCase{"hvcc_zero_length_nal", "vide",
                [](BoxWriter& w) {
                  Video(w, "hvc1", [](BoxWriter& b) {
                    b.Box("hvcC", [](BoxWriter& c) {
                      c.U8(1).U8(1).U32(0x60000000).Zeros(6).U8(90).Zeros(8).U8(0x0F).U8(1).U8(0x20).U16(1).U16(0);
                    });
                  });
                }},
        BadCase{"avcc_count_past_the_box", "vide",
                [](BoxWriter& w) {
                  Video(w, "avc3", [](BoxWriter& b) {
                    b.Box("avcC", [](BoxWriter& c) { c.Bytes({1, 0x42, 0, 0x1E, 0xFF, 0xE5, 0, 1, 0x67}); });
                  });
                }},
        BadCase{"av1c_wrong_marker", "vide",
                [](BoxWriter& w) { Video(w, "av01", [](BoxWriter& b) { b.Box("av1C", [](BoxWriter& c) { c.Bytes({0x01, 0, 0, 0}); }); }); }},
        BadCase{"vpcc_short", "vide",
                [](BoxWriter& w) { Video(w, "vp09", [](BoxWriter& b) { b.FullBox("vpcC", 1, 0, [](BoxWriter& c) { c.Bytes({0, 10}); }); }); }},
        BadCase{"dops_too_short", "soun",
                [](BoxWriter& w) { Audio(w, "Opus", [](BoxWriter& b) { b.Box("dOps", [](BoxWriter& c) { c.Bytes({0, 2, 1, 56, 0, 0}); }); }); }},
        BadCase{"dops_mapping_past_the_box", "soun",
                [](BoxWriter& w) {
                  Audio(w, "Opus", [](BoxWriter& b) {
                    b.Box("dOps", [](BoxWriter& c) { c.Bytes({0, 6, 1, 56, 0, 0, 0xBB, 0x80, 0, 0, 1, 4, 2, 0, 4}); });
                  });
                }},
        BadCase{"dfla_block_past_the_box", "soun",
                [](BoxWriter& w) {
                  Audio(w, "fLaC", [](BoxWriter& b) { b.FullBox("dfLa", 0, 0, [](BoxWriter& c) { c.U8(0x80).U24(34).Zeros(10); }); });
                }},
        BadCase{"dfla_zero_length_streaminfo", "soun",
                [](BoxWriter& w) { Audio(w, "fLaC", [](BoxWriter& b) { b.FullBox("dfLa", 0, 0, [](BoxWriter& c) { c.U8(0x80).U24(0); }); }); }},
        BadCase{"alac_short", "soun",
                [](BoxWriter& w) { Audio(w, "alac", [](BoxWriter& b) { b.FullBox("alac", 0, 0, [](BoxWriter& c) { c.Zeros(12); }); }); }},
        BadCase{"dec3_short", "soun",
                [](BoxWriter& w) { Audio(w, "ec-3", [](BoxWriter& b) { b.Box("dec3", [](BoxWriter& c) { c.Bytes({0x06, 0x00, 0x20}); }); }); }},
        BadCase{"damr_short", "soun",
                [](BoxWriter& w) { Audio(w, "samr", [](BoxWriter& b) { b.Box("damr", [](BoxWriter& c) { c.Bytes({1, 2, 3}); }); }); }},
        BadCase{"dac4_short", "soun",
                [](BoxWriter& w) { Audio(w, "ac-4", [](BoxWriter& b) { b.Box("dac4", [](BoxWriter& c) { c.Bytes({0x20, 0xA4}); }); }); }},
        BadCase{"mhac_config_past_the_box", "soun",
                [](BoxWriter& w) { Audio(w, "mhm1", [](BoxWriter& b) { b.Box("mhaC", [](BoxWriter& c) { c.Bytes({1, 0x0B, 6, 0, 40, 0x0B}); }); }); }},
        BadCase{"iacb_obu_past_the_box", "soun",
                [](BoxWriter& w) { Audio(w, "iamf", [](BoxWriter& b) { b.Box("iacb", [](BoxWriter& c) { c.Bytes({1, 8, 0xF8, 30, 'i', 'a'}); }); }); }},
        BadCase{"iacb_unending_leb128", "soun",
                [](BoxWriter& w) {
                  Audio(w, "iamf", [](BoxWriter& b) { b.Box("iacb", [](BoxWriter& c) { c.Bytes({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}); }); });
                }},
        BadCase{"ddts_short", "soun",
                [](BoxWriter& w) { Audio(w, "dtsc", [](BoxWriter& b) { b.Box("ddts", [](BoxWriter& c) { c.U32(48000).U32(0); }); }); }},
        BadCase{"pcmc_short", "soun",
                [](BoxWriter& w) { Audio(w, "ipcm", [](BoxWriter& b) { b.FullBox("pcmC", 0, 0, [](BoxWriter& c) { c.U8(1); }); }); }},
        BadCase{"esds_specific_info_past_the_box", "soun",
                [](BoxWriter& w) {
                  Audio(w, "mp4a", [](BoxWriter& b) {
                    b.FullBox("esds", 0, 0, [](BoxWriter& c) {
                      c.Bytes({0x03, 0x19, 0, 1, 0, 0x04, 0x14, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x40, 0x12});
                    });
                  });
                }}),
    [](const testing::TestParamInfo<BadCase>& i) { return i.param.name; });

// ---- Facts fixed by the format ------------------------------------------------

// AMR is mono at 8 kHz (narrow band) or 16 kHz (wide band), as ffprobe shows
// whatever the entry's fields say; also when "damr" is missing or cut short.
TEST(CodecInfoTest, AmrIsMonoAtTheRateOfItsKind) {
  struct Case {
    const char* name;
    const char* type;
    std::function<void(BoxWriter&)> children;
    uint32_t rate;
  } cases[] = {
      {"samr with damr", "samr",
       [](BoxWriter& b) { b.Box("damr", [](BoxWriter& c) { c.Tag("nqmp").U8(0).U16(0x81FF).U8(0).U8(1); }); }, 8000},
      {"samr without damr", "samr", nullptr, 8000},
      {"sawb without damr", "sawb", nullptr, 16000},
      {"sawb with a short damr", "sawb", [](BoxWriter& b) { b.Box("damr", [](BoxWriter& c) { c.Bytes({1, 2}); }); },
       16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The entry claims stereo at 44.1 kHz, as some writers put there.
    Open("soun", [&](BoxWriter& w) { nqtest::WriteAudioEntry(w, c.type, 2, 16, 44100, c.children); }, &f);
    EXPECT_EQ(f.info.channels, 1u);
    EXPECT_EQ(f.info.sample_rate, c.rate);
  }
}

// TrueHD writers store the rate in the entry as a 32-bit integer where the
// 16.16 field lies (ffmpeg's "mlpa": 00 00 BB 80 for 48 kHz, which ffprobe
// reads as 48000).
TEST(CodecInfoTest, TrueHdRateIsTheEntrysWholeRateWord) {
  for (uint32_t rate : {48000u, 96000u, 192000u}) {
    SCOPED_TRACE(rate);
    Fixture f;
    Open("soun", [rate](BoxWriter& w) {
      w.Open("mlpa");
      w.Zeros(6).U16(1);
      w.U16(0).U16(0).U32(0);
      w.U16(2).U16(16).U16(0).U16(0);
      w.U32(rate);
      w.Box("dmlp", [](BoxWriter& c) { c.U32(0x0F000000).U32(0x02E00000).U32(0); });
      w.End();
    }, &f);
    EXPECT_STREQ(f.info.entry_type, "mlpa");
    EXPECT_EQ(f.info.sample_rate, rate);
    EXPECT_EQ(f.info.channels, 2u);
  }
}

// MPEG-1 and MPEG-2 video in "mp4v": "mp4v." and the object type as two
// lower-case hex digits (RFC 6381 for MPEG-4 part 1 object types).
TEST(CodecInfoTest, MpegOneAndTwoVideoObjectTypesNameMp4v) {
  for (uint8_t object_type : {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x6A}) {
    char want[16];
    std::snprintf(want, sizeof want, "mp4v.%x", object_type);
    SCOPED_TRACE(want);
    Fixture f;
    Open("vide", [object_type](BoxWriter& w) {
      nqtest::WriteVisualEntry(w, "mp4v", 64, 48, [object_type](BoxWriter& b) {
        nqtest::WriteEsds(b, Descriptor(object_type, {0x00, 0x00, 0x01, 0xB3}));
      });
    }, &f);
    ASSERT_EQ(f.status, MP4_OK);
    EXPECT_STREQ(f.info.codecs, want);
    EXPECT_EQ(f.info.object_type, object_type);
    EXPECT_EQ(Hex(f.info.config, f.info.config_size), "000001b3");
  }
}

// The DecoderConfigDescriptor's byte after the object type holds streamType
// (6 bits), upStream and a reserved bit: only the first six are the type.
TEST(CodecInfoTest, EsStreamTypeIsTheTopSixBitsOfItsByte) {
  struct Case {
    const char* handler;
    uint8_t byte;
    uint32_t stream_type;
  };
  for (const Case& c : {Case{"soun", 0x15, 5}, Case{"soun", 0x17, 5}, Case{"vide", 0x11, 4},
                        Case{"soun", 0xFC, 63}, Case{"soun", 0x03, 0}}) {
    SCOPED_TRACE(testing::Message() << "byte " << static_cast<unsigned>(c.byte));
    Fixture f;
    const bool audio = std::string(c.handler) == "soun";
    Open(c.handler, [&](BoxWriter& w) {
      auto esds = [&](BoxWriter& b) {
        nqtest::WriteEsds(b, Descriptor(audio ? 0x40 : 0x20, audio ? std::vector<uint8_t>{0x12, 0x10}
                                                                  : std::vector<uint8_t>{0, 0, 1, 0xB0, 1},
                                        c.byte));
      };
      if (audio) {
        nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, esds);
      } else {
        nqtest::WriteVisualEntry(w, "mp4v", 64, 48, esds);
      }
    }, &f);
    ASSERT_EQ(f.status, MP4_OK);
    EXPECT_EQ(f.info.es_stream_type, c.stream_type);
  }
  // A caller whose record ends before the field gets nothing written there.
  Fixture f;
  Open("soun", [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100,
                            [](BoxWriter& b) { nqtest::WriteEsds(b, Descriptor(0x40, {0x12, 0x10})); });
  }, &f);
  Mp4CodecInfo shorter;
  std::memset(&shorter, 0xAB, sizeof shorter);
  shorter.size = offsetof(Mp4CodecInfo, es_stream_type);
  ASSERT_EQ(nqmp4coretrack_get_codec_info(f.track.get(), &shorter), MP4_OK);
  EXPECT_EQ(shorter.es_stream_type, 0xABABABABu);
  EXPECT_EQ(shorter.object_type, 0x40u);
}

// "vvcC" is a full box; its record begins with five reserved bits,
// LengthSizeMinusOne (2 bits) and ptl_present_flag. The record after the
// version/flags word is the configuration.
TEST(CodecInfoTest, VvcNalLengthSizeAndRecordFromVvcC) {
  struct Case {
    const char* type;
    uint8_t first;
    uint32_t nal_length_size;
  } cases[] = {{"vvc1", 0xFF, 4}, {"vvi1", 0xFB, 2}, {"vvc1", 0xF8, 1}, {"vvc1", 0xFD, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::vector<uint8_t> record = {c.first, 0x00, 0x65, 0x01, 0x02, 0x03};
    Fixture f;
    Open("vide", [&](BoxWriter& w) {
      nqtest::WriteVisualEntry(w, c.type, 64, 48, [&](BoxWriter& b) {
        b.FullBox("vvcC", 0, 0, [&](BoxWriter& v) { v.Bytes(record); });
      });
    }, &f);
    ASSERT_EQ(f.status, MP4_OK);
    EXPECT_STREQ(f.info.entry_type, c.type);
    EXPECT_EQ(f.info.nal_length_size, c.nal_length_size);
    EXPECT_EQ(Hex(f.info.config, f.info.config_size), Hex(record.data(), record.size()));
  }
  // No record after the version/flags word: a malformed configuration.
  Fixture empty;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "vvc1", 64, 48, [](BoxWriter& b) { b.FullBox("vvcC", 0, 0, [](BoxWriter&) {}); });
  }, &empty);
  EXPECT_EQ(empty.status, MP4_END_OF_FILE);
  EXPECT_EQ(empty.info.nal_length_size, 0u);
  EXPECT_EQ(empty.info.config_size, 0u);
}

}  // namespace
