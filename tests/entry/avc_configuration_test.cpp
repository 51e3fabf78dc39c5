// "avcC" and "avc1": the parameter sets as one start-code buffer, the AVC
// keys, the children of the entry, and configurations that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/avc_configuration_box.h"
#include "entry_support.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using entrytest::Hex;
using nqtest::HarnessOptions;
using nqtest::OneBox;
using nqtest::BoxSize;
using nqtest::BoxWriter;

// The byte counts matter: with a 4-byte start code before each set, these two give 4 + 10 + 4 + 4
// = 22 buffer bytes, the size the first test expects.
const std::vector<uint8_t> kSps10 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
const std::vector<uint8_t> kPps4 = {0x68, 0xCE, 0x3C, 0x80};

// The fields of an "avcC" record in the order WriteAvcC emits them. The defaults form a readable
// record with one SPS and one PPS, so a case changes just what it is about.
struct AvcC {
  uint8_t version = 1;
  uint8_t profile = 66;
  uint8_t compatibility = 0xC0;
  uint8_t level = 30;
  // The low two bits hold the NAL length size minus one: 0xFF gives 4, 0xFD gives 2, 0xFC gives 1.
  uint8_t length_byte = 0xFF;
  // The low five bits are the SPS count, here 1. It is not derived from `sps`, so a case that
  // changes the number of sets must change this byte too, unless the mismatch is its point.
  uint8_t sps_count_byte = 0xE1;
  std::vector<std::vector<uint8_t>> sps = {kSps10};
  std::vector<std::vector<uint8_t>> pps = {kPps4};
  std::vector<uint8_t> trailer;
};

// Writes the record as a box. `size` can declare a box size other than the bytes written, which
// leaves the record running past its own box.
void WriteAvcC(BoxWriter& w, const AvcC& c, BoxSize size = BoxSize::Auto()) {
  w.Box("avcC", [&](BoxWriter& b) {
    b.U8(c.version).U8(c.profile).U8(c.compatibility).U8(c.level).U8(c.length_byte).U8(c.sps_count_byte);
    // The length field has 16 bits, so a set longer than 65535 bytes would be written with a
    // wrapped length.
    for (const auto& s : c.sps) b.U16(static_cast<uint16_t>(s.size())).Bytes(s);
    // Unlike the SPS count, this count follows the vector and fills the whole byte.
    b.U8(static_cast<uint8_t>(c.pps.size()));
    for (const auto& p : c.pps) b.U16(static_cast<uint16_t>(p.size())).Bytes(p);
    b.Bytes(c.trailer);
  }, size);
}

// Returns the bare sample entry, with no "stsd" or file around it, so a test can take the end of
// the bytes as the end of the entry.
std::vector<uint8_t> Avc1(const std::function<void(BoxWriter&)>& children) {
  BoxWriter w;
  nqtest::WriteVisualEntry(w, "avc1", 1920, 1080, children);
  return w.Take();
}

// Builds the expected buffer independently of the reader. An empty set still gets its start code,
// so {{}} yields 4 bytes while {} yields none.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& sets) {
  std::vector<uint8_t> out;
  for (const auto& s : sets) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

