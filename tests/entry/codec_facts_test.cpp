// The codec facts beyond the configuration: the ffmpeg files of
// tests/data/facts and the real files against ffprobe (entry type, PCM
// format, sample size and byte order, language, handler name, mean frame
// rate, Dolby Vision), and fixtures for what ffmpeg does not write (Dolby
// Vision entries, HDR boxes, AC-4, MPEG-H, IAMF, VVC, DTS, "pcmC"), with
// the expected values worked out from each format's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;

// Reads sections headed "[track N]" that hold key=value lines into a map by track id. Lines before
// the first header are dropped, since track 0 means no section yet. A file that cannot be opened
// gives an empty map, which the caller must check for.
std::map<uint32_t, std::map<std::string, std::string>> ReadStreamFacts(const std::string& path) {
  std::map<uint32_t, std::map<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line;
  uint32_t track = 0;
  while (std::getline(in, line)) {
    if (line.rfind("[track ", 0) == 0) {
      // The seven characters of "[track " are skipped and stoul stops at the closing bracket, so
      // "[track 12]" gives 12. It throws if no digit follows.
      track = static_cast<uint32_t>(std::stoul(line.substr(7)));
      continue;
    }
    size_t eq = line.find('=');
    // Splitting at the first '=' lets a value hold further '=' signs, as a handler name may.
    if (track != 0 && eq != std::string::npos) out[track][line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The media with a .streamfacts table in `dir` (of tests/data), as names.
std::vector<std::string> FactsFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload a missing directory gives an end iterator, so the result is an
  // empty list rather than an exception.
  for (const auto& e : std::filesystem::directory_iterator(nqtest::MediaPath(nqtest::MediaDir::kTestData, dir), error)) {
    std::string name = e.path().filename().string();
    const std::string suffix = ".streamfacts";
    // The strict size comparison leaves out a file named only ".streamfacts", which would give an
    // empty media name.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(dir + "/" + name.substr(0, name.size() - suffix.size()));
    }
  }
  // Directory order is unspecified; sorting keeps the order of the generated tests the same from
  // run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// The struct is zeroed and its size filled in before the call, so a field the library leaves alone
// reads as 0 or "" in the checks. The call's result goes out through `status`, so a caller can
// look at the fields even when it is not MP4_OK.
Mp4CodecInfo InfoOf(Mp4CoreTrack* track, Mp4Status* status) {
  Mp4CodecInfo info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  *status = nqmp4coretrack_get_codec_info(track, &info);
  return info;
}

// The language words of the "mdhd" boxes in file order (track ids follow
// it in these files): after version/flags, two times, time scale and
// duration of 4 bytes each (8 each in version 1).
std::vector<uint16_t> MdhdLanguages(const std::vector<uint8_t>& file) {
  std::vector<uint16_t> out;
  // The bound covers the longer version 1 layout: its language word lies 36 bytes after the start
  // of the type and takes 2 more, so 40 bytes from `i` are enough for either version.
  for (size_t i = 4; i + 4 + 36 <= file.size(); ++i) {
    if (std::memcmp(&file[i], "mdhd", 4) != 0) continue;
    // Counted from the start of the type, the word is at 4 + 4 + 16 = 24 in version 0 and at 4 + 4
    // + 28 = 36 in version 1, where the two times and the duration grow from 4 to 8 bytes.
    size_t at = i + 4 + (file[i + 4] == 1 ? 4 + 28 : 4 + 16);
    out.push_back(static_cast<uint16_t>(file[at] << 8 | file[at + 1]));
  }
  return out;
}

// The parameter is the media's name below tests/data without ".streamfacts", for example
// "facts/x.mp4".
class StreamFactsTest : public testing::TestWithParam<std::string> {};

// Every track listed in the facts table is opened by its id and its codec info compared with the
// table, mostly as text. Since `f` is a plain map, `f[key]` gives an empty string for a key the
// table lacks, so the required facts fail when absent, and the optional ones are guarded by
// count().
TEST_P(StreamFactsTest, EqualFfprobe) {
  const std::string& name = GetParam();
  std::string path;
  // For a "shared/" name only the media lies in the shared directory, with the seven characters of
  // the prefix removed. Its facts table is still read from tests/data under the full name.
  if (name.rfind("shared/", 0) == 0) {
    if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "shared media absent";
    path = nqtest::MediaPath(nqtest::MediaDir::kShared, name.substr(7));
  } else {
    path = nqtest::MediaPath(nqtest::MediaDir::kTestData, name);
  }
  auto facts = ReadStreamFacts(nqtest::MediaPath(nqtest::MediaDir::kTestData, name) + ".streamfacts");
  // Without this check a missing or empty table would run the loop below zero times and pass.
  ASSERT_FALSE(facts.empty());
  const std::vector<uint8_t> bytes = nqtest::ReadFileBytes(path);
  Mp4CoreFile* file = nullptr;
  ASSERT_EQ(nqmp4corefile_open(path.c_str(), 0, &file), MP4_OK) << path;
  for (auto& [id, f] : facts) {
    SCOPED_TRACE("track " + std::to_string(id));
    Mp4CoreTrack* track = nqmp4coretrack_open(file, id);
    ASSERT_NE(track, nullptr);
    Mp4Status status = MP4_ERROR;
    Mp4CodecInfo info = InfoOf(track, &status);
    EXPECT_EQ(status, MP4_OK);
    EXPECT_EQ(std::string(info.entry_type), f["codec_tag_string"]);
    // ffprobe maps a Macintosh language code (below 0x400 in "mdhd", as
    // QuickTime files hold) to letters; the library gives "" for one.
    if (MdhdLanguages(bytes).size() >= id && MdhdLanguages(bytes)[id - 1] < 0x400) {
      EXPECT_STREQ(info.language, "");
    } else {
      EXPECT_EQ(std::string(info.language), f["language"]);
    }
    // ffprobe keeps the count byte of a counted name in an ISO file
    // ("\x0bGoPro AVC  "); the library drops it wherever it finds one.
    std::string handler = f["handler_name"];
    // The count must equal the number of bytes after it: in the example above 0x0b is 11 and the
    // string is 12 bytes long. The cast keeps a first byte above 127 from turning negative, and a
    // name whose first byte is not such a count stays whole.
    if (!handler.empty() && static_cast<unsigned char>(handler[0]) == handler.size() - 1) handler.erase(0, 1);
    EXPECT_EQ(std::string(info.handler_name), handler);
    // Both sides are compared as "num/den" text, so the fraction must match in form and not just
    // in value: 60/2 would not equal 30/1.
    EXPECT_EQ(std::to_string(info.frame_rate_num) + "/" + std::to_string(info.frame_rate_den), f["mean_rate"]);
    // count() is asked before any lookup because operator[] would insert the key and make it seem
    // present.
    if (f.count("width")) {
      EXPECT_EQ(std::to_string(info.width), f["width"]);
      EXPECT_EQ(std::to_string(info.height), f["height"]);
    }
    if (f.count("sample_rate")) {
      EXPECT_EQ(std::to_string(info.sample_rate), f["sample_rate"]);
      EXPECT_EQ(std::to_string(info.channels), f["channels"]);
    }
    const std::string codec = f["codec_name"];
    if (codec.rfind("pcm_", 0) == 0) {
      // ffprobe's name says the kind ("pcm_f32le": float, 32 bits, little endian).
      EXPECT_EQ(info.pcm_format, codec[4] == 'f' ? MP4_PCM_FLOAT : MP4_PCM_INT);
      EXPECT_EQ(std::to_string(info.pcm_sample_size), f["bits_per_sample"]);
      EXPECT_EQ(std::to_string(info.bits_per_sample), f["bits_per_sample"]);
      // Samples of 8 bits have no byte order and the name "pcm_u8" no "le" or "be" ending, so
      // nothing is expected of the flag there.
      if (codec != "pcm_u8") {
        EXPECT_EQ(info.pcm_little_endian, codec.substr(codec.size() - 2) == "le" ? 1u : 0u);
      }
    } else {
      EXPECT_EQ(info.pcm_format, MP4_PCM_NONE);
    }
    // The formats named by their entry type alone.
    static const std::map<std::string, std::string> kPlain = {
        {"h263", "h263"}, {"mjpeg", "jpeg"}, {"prores", ""}, {"mpeg1video", "m1v"}, {"mpeg2video", "m2v1"}};
    if (kPlain.count(codec) || codec.rfind("pcm_", 0) == 0) {
      // An entry type is padded with spaces to four characters, as in "raw ", and the codecs
      // string is expected without that padding.
      std::string want = info.entry_type;
      while (!want.empty() && want.back() == ' ') want.pop_back();
      EXPECT_EQ(std::string(info.codecs), want);
    }
    // The flags and numbers are checked only where the table has a profile. For the other tracks
    // an empty `dv_codecs` shows that no Dolby Vision was reported.
    if (f.count("dv_profile")) {
      EXPECT_EQ(std::to_string(info.dv_version_major), f["dv_version_major"]);
      EXPECT_EQ(std::to_string(info.dv_version_minor), f["dv_version_minor"]);
      EXPECT_EQ(std::to_string(info.dv_profile), f["dv_profile"]);
      EXPECT_EQ(std::to_string(info.dv_level), f["dv_level"]);
      EXPECT_EQ(std::to_string(info.dv_rpu_present), f["rpu_present_flag"]);
      EXPECT_EQ(std::to_string(info.dv_el_present), f["el_present_flag"]);
      EXPECT_EQ(std::to_string(info.dv_bl_present), f["bl_present_flag"]);
      EXPECT_EQ(std::to_string(info.dv_bl_signal_compatibility_id), f["dv_bl_signal_compatibility_id"]);
    } else {
      EXPECT_STREQ(info.dv_codecs, "");
    }
    nqmp4coretrack_close(track);
  }
  nqmp4corefile_close(file);
}

// Called while the tests are being registered, before any of them runs, so a new table in either
// directory becomes a test without a change here. The shared names are listed even when the media
// are absent; those tests then skip themselves.
std::vector<std::string> AllFactsFiles() {
  std::vector<std::string> all = FactsFiles("facts");
  for (const std::string& s : FactsFiles("shared")) all.push_back(s);
  return all;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "facts/a-b.mp4"
// becomes "facts_a_b_mp4". The results must also be unique: two files that differ only in
// punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Files, StreamFactsTest, testing::ValuesIn(AllFactsFiles()),
                         [](const testing::TestParamInfo<std::string>& i) {
                           std::string n = i.param;
                           // isalnum is undefined for a negative char, which a non-ASCII byte can
                           // be, hence the cast.
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

// The real Dolby Vision file: profile 8 with an "hvc1" base layer.
TEST(DolbyVisionFileTest, BackwardCompatibleHevcIsNamedDvh1) {
  if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "shared media absent";
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kShared, "dolbyVision-hdr.MOV");
  Mp4CoreFile* file = nullptr;
  ASSERT_EQ(nqmp4corefile_open(path.c_str(), 0, &file), MP4_OK);
  Mp4CoreTrack* track = nqmp4coretrack_open(file, 1);
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  Mp4CodecInfo info = InfoOf(track, &status);
  // The level is written with two digits, so level 2 gives "02". The name starts with "dvh1"
  // although the entry is "hvc1".
  EXPECT_STREQ(info.dv_codecs, "dvh1.08.02");
  // rfind from position 0 tests for a prefix: the plain `codecs` string must go on naming the base
  // layer, next to the Dolby Vision name.
  EXPECT_EQ(std::string(info.codecs).rfind("hvc1.", 0), 0u);
  nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
}

// ---- fixtures -------------------------------------------------------------------------------

struct Bits {
  // The bytes written so far, the first bit in the highest position; the unused low bits of the
  // last byte are 0.
  std::vector<uint8_t> bytes;
  // Bits written so far. `bytes` holds exactly enough bytes for them, so n = 11 goes with 2 bytes.
  size_t n = 0;
  // Appends the low `width` bits of `value`, highest first; higher bits of `value` are dropped. On
  // an empty writer Put(5, 3) gives 0xA0, that is 101 followed by five zero bits. Width must not
  // exceed 64.
  Bits& Put(uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, ++n) {
      // At a byte boundary a zero byte is added first, so back() below is valid even for the very
      // first bit.
      if (n % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - n % 8));
    }
    return *this;
  }
  // Fills up with zero bits to the next byte boundary and adds nothing when already there.
  Bits& Align() {
    while (n % 8 != 0) Put(0, 1);
    return *this;
  }
};

// The order of the members matters: they are destroyed in reverse, so the track goes before the
// file it was opened from. `status` starts as an error, so a fixture whose Open stopped early does
// not look like a success.
struct Fixture {
  nqtest::OpenedFile opened;
  nqtest::TrackPtr track;
  Mp4CodecInfo info{};
  Mp4Status status = MP4_ERROR;
};

// Builds a movie of one track in memory, with `entry` writing its sample entry, opens it and
// leaves track 1 and its codec info in `f`. ASSERT macros need a function returning void, hence
// the out parameter. They also end only this function: the calling test goes on, with `status`
// still MP4_ERROR.
void Open(nqtest::TrackSpec t, std::function<void(BoxWriter&)> entry, Fixture* f) {
  // A track without sizes gets two samples of 4 bytes; a test that sets `stts` itself must give
  // matching sizes.
  if (t.sizes.empty()) t.sizes = {4, 4};
  t.sample_entries = [entry](BoxWriter& w) {
    entry(w);
    return 1u;
  };
  nqtest::MovieSpec spec;
  spec.tracks.push_back(t);
  f->opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
  ASSERT_EQ(f->opened.status, MP4_OK);
  f->track.reset(nqmp4coretrack_open(f->opened.file.get(), 1));
  ASSERT_NE(f->track, nullptr);
  f->info = InfoOf(f->track.get(), &f->status);
}

// Shorthand for tests that need only a handler and a sample entry; the rest of the track keeps the
// defaults of TrackSpec.
void Open(const char* handler, std::function<void(BoxWriter&)> entry, Fixture* f) {
  nqtest::TrackSpec t;
  t.handler = handler;
  Open(t, entry, f);
}

// Packs the Dolby Vision configuration as version 1.0. The fields take 36 bits, the 28 zero bits
// complete 8 bytes and four zero words make 24. Profile 8, level 7, rpu 1, el 0, bl 1 and
// compatibility 6 give the bytes 01 00 10 3D 60, then zeros.
std::vector<uint8_t> DolbyVision(uint32_t profile, uint32_t level, uint32_t rpu, uint32_t el, uint32_t bl,
                                 uint32_t compatibility) {
  Bits b;
  b.Put(1, 8).Put(0, 8).Put(profile, 7).Put(level, 6).Put(rpu, 1).Put(el, 1).Put(bl, 1).Put(compatibility, 4);
  b.Put(0, 28).Put(0, 32).Put(0, 32).Put(0, 32).Put(0, 32);  // reserved to 24 bytes
  return b.bytes;
}

// The first four letters of the expected name follow from the sample entry: "hvc1" gives "dvh1",
// "hev1" gives "dvhe", "avc1" gives "dva1", "avc3" gives "dvav" and "av01" gives "dav1", while the
// Dolby types keep their own. Profile and level follow with two digits each. All three box types
// must read alike.
TEST(DolbyVisionTest, FieldsAndTheNameFromTheEntry) {
  struct Case {
    const char* entry;
    const char* box;
    uint32_t profile, level;
    const char* dv_codecs;
  } cases[] = {
      {"hvc1", "dvcC", 8, 7, "dvh1.08.07"}, {"hev1", "dvcC", 8, 4, "dvhe.08.04"},
      {"dvhe", "dvcC", 5, 6, "dvhe.05.06"}, {"dvh1", "dvcC", 5, 9, "dvh1.05.09"},
      {"avc1", "dvcC", 9, 5, "dva1.09.05"}, {"avc3", "dvcC", 9, 5, "dvav.09.05"},
      {"dva1", "dvcC", 9, 5, "dva1.09.05"}, {"av01", "dvvC", 10, 9, "dav1.10.09"},
      {"dav1", "dvvC", 10, 9, "dav1.10.09"}, {"hvc1", "dvwC", 20, 13, "dvh1.20.13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + c.box);
    Fixture f;
    Open("vide", [&](BoxWriter& w) {
      nqtest::WriteVisualEntry(w, c.entry, 64, 48, [&](BoxWriter& b) {
        // The flags are set unevenly (rpu 1, el 0, bl 1), so a reader that is off by one bit shows
        // up in the checks below.
        b.Box(c.box, [&](BoxWriter& d) { d.Bytes(DolbyVision(c.profile, c.level, 1, 0, 1, 6)); });
      });
    }, &f);
    EXPECT_STREQ(f.info.dv_codecs, c.dv_codecs);
    EXPECT_EQ(f.info.dv_version_major, 1u);
    EXPECT_EQ(f.info.dv_profile, c.profile);
    EXPECT_EQ(f.info.dv_level, c.level);
    EXPECT_EQ(f.info.dv_rpu_present, 1u);
    EXPECT_EQ(f.info.dv_el_present, 0u);
    EXPECT_EQ(f.info.dv_bl_present, 1u);
    EXPECT_EQ(f.info.dv_bl_signal_compatibility_id, 6u);
  }
  // Cut before its flags: no Dolby Vision facts, the entry still reads.
  Fixture cut;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "hvc1", 64, 48, [](BoxWriter& b) {
      b.Box("hvcC", [](BoxWriter& c) {
        // These fields make the expected "hvc1.1.6.L93.90": profile 1, the compatibility word
        // 0x60000000 in reversed bit order (6), level 93 in the Main tier, and the constraint byte
        // 0x90 with its trailing zero bytes dropped.
        c.U8(1).U8(1).U32(0x60000000).Bytes({0x90, 0, 0, 0, 0, 0}).U8(93);
        // The rest of the record: 0x0F holds one temporal layer and a NAL length size of 4, and
        // the last byte says that no parameter set arrays follow.
        c.U16(0xF000).U8(0xFC).U8(0xFD).U8(0xF8).U8(0xF8).U16(0).U8(0x0F).U8(0);
      });
      // The third byte 0x10 already holds all 7 bits of profile 8, yet `dv_profile` must stay 0: a
      // box that ends early contributes nothing, not even the fields it does contain.
      b.Box("dvcC", [](BoxWriter& d) { d.Bytes({1, 0, 0x10}); });
    });
  }, &cut);
  EXPECT_STREQ(cut.info.dv_codecs, "");
  EXPECT_EQ(cut.info.dv_profile, 0u);
  EXPECT_EQ(cut.info.width, 64u);
  EXPECT_STREQ(cut.info.codecs, "hvc1.1.6.L93.90");
}

