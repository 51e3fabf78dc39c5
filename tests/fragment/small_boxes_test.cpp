// The small boxes of movie fragments read no field past their own end: a box
// cut one byte short of any field its flags announce is damage (MP4_ERROR),
// even where a box after it holds bytes to misread, and a whole box gives
// the fields written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fragment/movie_extends_box.h"
#include "fragment/track_fragment_header_box.h"
#include "fragment/track_fragment_run_box.h"
#include "support/box_harness.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxWriter;

// A full box of `type` whose payload after version and flags is the first
// `keep` bytes of `fields`.
std::vector<uint8_t> Cut(const char* type, uint8_t version, uint32_t flags, const std::vector<uint8_t>& fields,
                         size_t keep) {
  return BoxWriter()
      .FullBox(type, version, flags, [&](BoxWriter& b) { b.Bytes(fields.data(), keep); })
      .Take();
}

std::vector<uint8_t> Be(std::initializer_list<std::pair<uint64_t, int>> values) {
  std::vector<uint8_t> out;
  for (auto [v, n] : values)
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Where each field ends in `fields`.
template <class T>
void ExpectEveryCutRefused(const char* type, uint8_t version, uint32_t flags, const std::vector<uint8_t>& fields,
                           const std::vector<size_t>& field_ends) {
  nqtest::HarnessOptions filler;
  filler.filler_after = true;
  for (size_t end : field_ends) {
    SCOPED_TRACE(testing::Message() << type << " cut to " << end - 1 << " of " << fields.size() << " bytes");
    nqtest::OneBox<T> box(Cut(type, version, flags, fields, end - 1), filler);
    EXPECT_EQ(box.ReadStatus(), MP4_ERROR);
  }
  // A full box too small even for its version and flags.
  nqtest::OneBox<T> bare(BoxWriter().Box(type, [](BoxWriter& b) { b.U16(0); }).Take(), filler);
  EXPECT_EQ(bare.ReadStatus(), MP4_ERROR);
}

TEST(SmallFragmentBoxes, TrackFragmentHeaderReadsNoFieldPastItsEnd) {
  const uint32_t flags = 0x01 | 0x02 | 0x08 | 0x10 | 0x20 | 0x20000;
  std::vector<uint8_t> fields = Be({{7, 4}, {0x0102030405060708ull, 8}, {2, 4}, {40, 4}, {90, 4}, {0x10000, 4}});
  ExpectEveryCutRefused<TrackFragmentHeaderBox>("tfhd", 0, flags, fields, {4, 12, 16, 20, 24, 28});
  nqtest::OneBox<TrackFragmentHeaderBox> whole(Cut("tfhd", 0, flags, fields, fields.size()));
  ASSERT_EQ(whole.ReadStatus(), MP4_OK);
  EXPECT_TRUE(whole.StoppedAtBoxEnd());
  EXPECT_EQ(whole->track_id, 7u);
  EXPECT_EQ(whole->base_data_offset, 0x0102030405060708ull);
  EXPECT_EQ(whole->description_index, 2u);
  EXPECT_EQ(whole->default_duration, 40u);
  EXPECT_EQ(whole->default_size, 90u);
  EXPECT_EQ(whole->default_flags, 0x10000u);
  EXPECT_TRUE(whole->Has(TrackFragmentHeaderBox::kDefaultBaseIsMoof));
  // Fewer flags, fewer fields: the same bytes hold the track and one default.
  nqtest::OneBox<TrackFragmentHeaderBox> two(Cut("tfhd", 0, 0x10, Be({{9, 4}, {33, 4}}), 8));
  ASSERT_EQ(two.ReadStatus(), MP4_OK);
  EXPECT_EQ(two->track_id, 9u);
  EXPECT_EQ(two->default_size, 33u);
}

TEST(SmallFragmentBoxes, DecodeTimeReadsNoFieldPastItsEnd) {
  for (uint8_t version : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "version " << int{version});
    std::vector<uint8_t> fields = version == 1 ? Be({{0x123456789Aull, 8}}) : Be({{0x12345678, 4}});
    ExpectEveryCutRefused<TrackFragmentDecodeTimeBox>("tfdt", version, 0, fields, {fields.size()});
    nqtest::OneBox<TrackFragmentDecodeTimeBox> whole(Cut("tfdt", version, 0, fields, fields.size()));
    ASSERT_EQ(whole.ReadStatus(), MP4_OK);
    EXPECT_EQ(whole->base_decode_time, version == 1 ? 0x123456789Aull : 0x12345678u);
  }
}