TEST(AVCConfiguration, OneSpsAndOnePpsBecomeTwentyTwoStartCodeBytes) {
  AvcC c;
  std::vector<uint8_t> bytes = Avc1([&](BoxWriter& w) { WriteAvcC(w, c); });
  OneBox<AVCSampleEntry> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  // The entry must leave the stream at its own end, whatever its children held.
  EXPECT_EQ(p.stream()->Tell(), bytes.size());
  tag_esd esd{};
  p->GetESD(&esd);
  ASSERT_EQ(esd.size, 22u);
  EXPECT_EQ(Hex(esd.data, esd.size), "00000001" "6742c01ed900a047fec8" "00000001" "68ce3c80");

  AVCConfigurationBox* avcc = p->GetConfigurationBox();
  ASSERT_NE(avcc, nullptr);
  EXPECT_EQ(avcc->GetSequenceParameterSetCount(), 1);
  EXPECT_EQ(avcc->GetPictureParameterSetCount(), 1);
  EXPECT_EQ(avcc->GetProfileCompatibility(), 0xC0);
  struct {
    uint32_t key;
    uint32_t value;
  } keys[] = {{PROP_CONFIG_SIZE, 22}, {PROP_AVC_LENGTH_SIZE, 4}, {PROP_AVC_LEVEL, 30}, {PROP_AVC_PROFILE, 66}};
  for (auto k : keys) {
    uint32_t value = 0;
    EXPECT_EQ(avcc->Get(k.key, &value), MP4_OK);
    EXPECT_EQ(value, k.value) << "key " << k.key;
  }
  const uint8_t* data = nullptr;
  EXPECT_EQ(avcc->Get(PROP_CONFIG_DATA, &data), MP4_OK);
  // The same pointer, not merely equal bytes: both ways of asking hand out one shared buffer.
  EXPECT_EQ(data, esd.data);
  // A key the box does not answer must fail and leave the caller's variable alone; the 5 would
  // show a write.
  uint32_t untouched = 5;
  EXPECT_EQ(avcc->Get(PROP_WIDTH, &untouched), MP4_ERROR);
  EXPECT_EQ(untouched, 5u);

  Box* found = nullptr;
  // The entry answers for a child's type as well as for its own, with one match for each.
  EXPECT_EQ(p->RequestBox(FourCC("avcC"), &found), 1u);
  EXPECT_EQ(found, static_cast<Box*>(avcc));
  EXPECT_EQ(p->RequestBox(FourCC("avc1"), &found), 1u);
  EXPECT_EQ(found, static_cast<Box*>(p.get()));
}

struct ConfigCase {
  // Becomes part of the gtest test name, so it must be unique and use only letters, digits and
  // underscores.
  std::string name;
  AvcC avcc;
  uint8_t length_size;
  std::vector<std::vector<uint8_t>> sets;  // expected, in buffer order
};

class AVCConfigurationCases : public testing::TestWithParam<ConfigCase> {};

TEST_P(AVCConfigurationCases, BuildsTheBufferAndFields) {
  const ConfigCase& c = GetParam();
  std::vector<uint8_t> bytes = Avc1([&](BoxWriter& w) {
    // Neighbours on both sides of "avcC" show that the entry finds it after another child and
    // still moves past the one behind it.
    w.Box("pasp", [](BoxWriter& b) { b.U32(1).U32(1); });
    WriteAvcC(w, c.avcc);
    w.Box("btrt", [](BoxWriter& b) { b.Zeros(12); });
  });
  OneBox<AVCSampleEntry> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size()) << "children after avcC and trailing bytes are passed over";
  AVCConfigurationBox* avcc = p->GetConfigurationBox();
  ASSERT_NE(avcc, nullptr);
  EXPECT_EQ(avcc->GetLengthSize(), c.length_size);
  EXPECT_EQ(avcc->GetProfile(), c.avcc.profile);
  EXPECT_EQ(avcc->GetLevel(), c.avcc.level);
  std::vector<uint8_t> expected = AnnexB(c.sets);
  tag_esd esd{};
  p->GetESD(&esd);
  // An assertion, because the comparison below reads esd.data for esd.size bytes and would mean
  // nothing with a wrong size.
  ASSERT_EQ(esd.size, expected.size());
  if (expected.empty()) {
    EXPECT_EQ(esd.data, nullptr) << "an empty configuration has no buffer";
  } else {
    EXPECT_EQ(Hex(esd.data, esd.size), Hex(expected.data(), expected.size()));
  }
}