TEST(HdrBoxesTest, MasteringDisplayAndLightLevelAsStored) {
  // BT.2020 primaries (G, B, R as HEVC orders them) in 0.00002 units, D65, 1000 and 0.005 cd/m2.
  const uint16_t xy[8] = {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450};
  Fixture f;
  Open("vide", [&](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "hvc1", 64, 48, [&](BoxWriter& b) {
      b.Box("mdcv", [&](BoxWriter& m) {
        for (uint16_t v : xy) m.U16(v);
        // Luminance is in units of 0.0001 cd/m2: 10000000 is 1000 and 50 is 0.005. With the eight
        // 16-bit values before them the payload is 24 bytes.
        m.U32(10000000).U32(50);
      });
      b.Box("clli", [](BoxWriter& c) { c.U16(1000).U16(400); });
    });
  }, &f);
  EXPECT_EQ(f.info.has_mdcv, 1u);
  // The stored pairs alternate x and y, so primary 1 is xy[2] = 6550 and xy[3] = 2300. They must
  // come back in stored order, not sorted into R, G, B.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.info.mdcv_primary_x[i], xy[2 * i]);
    EXPECT_EQ(f.info.mdcv_primary_y[i], xy[2 * i + 1]);
  }
  EXPECT_EQ(f.info.mdcv_white_x, 15635u);
  EXPECT_EQ(f.info.mdcv_white_y, 16450u);
  EXPECT_EQ(f.info.mdcv_max_luminance, 10000000u);
  EXPECT_EQ(f.info.mdcv_min_luminance, 50u);
  EXPECT_EQ(f.info.has_clli, 1u);
  EXPECT_EQ(f.info.max_cll, 1000u);
  EXPECT_EQ(f.info.max_fall, 400u);
  // Short boxes are left out.
  Fixture shorter;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "hvc1", 64, 48, [](BoxWriter& b) {
      // 20 bytes is short of the 24 a full box needs, and the "clli" below has only the first of
      // its two 16-bit values.
      b.Box("mdcv", [](BoxWriter& m) { m.Zeros(20); });
      b.Box("clli", [](BoxWriter& c) { c.U16(1000); });
    });
  }, &shorter);
  EXPECT_EQ(shorter.info.has_mdcv, 0u);
  EXPECT_EQ(shorter.info.has_clli, 0u);
}