TEST(SmallFragmentBoxes, TrackRunHeaderReadsNoFieldPastItsEnd) {
  // Count, data offset and first-sample flags; no per-sample field.
  const uint32_t flags = TrackFragmentRunBox::kDataOffset | TrackFragmentRunBox::kFirstSampleFlags;
  std::vector<uint8_t> fields = Be({{3, 4}, {0xFFFFFFF0u, 4}, {0x2000000, 4}});
  ExpectEveryCutRefused<TrackFragmentRunBox>("trun", 0, flags, fields, {4, 8, 12});
  nqtest::OneBox<TrackFragmentRunBox> whole(Cut("trun", 0, flags, fields, fields.size()));
  ASSERT_EQ(whole.ReadStatus(), MP4_OK);
  EXPECT_EQ(whole->sample_count, 3u);
  EXPECT_EQ(whole->data_offset, -16);
  EXPECT_EQ(whole->first_sample_flags, 0x2000000u);
  EXPECT_EQ(whole->entries_position, 8u + 4u + 12u);
  // With sizes: two entries fit, a third announced does not.
  std::vector<uint8_t> sized = Be({{3, 4}, {10, 4}, {11, 4}});
  nqtest::HarnessOptions filler;
  filler.filler_after = true;
  nqtest::OneBox<TrackFragmentRunBox> short_entries(
      Cut("trun", 0, TrackFragmentRunBox::kSize, sized, sized.size()), filler);
  EXPECT_EQ(short_entries.ReadStatus(), MP4_ERROR);
}

// A "mehd" too small for its duration is passed over: the duration is
// unknown, and the "trex" after it is read as written.
TEST(SmallFragmentBoxes, MovieExtendsHeaderReadsNoFieldPastItsEnd) {
  for (uint8_t version : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "version " << int{version});
    size_t duration_size = version == 1 ? 8 : 4;
    // No zero byte: a read past the box would give a duration other than 0.
    const uint64_t value = version == 1 ? 0x1122334455667788ull : 0x11223344u;
    std::vector<uint8_t> duration = Be({{value, static_cast<int>(duration_size)}});
    for (size_t keep : {duration_size - 1, duration_size}) {
      std::vector<uint8_t> bytes = BoxWriter()
                                       .Box("mvex",
                                            [&](BoxWriter& b) {
                                              b.FullBox("mehd", version, 0, [&](BoxWriter& m) {
                                                m.Bytes(duration.data(), keep);
                                              });
                                              b.FullBox("trex", 0, 0, [](BoxWriter& t) {
                                                t.U32(4).U32(1).U32(1024).U32(0).U32(0x10000);
                                              });
                                            })
                                       .Take();
      nqtest::OneBox<MovieExtendsBox> mvex(bytes);
      ASSERT_EQ(mvex.ReadStatus(), MP4_OK) << keep;
      EXPECT_EQ(mvex->GetFragmentDuration(), keep == duration_size ? value : 0u) << keep;
      EXPECT_EQ(mvex->HeaderDamaged(), keep != duration_size);
      const TrackExtends* trex = mvex->Find(4);
      ASSERT_NE(trex, nullptr);
      EXPECT_EQ(trex->duration, 1024u);
      EXPECT_EQ(trex->flags, 0x10000u);
    }
  }
}

}  // namespace
