// The fixture writer itself: sizes filled in on close, the wrong sizes and
// entry counts it writes on request, and positions filled in from labels.
#include <gtest/gtest.h>

#include "support/box_writer.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;
using nqtest::Offset;

// A full box of version `version`, flags 0, around `payload`, written out
// by hand.
std::vector<uint8_t> FullBoxBytes(const char* type, uint8_t version, std::vector<uint8_t> payload) {
  // 12 is the size field, the type, the version and the three flag bytes. A 20-byte payload gives
  // 32.
  uint32_t size = static_cast<uint32_t>(12 + payload.size());
  std::vector<uint8_t> out;
  // Most significant byte first, so 32 becomes 0, 0, 0, 32.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
  for (uint8_t b : {version, uint8_t{0}, uint8_t{0}, uint8_t{0}}) out.push_back(b);
  for (uint8_t b : payload) out.push_back(b);
  return out;
}

TEST(BoxWriter, FillsInNestedSizesAndFullBoxHeaders) {
  std::vector<uint8_t> bytes = BoxWriter()
                                   .Box("moov", [](BoxWriter& b) {
                                     b.FullBox("mvhd", 1, 0x000102, [](BoxWriter& m) { m.U16(0xBEEF); });
                                   })
                                   .Take();
  // The inner box is 12 + 2 = 14 bytes and the outer 8 + 14 = 22. The flags 0x000102 take three
  // bytes after the version.
  const std::vector<uint8_t> expected = {0, 0, 0, 22, 'm', 'o', 'o', 'v', 0, 0,   0,   14,  'm',
                                         'v', 'h', 'd', 1, 0,   1,   2,   0xBE, 0xEF};
  EXPECT_EQ(bytes, expected);
}

TEST(BoxWriter, WritesDeliberateSizes) {
  // The declared 99 is written as given, although the box is 9 bytes long.
  EXPECT_EQ(BoxWriter().Box("free", [](BoxWriter& b) { b.U8(7); }, BoxSize::Declared(99)).Take(),
            (std::vector<uint8_t>{0, 0, 0, 99, 'f', 'r', 'e', 'e', 7}));
  // The 32-bit field holds the marker 1, and the real size 16 + 1 = 17 follows the type in 64
  // bits.
  EXPECT_EQ(BoxWriter().Box("mdat", [](BoxWriter& b) { b.U8(7); }, BoxSize::Large()).Take(),
            (std::vector<uint8_t>{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 17, 7}));
  EXPECT_EQ(BoxWriter().Empty("mdat", BoxSize::ToEnd()).Take(), (std::vector<uint8_t>{0, 0, 0, 0, 'm', 'd', 'a', 't'}));
  BoxWriter w;
  w.U32(0);
  w.Patch32(0, 0x01020304);
  EXPECT_EQ(w.Take(), (std::vector<uint8_t>{1, 2, 3, 4}));
  // A box still open has no final size yet, so Take must throw instead of handing out the bytes.
  BoxWriter open;
  open.Open("moov");
  EXPECT_THROW(open.Take(), std::logic_error);
}