// ---- audio and video configurations --------------------------------------------------------

struct ConfigCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique.
  std::string name;
  const char* handler;
  // Runs twice, once inside the movie and once alone to get the expected bytes, so it must write
  // the same thing each time.
  std::function<void(BoxWriter&)> entry;
  std::string codecs;
  uint32_t rate, channels;  // audio; 0: not checked
  std::string config_box;   // the box whose payload (after `skip` bytes) is the configuration
  // 4 for the full boxes "vvcC" and "pcmC", whose version and flags are not part of the
  // configuration, and 0 for the others.
  size_t skip;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationTest : public testing::TestWithParam<ConfigCase> {};

// Finds a box by searching for its type, at any depth, and returns what follows its 8-byte header,
// including the version and flags of a full box. Gives an empty vector when there is no match.
std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& file, const std::string& type) {
  for (size_t i = 4; i + 4 <= file.size(); ++i) {
    if (std::memcmp(&file[i], type.data(), 4) != 0) continue;
    uint32_t size = uint32_t{file[i - 4]} << 24 | uint32_t{file[i - 3]} << 16 | uint32_t{file[i - 2]} << 8 | file[i - 1];
    // Four equal bytes may occur inside other data. A size below the header's 8 bytes or running
    // past the end rules such a match out, and the search goes on.
    if (size < 8 || i - 4 + size > file.size()) continue;
    // The size in front of the type counts the whole box: size 14 leaves 14 - 8 = 6 payload bytes.
    return std::vector<uint8_t>(file.begin() + static_cast<long>(i) + 4, file.begin() + static_cast<long>(i - 4 + size));
  }
  return {};
}

