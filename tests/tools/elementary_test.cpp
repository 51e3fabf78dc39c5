// The tool's reading of the AudioSpecificConfig fields an ADTS header carries (untrusted bytes),
// the ADTS header and Annex B rewriting, and JSON string escaping.
// The helpers come with the tool; a build without it (NQ_BUILD_TOOLS=OFF) has nothing to test here.
#ifdef NQMP4_TOOL_PATH

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "elementary.h"
#include "json_writer.h"
#include "tool_support.h"

namespace {

using nqmp4tool::AdtsParams;
using nqmp4tool::AppendAnnexB;
using nqmp4tool::AudioSpecificConfig;
using Bytes = std::vector<uint8_t>;

// Hands byte arrays and values written out here straight to the tool's helper functions and
// compares what they return with literals; the tool itself is not started. The audio tests follow
// a config from its bit fields to ADTS parameters and on to the seven header bytes, and the Annex
// B and string tests are tables of named inputs and outputs. The writer tests build whole JSON
// texts, then parse one back and compare the others character by character. Two config bytes are
// shared: 0x12 0x10 is 00010 0100 0010 000, so type 2, index 4, channels 2.
const Bytes kAacLcStereo44k = {0x12, 0x10};

// The fields are not byte aligned: 5 bits of type, 4 of frequency index, 4 of channels. Index 15
// puts a 24-bit rate before the channels: in 17 80 5D C0 10 the bits after 00010 1111 read
// 0x00BB80, which is 48000, then 0010 for two channels.
TEST(AudioSpecificConfig, ReadsTypeRateAndChannels) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t type, core_type, index, frequency, channels;
  } cases[] = {
      {"lc_44k_stereo", {0x12, 0x10}, 2, 2, 4, 44100, 2},
      {"lc_22k_mono", {0x13, 0x88}, 2, 2, 7, 22050, 1},
      {"lc_explicit_rate", {0x17, 0x80, 0x5D, 0xC0, 0x10}, 2, 2, 15, 48000, 2},
      // HE-AAC with explicit SBR: 24 kHz core, 48 kHz extension, core object type LC.
      {"sbr_explicit", {0x2B, 0x11, 0x88, 0x00}, 5, 2, 6, 24000, 2},
      // Escape value 31: object type 32 + 6 bits.
      {"escaped_type", {0xF8, 0x08, 0x40}, 32, 32, 4, 44100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSpecificConfig asc;
    std::string why;
    // Fatal, because the fields compared below mean nothing after a refusal.
    ASSERT_TRUE(nqmp4tool::ParseAudioSpecificConfig(c.bytes.data(), c.bytes.size(), &asc, &why)) << why;
    EXPECT_EQ(asc.object_type, c.type);
    EXPECT_EQ(asc.core_object_type, c.core_type);
    EXPECT_EQ(asc.frequency_index, c.index);
    EXPECT_EQ(asc.sampling_frequency, c.frequency);
    EXPECT_EQ(asc.channel_configuration, c.channels);
  }
  AudioSpecificConfig asc;
  const Bytes reserved_index = {0x16, 0x90};  // index 13
  // A null reason pointer goes with these refusals, so the parser has to fail without writing a
  // message.
  EXPECT_FALSE(nqmp4tool::ParseAudioSpecificConfig(reserved_index.data(), 2, &asc, nullptr));
  // Three bytes hold 24 bits; type and index take 9, leaving 15 of the 24 that the explicit rate
  // needs.
  const Bytes cut_explicit = {0x17, 0x80, 0x5D};
  EXPECT_FALSE(nqmp4tool::ParseAudioSpecificConfig(cut_explicit.data(), cut_explicit.size(), &asc, nullptr));
  // One byte ends inside the frequency index, after 3 of its 4 bits.
  EXPECT_FALSE(nqmp4tool::ParseAudioSpecificConfig(kAacLcStereo44k.data(), 1, &asc, nullptr));
}

