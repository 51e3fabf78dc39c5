// The fixture writer itself: sizes filled in on close, and the wrong sizes it
// writes on request.
#include <gtest/gtest.h>

#include "support/box_writer.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;

TEST(BoxWriter, FillsInNestedSizesAndFullBoxHeaders) {
  std::vector<uint8_t> bytes = BoxWriter()
                                   .Box("moov", [](BoxWriter& b) {
                                     b.FullBox("mvhd", 1, 0x000102, [](BoxWriter& m) { m.U16(0xBEEF); });
                                   })
                                   .Take();
  const std::vector<uint8_t> expected = {0, 0, 0, 22, 'm', 'o', 'o', 'v', 0, 0,   0,   14,  'm',
                                         'v', 'h', 'd', 1, 0,   1,   2,   0xBE, 0xEF};
  EXPECT_EQ(bytes, expected);
}

TEST(BoxWriter, WritesDeliberateSizes) {
  EXPECT_EQ(BoxWriter().Box("free", [](BoxWriter& b) { b.U8(7); }, BoxSize::Declared(99)).Take(),
            (std::vector<uint8_t>{0, 0, 0, 99, 'f', 'r', 'e', 'e', 7}));
  EXPECT_EQ(BoxWriter().Box("mdat", [](BoxWriter& b) { b.U8(7); }, BoxSize::Large()).Take(),
            (std::vector<uint8_t>{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 17, 7}));
  EXPECT_EQ(BoxWriter().Empty("mdat", BoxSize::ToEnd()).Take(), (std::vector<uint8_t>{0, 0, 0, 0, 'm', 'd', 'a', 't'}));
  BoxWriter w;
  w.U32(0);
  w.Patch32(0, 0x01020304);
  EXPECT_EQ(w.Take(), (std::vector<uint8_t>{1, 2, 3, 4}));
  BoxWriter open;
  open.Open("moov");
  EXPECT_THROW(open.Take(), std::logic_error);
}

}  // namespace