// Each case is read through a whole movie, then its entry is written again outside one. The
// configuration must equal the payload of the named box byte for byte after `skip`, so both a lost
// and an added byte fail.
TEST_P(ConfigurationTest, CodecsRateChannelsAndBytes) {
  const ConfigCase& c = GetParam();
  nqtest::TrackSpec t;
  t.handler = c.handler;
  Fixture f;
  Open(t, c.entry, &f);
  ASSERT_EQ(f.status, MP4_OK);
  EXPECT_EQ(std::string(f.info.codecs), c.codecs);
  if (c.rate != 0) {
    EXPECT_EQ(f.info.sample_rate, c.rate);
  }
  if (c.channels != 0) {
    EXPECT_EQ(f.info.channels, c.channels);
  }
  BoxWriter w;
  c.entry(w);
  std::vector<uint8_t> payload = PayloadOf(w.Take(), c.config_box);
  // Guards the iterator arithmetic below: begin() + skip must not pass the end when the box was
  // not found.
  ASSERT_GE(payload.size(), c.skip);
  EXPECT_EQ(std::vector<uint8_t>(f.info.config, f.info.config + f.info.config_size),
            std::vector<uint8_t>(payload.begin() + static_cast<long>(c.skip), payload.end()));
}

// The entry says 2 channels and 48000 Hz in each case, so an expected 6 channels or 44100 Hz can
// come only from the configuration box.
void Audio(BoxWriter& w, const char* type, std::function<void(BoxWriter&)> children) {
  nqtest::WriteAudioEntry(w, type, 2, 16, 48000, children);
}