// For object type 0x40 the profile is the core object type less one, so LC (2) gives 1, and type
// 32 cannot fit the two profile bits. For 0x66 the object type decides: the same LC config gives
// profile 0. An explicit rate is accepted if the table has it, as 48000 becomes index 3.
TEST(Adts, ParamsFollowTheCoreStreamAndRefuseWhatAdtsCannotCarry) {
  struct Case {
    const char* name;
    uint8_t object_type;
    Bytes asc;
    bool ok;
    uint32_t profile, index, channels;
  } cases[] = {
      {"mpeg4_lc", 0x40, {0x12, 0x10}, true, 1, 4, 2},
      {"mpeg4_sbr_uses_core", 0x40, {0x2B, 0x11, 0x88, 0x00}, true, 1, 6, 2},
      {"explicit_rate_in_table", 0x40, {0x17, 0x80, 0x5D, 0xC0, 0x10}, true, 1, 3, 2},
      {"mpeg2_lc_from_object_type", 0x67, {0x12, 0x10}, true, 1, 4, 2},
      {"mpeg2_main", 0x66, {0x12, 0x10}, true, 0, 4, 2},
      {"explicit_rate_not_in_table", 0x40, {0x17, 0x80, 0x18, 0x1C, 0x90}, false, 0, 0, 0},  // 12345 Hz
      {"channels_from_pce", 0x40, {0x12, 0x00}, false, 0, 0, 0},
      {"object_type_beyond_adts", 0x40, {0xF8, 0x08, 0x40}, false, 0, 0, 0},
      {"mp3_is_not_aac", 0x6B, {0x12, 0x10}, false, 0, 0, 0},
      {"no_specific_info", 0x40, {}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the bytes, so a read past them is caught by the address sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.asc.size() + 1]);
    std::copy(c.asc.begin(), c.asc.end(), copy.get());
    AdtsParams p;
    std::string why;
    // The case without a config passes a null pointer with size 0, which has to be refused without
    // being read.
    ASSERT_EQ(nqmp4tool::MakeAdtsParams(c.object_type, c.asc.empty() ? nullptr : copy.get(), c.asc.size(), &p, &why),
              c.ok)
        << why;
    if (!c.ok) {
      // A refusal has to come with a reason; the parameters are not looked at then.
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(p.profile, c.profile);
    EXPECT_EQ(p.frequency_index, c.index);
    EXPECT_EQ(p.channel_configuration, c.channels);
  }
}

TEST(Adts, HeaderCarriesTheFrameLengthIn13Bits) {
  AdtsParams p;
  p.profile = 1;
  p.frequency_index = 4;
  p.channel_configuration = 2;
  uint8_t h[7];
  // The length field counts the 7 header bytes too: 371 + 7 = 378, binary 00 00101111 010. The top
  // two bits go to byte 3, the middle eight make byte 4 (0x2F), and the last three lead byte 5
  // (0x5F).
  ASSERT_TRUE(nqmp4tool::WriteAdtsHeader(p, 371, h));
  EXPECT_EQ(Bytes(h, h + 7), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}));
  // Channel configuration 7 straddles bytes 2 and 3; the largest frame fills all 13 bits.
  p.channel_configuration = 7;
  ASSERT_TRUE(nqmp4tool::WriteAdtsHeader(p, nqmp4tool::kAdtsMaxPayload, h));
  // Configuration 7 is binary 111: its high bit is the last bit of byte 2 and its other two open
  // byte 3.
  EXPECT_EQ(h[2] & 1, 1);
  EXPECT_EQ(h[3] >> 6, 3);
  EXPECT_EQ(((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5), 8191u);
  // One more payload byte would make the frame 8192 bytes long, which needs a fourteenth bit.
  EXPECT_FALSE(nqmp4tool::WriteAdtsHeader(p, nqmp4tool::kAdtsMaxPayload + 1, h));
}

// The start code is four bytes whatever the length size, so output can outgrow input: the one-byte
// case turns 5 bytes into 11. The result is the number of units, or -1 for a fault.
TEST(AnnexB, RewritesEveryLengthPrefixWithAStartCode) {
  struct Case {
    const char* name;
    uint32_t length_size;
    Bytes sample;
    long units;
    Bytes out;
  } cases[] = {
      {"four_byte_two_units",
       4,
       {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x06},
       2,
       {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x06}},
      {"two_byte", 2, {0, 3, 0x41, 1, 2}, 1, {0, 0, 0, 1, 0x41, 1, 2}},
      {"one_byte", 1, {1, 0x09, 2, 0x41, 0x42}, 2, {0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x41, 0x42}},
      {"three_byte", 3, {0, 0, 1, 0x68}, 1, {0, 0, 0, 1, 0x68}},
      {"empty_sample", 4, {}, 0, {}},
      // A length past the end keeps the units before it and reports the fault.
      {"length_overruns", 4, {0, 0, 0, 1, 0x09, 0, 0, 0, 9, 0x41}, -1, {0, 0, 0, 1, 0x09}},
      {"length_field_cut", 4, {0, 0, 0, 1, 0x09, 0, 0}, -1, {0, 0, 0, 1, 0x09}},
      {"huge_length", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, -1, {}},
      {"length_size_zero", 0, {0, 1, 0x41}, -1, {}},
      {"length_size_five", 5, {0, 0, 0, 0, 1, 0x41}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.sample.size() + 1]);
    std::copy(c.sample.begin(), c.sample.end(), copy.get());
    Bytes out;
    // The huge length guards the bounds check: 4 + 0xFFFFFFFF wraps to 3 in 32 bits and would look
    // as if it fitted.
    EXPECT_EQ(AppendAnnexB(copy.get(), c.sample.size(), c.length_size, &out), c.units);
    // Compared after faults as well, since the units already written are part of the result.
    EXPECT_EQ(out, c.out);
  }
}