std::vector<ConfigCase> ConfigCases() {
  std::vector<ConfigCase> cases;
  {
    AvcC c;
    c.length_byte = 0xFC;
    cases.push_back({"length_byte_FC_gives_1", c, 1, {kSps10, kPps4}});
  }
  {
    AvcC c;
    c.length_byte = 0xFD;
    cases.push_back({"length_byte_FD_gives_2", c, 2, {kSps10, kPps4}});
  }
  {
    // High profile: chroma format, bit depths and the SPS extension count
    // follow the picture parameter sets.
    AvcC c;
    c.profile = 100;
    c.level = 40;
    c.compatibility = 0;
    c.sps = {{0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84}};
    c.pps = {{0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0}};
    // Chroma format 1, two bit depths of 8 and no SPS extensions, with the reserved bits set. None
    // of these four bytes may show up in the buffer.
    c.trailer = {0xFD, 0xF8, 0xF8, 0x00};
    cases.push_back({"high_profile_extension_bytes_not_read", c, 4, {c.sps[0], c.pps[0]}});
  }
  {
    AvcC c;
    // 0xE2 carries a count of 2 in its low five bits, matching the two sets below.
    c.sps_count_byte = 0xE2;
    c.sps = {kSps10, {0x67, 0x01}};
    c.pps = {kPps4, {0x68, 0x02}, {0x68, 0x03, 0x04}};
    // All SPS come before all PPS: 14 + 6 + 8 + 6 + 7 = 41 bytes, start codes included.
    cases.push_back({"two_sps_three_pps_in_file_order", c, 4, {kSps10, {0x67, 0x01}, kPps4, {0x68, 0x02},
                                                            {0x68, 0x03, 0x04}}});
  }
  {
    AvcC c;
    // A count of 0, and a PPS count byte of 0 from the empty vector: the record is valid, but
    // there is nothing to put in a buffer.
    c.sps_count_byte = 0xE0;
    c.sps = {};
    c.pps = {};
    cases.push_back({"no_parameter_sets_empty_configuration", c, 4, {}});
  }
  {
    AvcC c;
    // One set of length 0, not an empty list: the expected buffer is the 4 start-code bytes alone.
    c.sps = {{}};
    c.pps = {};
    cases.push_back({"zero_length_sps_gives_a_bare_start_code", c, 4, {{}}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, AVCConfigurationCases, testing::ValuesIn(ConfigCases()),
                         [](const testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(AVCSampleEntry, ChildrenAreLookedForOnlyWhileMoreThanAHeaderRemains) {
  struct Case {
    const char* name;
    std::function<void(BoxWriter&)> children;
    bool has_avcc;
  } cases[] = {
      {"exactly 8 bytes: one empty avcC", [](BoxWriter& w) { w.Empty("avcC"); }, false},
      {"no children", [](BoxWriter&) {}, false},
      {"avcC after two other boxes", [](BoxWriter& w) {
         w.Empty("colr");
         w.Box("pasp", [](BoxWriter& b) { b.U32(1).U32(1); });
         AvcC c;
         WriteAvcC(w, c);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Avc1(c.children);
    // A box after the entry shows where the entry leaves the stream.
    bytes.insert(bytes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    OneBox<AVCSampleEntry> p(bytes);
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    // The position must be the start of the "free" box: its 8 bytes belong to whatever follows the
    // entry.
    EXPECT_EQ(p.stream()->Tell(), bytes.size() - 8);
    EXPECT_EQ(p->GetConfigurationBox() != nullptr, c.has_avcc);
    // The size starts at 1 so that the cases without a configuration prove GetESD writes 0 rather
    // than leaving the field as it was.
    tag_esd esd{1, nullptr};
    p->GetESD(&esd);
    EXPECT_EQ(esd.size != 0, c.has_avcc);
  }
}

// Configurations that cannot be read: a wrong version fails; parameter sets
// that run past the box end fail before any buffer is allocated for them.
TEST(AVCConfiguration, Malformed) {
  struct Case {
    std::string name;
    std::function<void(BoxWriter&)> avcc;
    Mp4Status status;
  };
  AvcC v0;
  v0.version = 0;
  AvcC v2;
  v2.version = 2;
  AvcC big;
  // Long enough that a buffer allocated from the declared length would break the ReadPeak limit
  // below, yet within the 16-bit length field.
  big.sps = {std::vector<uint8_t>(60000, 0x67)};
  std::vector<Case> cases = {
      {"version 0", [&](BoxWriter& w) { WriteAvcC(w, v0); }, MP4_ERROR},
      {"version 2", [&](BoxWriter& w) { WriteAvcC(w, v2); }, MP4_ERROR},
      {"sps length past the box", [](BoxWriter& w) {
         // The set claims 65535 bytes while 10 remain in the box.
         w.Box("avcC", [](BoxWriter& b) { b.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1).U16(0xFFFF).Zeros(10); });
         w.Zeros(40);  // bytes of the entry after the box, which the set must not take
       }, MP4_END_OF_FILE},
      {"last pps running past the box into the entry", [](BoxWriter& w) {
         w.Box("avcC", [](BoxWriter& b) {
           // The PPS claims 30 bytes and has 1. The 40 zeros after the box would satisfy the read
           // if it were bounded by the entry instead of the box.
           b.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1).U16(2).Bytes({0x67, 0x42}).U8(1).U16(30).Bytes({0x68});
         });
         w.Zeros(40);
       }, MP4_END_OF_FILE},
      {"31 sps declared, one present", [](BoxWriter& w) {
         w.Box("avcC", [](BoxWriter& b) {
           // 0xFF announces 31 sets in its low five bits; the box ends where the second set's
           // length should start.
           b.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xFF).U16(2).Bytes({0x67, 0x42});
         });
       }, MP4_END_OF_FILE},
      {"pps count missing", [](BoxWriter& w) {
         // The box ends right after its SPS. The zero that follows in the entry would pass for a
         // PPS count of 0, so a read across the box end would wrongly succeed.
         w.Box("avcC", [](BoxWriter& b) { b.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1).U16(1).U8(0x67); });
         w.Zeros(20);
       }, MP4_END_OF_FILE},
      {"large sps in a box declared too small", [&](BoxWriter& w) { WriteAvcC(w, big, BoxSize::Declared(100)); },
       MP4_END_OF_FILE},
      {"fields cut short", [](BoxWriter& w) { w.Box("avcC", [](BoxWriter& b) { b.U8(1).U8(66); }); },
       MP4_END_OF_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Avc1(c.avcc);
    OneBox<AVCSampleEntry> p(bytes);
    EXPECT_EQ(p.ReadStatus(), c.status);
    // The limit is far below the 60000 and 65535 bytes some cases declare, so allocating first and
    // checking afterwards would fail here.
    EXPECT_LT(p.ReadPeak(), 1024u) << "no configuration buffer";
    // After a failed read the entry still keeps its configuration box, which reports an empty
    // configuration.
    ASSERT_NE(p->GetConfigurationBox(), nullptr);
    EXPECT_EQ(p->GetConfigurationBox()->GetConfigurationSize(), 0u);
    EXPECT_EQ(p.stream()->Tell(), bytes.size()) << "the entry still moves to its end";
  }
}

// ---- A stub "avcC" in a whole file -------------------------------------------

// An "avcC" of 8 bytes: the record's fields, one sequence parameter set
// announced, its length, and no set (the writer puts them in band). A "btrt"
// after it, as muxers write, so that the entry reads the stub's header.
std::vector<uint8_t> StubAvcCFile(std::vector<uint32_t> sizes) {
  nqtest::MovieSpec m;
  nqtest::TrackSpec t;
  t.handler = "vide";
  t.sizes = std::move(sizes);
  t.sample_entries = [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 64, 48, [](BoxWriter& b) {
      // The last two bytes announce an SPS of 0x19 = 25 bytes, and the box ends there.
      b.Box("avcC", [](BoxWriter& c) { c.Bytes({0x01, 0x64, 0x00, 0x0A, 0xFF, 0xE1, 0x00, 0x19}); });
      b.Box("btrt", [](BoxWriter& c) { c.U32(0).U32(20000).U32(20000); });
    });
    return 1u;
  };
  m.tracks.push_back(t);
  return nqtest::BuildMovie(m).bytes;
}

// Opens the source with explicit flags. The operations table and the source are passed as integer
// addresses and samples are read through them later, so the source must outlive the file.
Mp4Status OpenWithFlags(nqtest::MemorySource& source, uint32_t flags, Mp4CoreFile** file) {
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  return nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                  reinterpret_cast<uintptr_t>(&source), &options, file);
}

// ffmpeg reads such a file (extradata of the 8 bytes, every packet); the
// strict open refuses it as the record's reading prescribes.
TEST(AVCSampleEntry, StubConfigurationKeepsTheTrackInATolerantOpen) {
  const std::vector<uint32_t> sizes = {30, 12, 7};
  nqtest::MemorySource source(StubAvcCFile(sizes));
  Mp4CoreFile* raw = nullptr;
  EXPECT_EQ(source.Open(&raw), MP4_END_OF_FILE);
  EXPECT_EQ(raw, nullptr);
  // These two flags together do not relax the reading of the entry; the result is that of the
  // strict open.
  EXPECT_EQ(OpenWithFlags(source, MP4_OPEN_FRAGMENTS | MP4_OPEN_EMPTY_TRACKS, &raw), MP4_END_OF_FILE);

  for (uint32_t flags : {MP4_OPEN_TOLERANT, MP4_OPEN_PLAYER}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(OpenWithFlags(source, flags, &raw), MP4_OK);
    // Takes ownership of the handle. The track below is declared later and so is closed before its
    // file.
    nqtest::FilePtr file(raw);
    const char* note = nqmp4corefile_get_open_note(raw, 0);
    ASSERT_NE(note, nullptr);
    // rfind with position 0 matches at the start only, so the note must begin with the track it
    // concerns.
    EXPECT_EQ(std::string(note).rfind("track 1: ", 0), 0u) << note;
    EXPECT_NE(std::strstr(note, "avcC"), nullptr) << note;

    nqtest::TrackPtr track(nqmp4coretrack_open(raw, 1));
    ASSERT_NE(track, nullptr);
    uint32_t esd_size = 1;
    EXPECT_EQ(nqmp4coretrack_get_ESD(track.get(), &esd_size), nullptr);
    EXPECT_EQ(esd_size, 0u);
    Mp4CodecInfo info;
    // The fill makes the zero and null checks below meaningful, since a field the call skipped
    // would keep 0xAB. `size` has to be set after it, or the fill would overwrite it.
    std::memset(&info, 0xAB, sizeof info);
    info.size = sizeof info;
    // The call reports the failed configuration but still fills in what the entry itself gives:
    // its type and picture size.
    EXPECT_EQ(nqmp4coretrack_get_codec_info(track.get(), &info), MP4_END_OF_FILE);
    EXPECT_STREQ(info.entry_type, "avc1");
    // Without a readable configuration the string is the bare entry type, with no profile and
    // level digits.
    EXPECT_STREQ(info.codecs, "avc1");
    EXPECT_EQ(info.config, nullptr);
    EXPECT_EQ(info.config_size, 0u);
    EXPECT_EQ(info.annexb_size, 0u);
    EXPECT_EQ(info.nal_length_size, 0u);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);

    ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), sizes.size());
    for (uint32_t i = 0; i < sizes.size(); ++i) {
      // A fresh zeroed buffer for each sample, larger than the biggest one (30 bytes), so bytes
      // left by an earlier sample cannot pass the check.
      std::vector<uint8_t> buffer(64);
      Mp4CoreSample s{};
      s.buffer = buffer.data();
      // Each call moves on to the next sample, so `i` matches the sample read only while the calls
      // stay in this order.
      ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &s, static_cast<uint32_t>(buffer.size())), MP4_OK);
      ASSERT_EQ(s.size, sizes[i]);
      for (uint32_t j = 0; j < s.size; ++j) ASSERT_EQ(buffer[j], nqtest::SampleByte(0, i, j)) << i << " " << j;
    }
  }
}

}  // namespace