// ac4_dsi_v1 with one presentation: the fields up to the first presentation's channel mode.
std::vector<uint8_t> Ac4(uint32_t bitstream_version, uint32_t fs_index, uint32_t presentation_version,
                         uint32_t mdcompat, uint32_t channel_mode) {
  Bits b;
  b.Put(1, 3).Put(bitstream_version, 7).Put(fs_index, 1).Put(2, 4).Put(1, 9);
  if (bitstream_version > 1) b.Put(0, 1);  // no program id
  // The bit rate fields take 66 bits. After the 24 bits above, and one more for bitstream versions
  // over 1, that makes 90 or 91, so Align ends the part at 12 bytes in both cases.
  b.Put(0, 2).Put(0, 32).Put(0, 32).Align();
  // The presentation is built apart because its size in bytes is written in front of it. It takes
  // 58 bits, so 8 bytes, for a version other than 0, and 50 bits, so 7 bytes, for version 0.
  Bits p;
  p.Put(1, 5).Put(mdcompat, 3).Put(0, 1).Put(0, 2);  // presentation_config 1, mdcompat, no id, multiply info
  if (presentation_version != 0) p.Put(0, 2);
  p.Put(0, 5).Put(0, 10);
  // The channel mode is written only for versions other than 0; for version 0 the argument is
  // ignored.
  if (presentation_version != 0) p.Put(1, 1).Put(channel_mode, 5);
  p.Put(0, 24).Align();
  b.Put(presentation_version, 8).Put(p.bytes.size(), 8);
  for (uint8_t x : p.bytes) b.Put(x, 8);
  return b.bytes;
}

// mhaC version 1 with an mpegh3daConfig starting with its profile and frequency index.
std::vector<uint8_t> Mpegh(uint8_t profile_level, uint8_t layout, uint32_t index) {
  // The frequency index fills the top five bits of the second byte, so index 3 gives 0x18. The
  // config is 3 bytes, and `out` puts its length in front as a 16-bit number, 00 03.
  std::vector<uint8_t> config = Bits().Put(profile_level, 8).Put(index, 5).Put(0, 3).Put(0, 8).bytes;
  std::vector<uint8_t> out = {1, profile_level, layout, 0, static_cast<uint8_t>(config.size())};
  out.insert(out.end(), config.begin(), config.end());
  return out;
}