TEST(BoxWriter, TableWritersWriteTheirEntriesAndTheCountAsked) {
  struct Case {
    const char* name;
    std::vector<uint8_t> written;
    std::vector<uint8_t> expected;
  };
  // A count argument changes only the count field, and the entries given are still written in
  // full. Without one the count is the number of entries. In "stsz" the first word is the constant
  // size: 0 means a list of sizes follows, while 9 for 4 samples has no list.
  const Case cases[] = {
      {"stts", BoxWriter().Stts({{3, 100}, {1, 7}}).Take(),
       FullBoxBytes("stts", 0, {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0, 0, 7})},
      {"stts, count 9", BoxWriter().Stts({{3, 100}}, 9).Take(),
       FullBoxBytes("stts", 0, {0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 100})},
      {"ctts v1, count 0", BoxWriter().Ctts({{2, 0xFFFFFFFE}}, 1, 0).Take(),
       FullBoxBytes("ctts", 1, {0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE})},
      {"stsc, count 5", BoxWriter().Stsc({{1, 2, 1}}, 5).Take(),
       FullBoxBytes("stsc", 0, {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1})},
      {"stsz", BoxWriter().Stsz({5, 6}).Take(), FullBoxBytes("stsz", 0, {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6})},
      {"stsz, count 1000", BoxWriter().Stsz({5}, 1000).Take(),
       FullBoxBytes("stsz", 0, {0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5})},
      {"stsz, constant", BoxWriter().StszConstant(9, 4).Take(), FullBoxBytes("stsz", 0, {0, 0, 0, 9, 0, 0, 0, 4})},
      {"stco, count 0", BoxWriter().Stco({0x01020304}, 0).Take(), FullBoxBytes("stco", 0, {0, 0, 0, 0, 1, 2, 3, 4})},
      {"co64", BoxWriter().Co64({1ull << 33}).Take(), FullBoxBytes("co64", 0, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0})},
      {"stss, count 3", BoxWriter().Stss({1}, 3).Take(), FullBoxBytes("stss", 0, {0, 0, 0, 3, 0, 0, 0, 1})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(BoxWriter, ChunkOffsetsPointIntoAnMdatWrittenLater) {
  BoxWriter w;
  // The tables come before the data they point to, so the positions are unknown when the entries
  // are written and must be filled in afterwards. A plain number such as 7 is kept unchanged.
  w.Box("moov", [](BoxWriter& m) {
    m.Stco({Offset("chunk"), Offset("chunk", 3), 7});
    m.Co64({Offset("chunk", 1)});
  });
  w.Box("mdat", [](BoxWriter& d) { d.Label("chunk").Bytes({1, 2, 3, 4, 5, 6}); });
  uint64_t chunk = w.LabelPosition("chunk");
  std::vector<uint8_t> bytes = w.Take();
  // moov header 8, stco 12 + 4 + 3 x 4, co64 12 + 4 + 8, mdat header 8.
  ASSERT_EQ(chunk, 8u + 28 + 24 + 8);
  EXPECT_EQ(bytes[chunk], 1);
  // Entries start 16 bytes into the box, after its 12-byte header and the count. The label is at
  // 68, so the second entry is 68 + 3 = 71.
  const std::vector<uint8_t> stco(bytes.begin() + 8 + 16, bytes.begin() + 8 + 28);
  EXPECT_EQ(stco, (std::vector<uint8_t>{0, 0, 0, 68, 0, 0, 0, 71, 0, 0, 0, 7}));
  // The "co64" box starts at 8 + 28 = 36, and its one entry is eight bytes wide: 68 + 1 = 69.
  const std::vector<uint8_t> co64(bytes.begin() + 36 + 16, bytes.begin() + 36 + 24);
  EXPECT_EQ(co64, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 69}));

  // A label set before its use works too: position 0 plus 1 is written as 1.
  BoxWriter earlier;
  earlier.Label("start").U8(0).U32At(Offset("start", 1));
  EXPECT_EQ(earlier.Take(), (std::vector<uint8_t>{0, 0, 0, 0, 1}));

  BoxWriter unnamed;
  // An unknown label is no error at this point, since it could still be set later. Take is where
  // it has to be resolved.
  unnamed.U32At(Offset("nowhere"));
  EXPECT_THROW(unnamed.Take(), std::logic_error);
  BoxWriter twice;
  twice.Label("a");
  EXPECT_THROW(twice.Label("a"), std::logic_error);
  BoxWriter far;
  far.Zeros(4);
  // 2^32 is one more than a 32-bit field can hold, and it must be refused rather than cut down to
  // 0.
  EXPECT_THROW(far.U32At(Offset(uint64_t{1} << 32)), std::length_error);
}

}  // namespace