// Each byte that belongs to no valid sequence becomes its own U+FFFD (EF BF BD), so the three-byte
// surrogate gives three of them. The NUL is appended separately with a length, because a plain C
// string would end there.
TEST(JsonStrings, EscapedAndAlwaysValidUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "Opening", "\"Opening\""},
      {"quotes_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", std::string("t\tn\nz\x01", 6) + std::string(1, '\0'), "\"t\\tn\\nz\\u0001\\u0000\""},
      {"utf8_kept", "Kapitel \xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAC",
       "\"Kapitel \xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAC\""},
      {"latin1_byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
      {"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut_sequence", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nqmp4tool::EscapeJsonString(c.in), c.out);
  }
}

TEST(JsonWriter, DocumentsParseBack) {
  nqmp4tool::JsonWriter j;
  // The largest 64-bit value has no exact double, so it survives only if writer and parser both
  // keep integers as integers.
  j.BeginObject().Field("title", std::string("x\"y")).Field("n", uint64_t{18446744073709551615u});
  j.Key("list").BeginArray().Bool(true).Null().Double(0.5).Int(-3).BeginObject().EndObject().EndArray();
  // JSON has no infinity; the writer puts null in its place, which keeps the document parseable.
  j.Key("inf").Double(1.0 / 0.0).EndObject();
  nqtest::Json doc;
  std::string why;
  ASSERT_TRUE(nqtest::Json::Parse(j.Text(), &doc, &why)) << why << ": " << j.Text();
  EXPECT_EQ(doc["title"].AsString(), "x\"y");
  EXPECT_EQ(doc["n"].AsUint(), UINT64_MAX);
  EXPECT_EQ(doc["list"].size(), 5u);
  EXPECT_TRUE(doc["list"][1].IsNull());
  EXPECT_DOUBLE_EQ(doc["list"][2].AsDouble(), 0.5);
  EXPECT_TRUE(doc["inf"].IsNull());
}

// Times in seconds are written as printf's "%.6f" writes them (the exact
// binary value rounded half to even): the C library is the reference, over
// the halfway cases, signs, extremes and the quotients of sample times.
TEST(JsonWriter, NumbersAreWrittenAsPrintfWritesThem) {
  // 0.0078125 and 0.0234375 are exact in binary and lie halfway at six decimals: half to even
  // makes them 0.007812 and 0.023438. Negative zero keeps its sign in printf's output.
  std::vector<double> values = {0.0,       -0.0,        0.0078125,  0.0234375,   2.5e-7,     5e-7,
                                -5e-7,     0.1,         1.0 / 3,    -1.0 / 3,    999999.9999995, 1e15,
                                1e20,      -1.5e300,    1.7976931348623157e308,  4.9e-324,   123456.0000005};
  // A fixed nonzero seed gives the same values on each run; the xorshift step below would stay at
  // zero forever if started there.
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    const uint32_t scales[] = {1, 1000, 44100, 48000, 90000, 30000, 24000, 1000000007};
    // Shifting by 0 to 39 bits spreads the magnitudes, so both huge and small quotients come up.
    double units = static_cast<double>(x >> (i % 40));
    values.push_back((i % 2 ? -units : units) / scales[i % 8]);
  }
  std::string want;
  nqmp4tool::JsonWriter j;
  j.BeginArray();
  for (size_t i = 0; i < values.size(); ++i) {
    // The longest value here has 309 digits before the point; with sign, point, six decimals and
    // the terminator it still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", values[i]);
    want += (i == 0 ? "[" : ",") + std::string(buf);
    j.Double(values[i]);
  }
  j.EndArray();
  EXPECT_EQ(j.Text(), want + "]");
  nqmp4tool::JsonWriter ints;
  // INT64_MIN is the edge case: its magnitude, 9223372036854775808, does not fit in int64_t, so
  // plain negation would overflow.
  ints.BeginArray().Uint(0).Uint(UINT64_MAX).Int(INT64_MIN).Int(-1).Int(INT64_MAX).EndArray();
  EXPECT_EQ(ints.Text(), "[0,18446744073709551615,-9223372036854775808,-1,9223372036854775807]");
}

}  // namespace

#endif  // NQMP4_TOOL_PATH