// The type takes the top five bits and the flags below stay 0, so type 31 with 6 bytes starts F8
// 06. The size is LEB128, and writing it as a single byte holds only for bodies under 128 bytes.
std::vector<uint8_t> Obu(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(type << 3), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// iacb: version 1, the OBUs' size, a sequence header (profiles 0 and 1) and one codec configuration.
std::vector<uint8_t> Iamf(const char* codec, const std::vector<uint8_t>& decoder_config) {
  std::vector<uint8_t> header = Obu(31, {'i', 'a', 'm', 'f', 0, 1});
  std::vector<uint8_t> body = {0};  // codec_config_id
  body.insert(body.end(), codec, codec + 4);
  // LEB128 stores 7 bits a byte, lowest first: 0xC0 gives 64 and says more follows, and 0x07 adds
  // 7 * 128 = 896, together 960.
  body.push_back(0xC0);  // num_samples_per_frame 960 in LEB128: C0 07
  body.push_back(0x07);
  body.push_back(0xFF);  // audio_roll_distance -4
  body.push_back(0xFC);
  body.insert(body.end(), decoder_config.begin(), decoder_config.end());
  std::vector<uint8_t> obus = header;
  std::vector<uint8_t> config = Obu(0, body);
  obus.insert(obus.end(), config.begin(), config.end());
  // This size is also a one-byte LEB128, so the OBUs together must stay under 128 bytes. The
  // longest case, FLAC, has 8 + 49 = 57.
  std::vector<uint8_t> out = {1, static_cast<uint8_t>(obus.size())};
  out.insert(out.end(), obus.begin(), obus.end());
  return out;
}

// VvcDecoderConfigurationRecord with PTL: Main 10 (1), Main tier, level 51 (5.1), one constraint byte
// 0x80 (frame only), one sub-layer, then one SPS array.
std::vector<uint8_t> Vvc(uint32_t tier, uint32_t sub_profiles) {
  // The fixed fields fill whole bytes at the end of each line, so no Align is needed. `tier` is
  // one bit, 1 for High, and `sub_profiles` is how many 32-bit sub-profile values to write.
  Bits b;
  b.Put(0x1F, 5).Put(3, 2).Put(1, 1);                                  // length size 4, PTL present
  // The bit depth is stored less 8, so 2 stands for 10 bits.
  b.Put(0, 9).Put(1, 3).Put(1, 2).Put(1, 2).Put(2, 3).Put(0x1F, 5);    // ols, 1 sub-layer, 4:2:0, 10 bits
  b.Put(0, 2).Put(1, 6).Put(1, 7).Put(tier, 1).Put(51, 8).Put(0x80, 8);
  b.Put(sub_profiles, 8);
  // The values are 0x1000, 0x1001 and so on, which the codecs string shows in hexadecimal.
  for (uint32_t i = 0; i < sub_profiles; ++i) b.Put(0x1000 + i, 32);
  b.Put(64, 16).Put(48, 16).Put(0, 16);
  // One array: 0x8F marks it complete with NAL type 15, followed by a count of 1, a length of 3
  // and the bytes 00 79 01.
  b.Put(1, 8).Put(0x80 | 15, 8).Put(1, 16).Put(3, 16).Put(0x00, 8).Put(0x79, 8).Put(0x01, 8);  // SPS
  return b.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationTest,
    testing::Values(
        // AC-4: bitstream version 2, 48 kHz, presentation version 1 mdcompat 1, 5.1 (channel mode 4).
        ConfigCase{"ac4_51", "soun",
                   [](BoxWriter& w) { Audio(w, "ac-4", [](BoxWriter& b) { b.Box("dac4", [](BoxWriter& d) { d.Bytes(Ac4(2, 1, 1, 1, 4)); }); }); },
                   "ac-4.02.01.01", 48000, 6, "dac4", 0},
        // Presentation version 0 codes no channel mode: the entry's 2 channels; 44.1 kHz.
        ConfigCase{"ac4_v0", "soun",
                   [](BoxWriter& w) { Audio(w, "ac-4", [](BoxWriter& b) { b.Box("dac4", [](BoxWriter& d) { d.Bytes(Ac4(1, 0, 0, 3, 0)); }); }); },
                   "ac-4.01.00.03", 44100, 2, "dac4", 0},
        // MPEG-H: profile/level 0x0B, CICP layout 6 (5.1), index 3 (48 kHz); the entry type names it.
        ConfigCase{"mhm1", "soun",
                   [](BoxWriter& w) { Audio(w, "mhm1", [](BoxWriter& b) { b.Box("mhaC", [](BoxWriter& d) { d.Bytes(Mpegh(0x0B, 6, 3)); }); }); },
                   "mhm1.0x0B", 48000, 6, "mhaC", 0},
        ConfigCase{"mha1_22_2", "soun",
                   [](BoxWriter& w) { Audio(w, "mha1", [](BoxWriter& b) { b.Box("mhaC", [](BoxWriter& d) { d.Bytes(Mpegh(0x0D, 13, 5)); }); }); },
                   "mha1.0x0D", 32000, 24, "mhaC", 0},
        // IAMF with Opus (48 kHz by definition), LPCM (its own rate field) and FLAC (STREAMINFO).
        ConfigCase{"iamf_opus", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "iamf", [](BoxWriter& b) {
                       // The Opus fields are version 0, 2 channels, a pre-skip of 0x0038 = 56 and
                       // an input rate of 0x0000BB80 = 48000, then gain and mapping family 0.
                       b.Box("iacb", [](BoxWriter& d) { d.Bytes(Iamf("Opus", {0, 2, 0, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0})); });
                     });
                   },
                   "iamf.000.001.Opus", 48000, 0, "iacb", 0},
        ConfigCase{"iamf_ipcm", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "iamf", [](BoxWriter& b) {
                       // 0x00017700 is 96000. It differs from the entry's 48000, so the test shows
                       // that the rate comes from the LPCM fields.
                       b.Box("iacb", [](BoxWriter& d) { d.Bytes(Iamf("ipcm", {1, 24, 0, 1, 0x77, 0x00})); });
                     });
                   },
                   "iamf.000.001.ipcm", 96000, 0, "iacb", 0},
        ConfigCase{"iamf_flac", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "iamf", [](BoxWriter& b) {
                       // A FLAC block header (last block, type 0, length 34), then the start of
                       // STREAMINFO: block sizes of 0x1000 = 4096 and unknown frame sizes of 0.
                       std::vector<uint8_t> info = {0x80, 0, 0, 34, 0x10, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
                       // 20 bits of rate, channels less 1, bits per sample less 1 and a 36-bit
                       // sample count: 64 bits, so 8 whole bytes.
                       std::vector<uint8_t> rate = Bits().Put(44100, 20).Put(1, 3).Put(15, 5).Put(0, 36).bytes;
                       info.insert(info.end(), rate.begin(), rate.end());
                       // 14 + 8 = 22 bytes are written so far; the 16 zeros added here stand in
                       // the place of the MD5 field and complete the 34 bytes after the header.
                       info.resize(4 + 34);
                       b.Box("iacb", [&](BoxWriter& d) { d.Bytes(Iamf("fLaC", info)); });
                     });
                   },
                   "iamf.000.001.fLaC", 44100, 0, "iacb", 0},
        ConfigCase{"iamf_aac", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "iamf", [](BoxWriter& b) {
                       // The expected ending "40.2" comes from the object type 0x40 and from the
                       // last two bytes: 0x11 0x90 begins with the bits 00010, audio object type
                       // 2.
                       std::vector<uint8_t> dcd = {0x04, 0x11, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x02, 0x11, 0x90};
                       b.Box("iacb", [&](BoxWriter& d) { d.Bytes(Iamf("mp4a", dcd)); });
                     });
                   },
                   "iamf.000.001.mp4a.40.2", 0, 0, "iacb", 0},
        // DTS: 48 kHz, ChannelLayout C + L/R + Ls/Rs + LFE (bits 0-3): 6 channels.
        ConfigCase{"ddts_51", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "dtsc", [](BoxWriter& b) {
                       b.Box("ddts", [](BoxWriter& d) {
                         // The mask 0xF gives 1 + 2 + 2 + 1 = 6 channels, where L/R and Ls/Rs
                         // count as two each; counting the bits alone would give 4.
                         d.Bytes(Bits().Put(48000, 32).Put(1536000, 32).Put(1536000, 32).Put(24, 8).Put(0, 32).Put(0xF, 16).Put(0, 8).bytes);
                       });
                     });
                   },
                   "dtsc", 48000, 6, "ddts", 0},
        // DTS-UHD: 48 kHz base doubled (96 kHz), channel mask of 8 bits set.
        ConfigCase{"udts", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "dtsx", [](BoxWriter& b) {
                       b.Box("udts", [](BoxWriter& d) {
                         // The bit after the mask selects the 48000 base and the next two hold 1,
                         // one doubling: 48000 * 2 = 96000.
                         d.Bytes(Bits().Put(0, 6).Put(0, 2).Put(0, 3).Put(0, 5).Put(0xFF, 32).Put(1, 1).Put(1, 2).Put(0, 5).bytes);
                       });
                     });
                   },
                   "dtsx", 96000, 8, "udts", 0},
        ConfigCase{"truehd", "soun",
                   [](BoxWriter& w) {
                     Audio(w, "mlpa", [](BoxWriter& b) { b.Box("dmlp", [](BoxWriter& d) { d.U32(0x0F000000).U32(0x02E00000).U32(0); }); });
                   },
                   "mlpa", 0, 2, "dmlp", 0},
        // VVC: "vvc1.1.L51.CQA" (constraint byte 0x80 is "QA" in base32), High tier, sub-profiles.
        ConfigCase{"vvc_main10", "vide",
                   [](BoxWriter& w) {
                     // In base32, 0x80 splits into 10000 and 000 filled up with zeros, that is 16
                     // and 0, or "QA"; the "C" before it introduces the constraints.
                     nqtest::WriteVisualEntry(w, "vvc1", 64, 48, [](BoxWriter& b) { b.FullBox("vvcC", 0, 0, [](BoxWriter& d) { d.Bytes(Vvc(0, 0)); }); });
                   },
                   "vvc1.1.L51.CQA", 0, 0, "vvcC", 4},
        ConfigCase{"vvi1_high_subprofiles", "vide",
                   [](BoxWriter& w) {
                     // Tier 1 turns the "L" before the level into "H", and the two sub-profiles
                     // end the string as "S1000+1001".
                     nqtest::WriteVisualEntry(w, "vvi1", 64, 48, [](BoxWriter& b) { b.FullBox("vvcC", 0, 0, [](BoxWriter& d) { d.Bytes(Vvc(1, 2)); }); });
                   },
                   "vvi1.1.H51.CQA.S1000+1001", 0, 0, "vvcC", 4},
        // pcmC: little endian 24-bit integers; big endian 32-bit floats.
        ConfigCase{"ipcm", "soun",
                   [](BoxWriter& w) { Audio(w, "ipcm", [](BoxWriter& b) { b.FullBox("pcmC", 0, 0, [](BoxWriter& d) { d.U8(1).U8(24); }); }); },
                   "ipcm", 48000, 2, "pcmC", 4},
        ConfigCase{"h263", "vide",
                   [](BoxWriter& w) {
                     nqtest::WriteVisualEntry(w, "s263", 176, 144, [](BoxWriter& b) { b.Box("d263", [](BoxWriter& d) { d.Tag("nqmp").U8(0).U8(45).U8(3); }); });
                   },
                   "s263", 0, 0, "d263", 0}),
    [](const testing::TestParamInfo<ConfigCase>& i) { return i.param.name; });

// Checks the single fields of "vvcC" and "d263" that the table above sees only as strings or whole
// payloads. Tier 1 is used so that it differs from a field left at zero.
TEST(ConfigurationFieldsTest, VvcProfileLevelDepthAndParameterSets) {
  Fixture f;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "vvc1", 64, 48, [](BoxWriter& b) { b.FullBox("vvcC", 0, 0, [](BoxWriter& d) { d.Bytes(Vvc(1, 0)); }); });
  }, &f);
  EXPECT_EQ(f.info.nal_length_size, 4u);
  EXPECT_EQ(f.info.profile, 1u);
  EXPECT_EQ(f.info.level, 51u);
  EXPECT_EQ(f.info.tier, 1u);
  EXPECT_EQ(f.info.bit_depth, 10u);
  // The 3-byte SPS behind a 4-byte start code makes 7 bytes. This has to be an ASSERT, since the
  // next line reads exactly that many.
  ASSERT_EQ(f.info.annexb_size, 7u);
  EXPECT_EQ(std::vector<uint8_t>(f.info.annexb, f.info.annexb + 7), (std::vector<uint8_t>{0, 0, 0, 1, 0x00, 0x79, 0x01}));
  // H.263 level and profile from "d263".
  Fixture h;
  Open("vide", [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "s263", 176, 144, [](BoxWriter& b) { b.Box("d263", [](BoxWriter& d) { d.Tag("nqmp").U8(0).U8(45).U8(3); }); });
  }, &h);
  EXPECT_EQ(h.info.level, 45u);
  EXPECT_EQ(h.info.profile, 3u);
}

// The entry type decides between integer and float, the lowest flag bit gives little endian, and
// the second byte is the sample size. The entry itself always says 16 bits, so 24, 32 and 64 must
// come from "pcmC" and reach `bits_per_sample` too.
TEST(PcmTest, PcmCFlagsSayFormatSizeAndOrder) {
  struct Case {
    const char* type;
    uint8_t flags, size;
    uint32_t format, little;
  } cases[] = {{"ipcm", 1, 24, MP4_PCM_INT, 1}, {"ipcm", 0, 16, MP4_PCM_INT, 0}, {"fpcm", 0, 32, MP4_PCM_FLOAT, 0},
               {"fpcm", 1, 64, MP4_PCM_FLOAT, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.size));
    Fixture f;
    Open("soun", [&](BoxWriter& w) {
      nqtest::WriteAudioEntry(w, c.type, 2, 16, 48000,
                              [&](BoxWriter& b) { b.FullBox("pcmC", 0, 0, [&](BoxWriter& d) { d.U8(c.flags).U8(c.size); }); });
    }, &f);
    EXPECT_EQ(f.info.pcm_format, c.format);
    EXPECT_EQ(f.info.pcm_sample_size, c.size);
    EXPECT_EQ(f.info.bits_per_sample, c.size);
    EXPECT_EQ(f.info.pcm_little_endian, c.little);
  }
}

// ---- track facts ----------------------------------------------------------------------------

TEST(TrackFactsTest, MeanFrameRateFromTheDecodingSpan) {
  struct Case {
    const char* name;
    const char* handler;
    uint32_t timescale;
    std::vector<std::pair<uint32_t, uint32_t>> stts;
    uint32_t num, den;
  } cases[] = {
      // 30000/1001: 3 samples of 1001 at 30000 = 90000/3003.
      {"ntsc", "vide", 30000, {{3, 1001}}, 30000, 1001},
      // Uneven durations: 4 samples over 40+40+40+80 = 200 units of 1000: 20/1.
      {"uneven", "vide", 1000, {{3, 40}, {1, 80}}, 20, 1},
      {"one_sample", "vide", 1000, {{1, 40}}, 0, 0},
      {"audio", "soun", 48000, {{4, 1024}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::TrackSpec t;
    t.handler = c.handler;
    t.timescale = c.timescale;
    t.stts = c.stts;
    t.sizes.clear();
    // One size for each sample of the `stts` runs, so the two tables agree on the count. As the
    // list is then not empty, Open does not put in its two default samples.
    for (const auto& run : c.stts)
      for (uint32_t i = 0; i < run.first; ++i) t.sizes.push_back(4);
    Fixture f;
    Open(t, [&](BoxWriter& w) {
      if (std::string(c.handler) == "vide") {
        nqtest::WriteVisualEntry(w, "jpeg", 64, 48);
      } else {
        nqtest::WriteAudioEntry(w, "sowt", 2, 16, 48000);
      }
    }, &f);
    EXPECT_EQ(f.info.frame_rate_num, c.num);
    EXPECT_EQ(f.info.frame_rate_den, c.den);
  }
}

// Each case writes the name of "hdlr" as raw bytes, which allows forms that CStr cannot make, such
// as a counted name without a terminator. The language 0x55C4 is the packed "und" (21, 14, 4), so
// "und" shows that nothing replaced it.
TEST(TrackFactsTest, LanguageAndHandlerName) {
  struct Case {
    const char* name;
    uint16_t language;
    std::function<void(BoxWriter&)> hdlr_name;
    std::function<void(BoxWriter&)> extra_mdia;
    std::string want_language, want_handler;
  } cases[] = {
      // "eng": (5,14,7) packed in 5 bits each.
      {"packed", static_cast<uint16_t>((5 << 10) | (14 << 5) | 7), [](BoxWriter& b) { b.CStr("Sound"); }, nullptr, "eng", "Sound"},
      // "elng" replaces the packed code, as stored, cut to 7 bytes.
      {"elng", 0x55C4, [](BoxWriter& b) { b.CStr("x"); },
       [](BoxWriter& w) { w.FullBox("elng", 0, 0, [](BoxWriter& e) { e.CStr("zh-Hant-TW"); }); }, "zh-Hant", "x"},
      // A Macintosh code (below 0x400) has no letters.
      {"macintosh", 0, [](BoxWriter& b) { b.CStr("y"); }, nullptr, "", "y"},
      // A counted string whose count is the rest of the box: the name without the count byte.
      {"counted", 0x55C4,
       [](BoxWriter& b) {
         // 16 is the length of "Core Media Video" and, with no terminator after it, also all that
         // is left in the box.
         b.U8(16);
         b.Bytes({'C', 'o', 'r', 'e', ' ', 'M', 'e', 'd', 'i', 'a', ' ', 'V', 'i', 'd', 'e', 'o'});
       },
       nullptr, "und", "Core Media Video"},
      // 62 ASCII bytes then a 3-byte character: cut before it, at 62 bytes.
      {"utf8_cut", 0x55C4,
       [](BoxWriter& b) {
         // The character fills bytes 63 to 65, so a cut at 63 or 64 would leave a broken UTF-8
         // sequence at the end of the name.
         b.Bytes(std::vector<uint8_t>(62, 'a')).Bytes({0xE2, 0x98, 0x83}).Bytes({'b', 0});
       },
       nullptr, "und", std::string(62, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::TrackSpec t;
    t.handler = "soun";
    t.language = c.language;
    t.handler_name = c.hdlr_name;
    t.extra_mdia = c.extra_mdia;
    Fixture f;
    Open(t, [](BoxWriter& w) { nqtest::WriteAudioEntry(w, "twos", 1, 16, 8000); }, &f);
    EXPECT_EQ(std::string(f.info.language), c.want_language);
    EXPECT_EQ(std::string(f.info.handler_name), c.want_handler);
  }
}

}  // namespace
