// Sample sizes ("stsz", "stz2"), sync samples ("stss") and padding bits
// ("padb").
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "sample/padding_bits_box.h"
#include "support/expected_tables.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "sample/sample_size_box.h"
#include "sample/sync_sample_box.h"
#include "table_fixture.h"

namespace {

// The count is written as given and not taken from `sizes`, so a test can claim more entries than
// the box holds: count 50 with three sizes. A non-zero constant goes with an empty `sizes`.
std::vector<uint8_t> StszBox(uint32_t constant, uint32_t count, const std::vector<uint32_t>& sizes) {
  nqtest::BoxWriter w;
  w.FullBox("stsz", 0, 0, [&](nqtest::BoxWriter& b) {
    b.U32(constant).U32(count);
    for (uint32_t s : sizes) b.U32(s);
  });
  return w.Take();
}

struct SizeCase {
  const char* name;
  uint32_t constant;
  std::vector<uint32_t> sizes;  // the entries, or for a constant size one per sample
  uint32_t per_chunk;           // chunk layout used for the in-chunk sums
};

// Sizes that differ from neighbour to neighbour, so that an answer taken from the wrong entry
// shows. They stay within 100 to 5099 and start 100, 3019, 938 (2 * 7919 = 15838, modulo 5000 is
// 838, plus 100).
std::vector<uint32_t> Varying(uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(100 + (i * 7919) % 5000);
  return v;
}

// The chunk lengths matter as much as the sizes: one sample per chunk keeps the in-chunk sum at 0,
// while 120, 203 and 100 samples cross many chunk borders. In "zero_sizes" a size of 0 is a real
// answer and must not be taken for a missing entry.
const SizeCase kSizeCases[] = {
    {"constant_512", 512, std::vector<uint32_t>(100, 512), 7},
    {"four_entries", 0, {100, 250, 80, 300}, 4},
    {"varying_one_per_chunk", 0, Varying(120), 1},
    {"varying_five_per_chunk", 0, Varying(203), 5},
    {"zero_sizes", 0, {0, 0, 10, 0, 5}, 3},
};

class SampleSizeTest : public testing::TestWithParam<SizeCase> {};

// GetSampleSize then GetGroupOfSamplesSize on each sample, as the sample
// table asks them, in every order.
TEST_P(SampleSizeTest, EveryOrderMatchesTheEntries) {
  const SizeCase& c = GetParam();
  uint32_t n = static_cast<uint32_t>(c.sizes.size());
  // A constant size leaves the table without entries, so `c.sizes` then serves as the expected
  // answers alone.
  std::vector<uint32_t> entries = c.constant == 0 ? c.sizes : std::vector<uint32_t>{};
  for (tables::Order order : tables::kOrders) {
    // A new box for each order, so that no cached entry or sum from the order before can help or
    // spoil a lookup.
    nqtest::OneBox<SampleSizeBox> box(StszBox(c.constant, n, entries), tables::kFillerAfter);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    for (uint32_t i : tables::Indices(n, order)) {
      // The samples before `i` in its chunk. With four per chunk, sample 3 has position 3 and
      // expects 100 + 250 + 80 = 430, its own size left out; a chunk's first sample expects 0.
      uint32_t position = i % c.per_chunk;
      uint64_t expected_sum = 0;
      for (uint32_t k = i - position; k < i; ++k) expected_sum += c.sizes[k];
      // Both start at a value that no case expects, so a lookup that returns MP4_OK without
      // writing its result fails even where the answer is 0.
      uint32_t size = 1;
      uint64_t sum = 1;
      ASSERT_EQ(box->GetSampleSize(i, &size), MP4_OK) << tables::OrderName(order) << " " << i;
      ASSERT_EQ(box->GetGroupOfSamplesSize(i, position, &sum), MP4_OK) << tables::OrderName(order) << " " << i;
      EXPECT_EQ(size, c.sizes[i]) << tables::OrderName(order) << " sample " << i;
      EXPECT_EQ(sum, expected_sum) << tables::OrderName(order) << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SampleSizeTest, testing::ValuesIn(kSizeCases),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(SampleSizes, CacheCostsOfTheFourEntryTable) {
  nqtest::OneBox<SampleSizeBox> box(StszBox(0, 4, {100, 250, 80, 300}), tables::kFillerAfter);
  ASSERT_EQ(box.ReadStatus(), MP4_OK);
  // Drops what Read itself cost, so that the counts below belong to the lookups.
  box.ResetCounters();
  uint32_t size = 0;
  uint64_t sum = 0;
  ASSERT_EQ(box->GetSampleSize(0, &size), MP4_OK);  // read by Read already
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(box.Counters().bytes_read, 0u);
  ASSERT_EQ(box->GetSampleSize(2, &size), MP4_OK);
  // The sum covers samples 0 and 1, 100 + 250 = 350, and leaves out the 80 of sample 2 itself.
  ASSERT_EQ(box->GetGroupOfSamplesSize(2, 2, &sum), MP4_OK);
  EXPECT_EQ(size, 80u);
  EXPECT_EQ(sum, 350u);
  // Taken after sample 2, so that the differences below are the cost of sample 3 alone: one entry
  // of 4 bytes and no seek. The sum of 430 therefore has to come from the kept 350 plus the kept
  // 80, not from reading the entries again.
  NQfileStream::Counters before = box.Counters();
  ASSERT_EQ(box->GetSampleSize(3, &size), MP4_OK);
  ASSERT_EQ(box->GetGroupOfSamplesSize(3, 3, &sum), MP4_OK);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(sum, 430u);
  EXPECT_EQ(box.Counters().bytes_read - before.bytes_read, 4u);
  EXPECT_EQ(box.Counters().seeks, before.seeks);
  // A step backwards: neither the size nor the sum kept for sample 3 may leak into the answer for
  // sample 1.
  ASSERT_EQ(box->GetSampleSize(1, &size), MP4_OK);
  ASSERT_EQ(box->GetGroupOfSamplesSize(1, 1, &sum), MP4_OK);
  EXPECT_EQ(size, 250u);
  EXPECT_EQ(sum, 100u);
}

TEST(SampleSizes, SequentialPassReadsEachEntryOnceAndJumpSeeksOnce) {
  std::vector<uint32_t> sizes = Varying(1000);
  nqtest::OneBox<SampleSizeBox> box(StszBox(0, 1000, sizes), tables::kFillerAfter);
  box.ResetCounters();
  uint32_t size = 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(box->GetSampleSize(i, &size), MP4_OK);
    // Chunks of nine samples, so the sum restarts at samples 0, 9, 18 and so on, and must be
    // carried on in between without going back to the table.
    ASSERT_EQ(box->GetGroupOfSamplesSize(i, i % 9, &sum), MP4_OK);
  }
  EXPECT_EQ(box.Counters().seeks, 0u);
  // 999 entries and not 1000, because Read has already fetched the first one before the counters
  // were reset.
  EXPECT_EQ(box.Counters().bytes_read, 4u * 999);
  // The pass ended at sample 999, so this goes back and needs a seek. The group sum after it has
  // position 0, thus no samples to add, and must not cost a second one.
  ASSERT_EQ(box->GetSampleSize(500, &size), MP4_OK);
  ASSERT_EQ(box->GetGroupOfSamplesSize(500, 0, &sum), MP4_OK);
  EXPECT_EQ(box.Counters().seeks, 1u);
  EXPECT_EQ(size, sizes[500]);
}

// A group sum left from an earlier chunk must not be continued by a sample
// that does not follow it (sizes asked alone, as the track size does).
TEST(SampleSizes, StaleGroupIsNotContinued) {
  // Powers of two make a sum tell which samples went into it: 8 can only be sample 3.
  nqtest::OneBox<SampleSizeBox> box(StszBox(0, 6, {1, 2, 4, 8, 16, 32}), tables::kFillerAfter);
  uint32_t size = 0;
  uint64_t sum = 0;
  ASSERT_EQ(box->GetSampleSize(0, &size), MP4_OK);
  ASSERT_EQ(box->GetGroupOfSamplesSize(0, 0, &sum), MP4_OK);  // group {0}, count 1
  for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(box->GetSampleSize(i, &size), MP4_OK);
  // Position 1 equals the count of the group left behind, {0}. A check of the count alone would
  // take that group as the one wanted and answer 1 instead of 8.
  ASSERT_EQ(box->GetGroupOfSamplesSize(4, 1, &sum), MP4_OK);
  EXPECT_EQ(sum, 8u);
}

TEST(SampleSizes, SamplesBeyondTheTableFail) {
  nqtest::OneBox<SampleSizeBox> exact(StszBox(0, 3, {5, 6, 7}), tables::kFillerAfter);
  // Claims 50 entries but holds three. The filler box behind it would supply bytes for a fourth,
  // so the limit has to come from the box's extent and not from the claimed count.
  nqtest::OneBox<SampleSizeBox> overclaimed(StszBox(0, 50, {5, 6, 7}), tables::kFillerAfter);
  nqtest::OneBox<SampleSizeBox> nothing_held(StszBox(0, 9, {}), tables::kFillerAfter);
  uint32_t size = 99;
  uint64_t sum = 99;
  EXPECT_EQ(exact->GetSampleSize(3, &size), MP4_ERROR);
  EXPECT_EQ(overclaimed->GetSampleSize(3, &size), MP4_ERROR);
  // Sample 4 at position 2 needs the sizes of samples 2 and 3, and sample 3 is not held.
  EXPECT_EQ(overclaimed->GetGroupOfSamplesSize(4, 2, &sum), MP4_ERROR);
  EXPECT_EQ(nothing_held.ReadStatus(), MP4_OK);
  EXPECT_EQ(nothing_held->GetSampleSize(0, &size), MP4_ERROR);
  // The failed lookups left the output as it was. The one that follows shows that they did not
  // harm the entries that are held.
  EXPECT_EQ(size, 99u);
  ASSERT_EQ(overclaimed->GetSampleSize(2, &size), MP4_OK);
  EXPECT_EQ(size, 7u);
  // A position before the first sample is no group.
  EXPECT_EQ(exact->GetGroupOfSamplesSize(1, 2, &sum), MP4_ERROR);
}

TEST(SampleSizes, PropertiesAndEmptyTable) {
  nqtest::OneBox<SampleSizeBox> empty(StszBox(0, 0, {}), tables::kFillerAfter);
  EXPECT_EQ(empty.ReadStatus(), MP4_OK);
  nqtest::OneBox<SampleSizeBox> box(StszBox(0, 4, {1, 2, 3, 4}), tables::kFillerAfter);
  uint32_t value = 77;
  EXPECT_EQ(box->Get(PROP_SAMPLE_COUNT, &value), MP4_OK);
  EXPECT_EQ(value, 4u);
  // With no constant size the property fails and still writes 0, unlike the property below, which
  // this box does not know and which leaves the value alone.
  EXPECT_EQ(box->Get(PROP_CONSTANT_SAMPLE_SIZE, &value), MP4_ERROR);
  EXPECT_EQ(value, 0u);
  value = 77;
  EXPECT_EQ(box->Get(PROP_TIMESCALE, &value), MP4_ERROR);
  EXPECT_EQ(value, 77u);
  // Printing must not disturb a later lookup in the table.
  box->Print();
  uint32_t size = 0;
  ASSERT_EQ(box->GetSampleSize(1, &size), MP4_OK);
  EXPECT_EQ(size, 2u);
}

TEST(CompactSampleSizes, HeaderIsReadAndLookupsFail) {
  nqtest::BoxWriter w;
  w.FullBox("stz2", 0, 0, [](nqtest::BoxWriter& b) {
    // 24 reserved bits, the field size in bits, the count, then ten one-byte sizes. The sizes are
    // present, yet the lookups below are expected to fail.
    b.U24(0).U8(8).U32(10);
    for (int i = 0; i < 10; ++i) b.U8(static_cast<uint8_t>(i + 1));
  });
  std::vector<uint8_t> bytes = w.Take();
  nqtest::OneBox<CompactSampleSizeBox> box(bytes, tables::kFillerAfter);
  ASSERT_EQ(box.ReadStatus(), MP4_OK);
  EXPECT_EQ(box.PositionAfterRead(), bytes.size());
  EXPECT_EQ(box->GetStream(), box.stream());  // no private stream
  EXPECT_EQ(box->GetFieldSize(), 8u);
  uint32_t value = 0;
  EXPECT_EQ(box->Get(PROP_SAMPLE_COUNT, &value), MP4_OK);
  EXPECT_EQ(value, 10u);
  uint32_t size = 0;
  uint64_t sum = 0;
  EXPECT_EQ(box->GetSampleSize(0, &size), MP4_ERROR);
  EXPECT_EQ(box->GetGroupOfSamplesSize(0, 0, &sum), MP4_ERROR);
}

// ---- "stz2" with the tolerant open ----------------------------------------------

// An "stz2" of `field_size` bits holding `sizes` (4-bit fields two per
// byte, high nibble first, the last byte padded), claiming `count` entries.
std::vector<uint8_t> Stz2Box(uint8_t field_size, uint32_t count, const std::vector<uint32_t>& sizes) {
  nqtest::BoxWriter w;
  w.FullBox("stz2", 0, 0, [&](nqtest::BoxWriter& b) {
    b.U24(0).U8(field_size).U32(count);
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (field_size == 16) {
        b.U16(static_cast<uint16_t>(sizes[i]));
      } else if (field_size == 8) {
        b.U8(static_cast<uint8_t>(sizes[i]));
      } else if (i % 2 == 0) {
        uint32_t low = i + 1 < sizes.size() ? sizes[i + 1] : 0;
        b.U8(static_cast<uint8_t>(sizes[i] << 4 | low));
      }
    }
  });
  return w.Take();
}

// Reads the box as the tolerant open does (the open's options reach each box
// from its container).
void Tolerant(CompactSampleSizeBox* box) {
  nq::ParseOptions options = box->Options();
  options.tolerant = true;
  box->SetOptions(options);
}

std::vector<uint32_t> Below(uint32_t n, uint32_t limit) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back((i * 7919 + i / 3) % limit);
  return v;
}

struct CompactCase {
  const char* name;
  uint8_t field_size;
  std::vector<uint32_t> sizes;
  uint32_t per_chunk;
};

const CompactCase kCompactCases[] = {
    {"four_bits_odd_count", 4, Below(37, 16), 3},
    {"four_bits_even_count", 4, Below(40, 16), 1},
    {"eight_bits", 8, Below(101, 256), 5},
    {"sixteen_bits", 16, Below(77, 65536), 4},
};

void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }

class CompactSizeTest : public testing::TestWithParam<CompactCase> {};

// As the sample table asks (size, then the sum before it in its chunk), in
// every order, against the entries written.
TEST_P(CompactSizeTest, TolerantOpenReadsEveryEntryInEveryOrder) {
  const CompactCase& c = GetParam();
  uint32_t n = static_cast<uint32_t>(c.sizes.size());
  for (tables::Order order : tables::kOrders) {
    nqtest::OneBox<CompactSampleSizeBox> box(Stz2Box(c.field_size, n, c.sizes), tables::kFillerAfter, Tolerant);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    EXPECT_TRUE(box.StoppedAtBoxEnd());
    for (uint32_t i : tables::Indices(n, order)) {
      uint32_t position = i % c.per_chunk;
      uint64_t expected_sum = 0;
      for (uint32_t k = i - position; k < i; ++k) expected_sum += c.sizes[k];
      uint32_t size = 0xFFFFFFFF;
      uint64_t sum = 1;
      ASSERT_EQ(box->ReadSampleSize(i, &size), MP4_OK) << tables::OrderName(order) << " " << i;
      ASSERT_EQ(box->ReadGroupOfSamplesSize(i, position, &sum), MP4_OK) << tables::OrderName(order) << " " << i;
      EXPECT_EQ(size, c.sizes[i]) << tables::OrderName(order) << " sample " << i;
      EXPECT_EQ(sum, expected_sum) << tables::OrderName(order) << " sample " << i;
    }
    // The sum alone, the cache pointing elsewhere.
    uint64_t sum = 0;
    ASSERT_EQ(box->ReadGroupOfSamplesSize(n - 1, 2, &sum), MP4_OK);
    EXPECT_EQ(sum, uint64_t{c.sizes[n - 3]} + c.sizes[n - 2]);
    // The specified lookups still refuse.
    uint32_t size = 0;
    EXPECT_EQ(box->GetSampleSize(0, &size), MP4_ERROR);
    EXPECT_EQ(box->GetGroupOfSamplesSize(0, 0, &sum), MP4_ERROR);
    EXPECT_EQ(box->ReadSampleSize(n, &size), MP4_ERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(FieldSizes, CompactSizeTest, testing::ValuesIn(kCompactCases),
                         [](const testing::TestParamInfo<CompactCase>& info) { return std::string(info.param.name); });

TEST(CompactSampleSizes, SequentialPassReadsEachByteOnceWithoutSeeking) {
  struct {
    uint8_t field_size;
    uint32_t limit;
    uint64_t bytes;  // of the 1000 entries
  } cases[] = {{4, 16, 500}, {8, 256, 1000}, {16, 65536, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field_size));
    std::vector<uint32_t> sizes = Below(1000, c.limit);
    nqtest::OneBox<CompactSampleSizeBox> box(Stz2Box(c.field_size, 1000, sizes), tables::kFillerAfter, Tolerant);
    EXPECT_LT(box.ReadPeak(), 1024u) << "no table in memory";
    box.ResetCounters();
    uint32_t size = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 1000; ++i) {
      ASSERT_EQ(box->ReadSampleSize(i, &size), MP4_OK);
      ASSERT_EQ(box->ReadGroupOfSamplesSize(i, i % 9, &sum), MP4_OK);
      ASSERT_EQ(size, sizes[i]);
    }
    EXPECT_LE(box.Counters().seeks, 1u);  // to the first entry
    EXPECT_EQ(box.Counters().bytes_read, c.bytes);
  }
}

// The strict open keeps the specified refusal; the tolerant one reads no
// entry the box does not hold, and no field size it does not know.
TEST(CompactSampleSizes, StrictRefusalAndEntriesBoundedByTheBox) {
  std::vector<uint8_t> eight = Stz2Box(8, 5, {1, 2, 3, 4, 5});
  nqtest::OneBox<CompactSampleSizeBox> strict(eight, tables::kFillerAfter);
  uint32_t size = 77;
  uint64_t sum = 77;
  EXPECT_EQ(strict->ReadSampleSize(0, &size), MP4_ERROR);
  EXPECT_EQ(strict->ReadGroupOfSamplesSize(0, 0, &sum), MP4_ERROR);
  EXPECT_EQ(size, 77u);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t held;
  } cases[] = {
      {"eight bits, a million claimed, five held", Stz2Box(8, 1000000, {1, 2, 3, 4, 5}), 5},
      {"four bits, 4 billion claimed, three bytes", Stz2Box(4, 0xFFFFFFFF, {1, 2, 3, 4, 5, 6}), 6},
      {"sixteen bits, an odd byte left", [] {
         std::vector<uint8_t> b = Stz2Box(16, 9, {300, 400});
         return b;
       }(), 2},
      {"field size 12", Stz2Box(12, 4, {}), 0},
      {"field size 32", Stz2Box(32, 4, {}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::OneBox<CompactSampleSizeBox> box(c.bytes, tables::kFillerAfter, Tolerant);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    EXPECT_TRUE(box.StoppedAtBoxEnd());
    EXPECT_LT(box.ReadPeak(), 1024u);
    if (c.held != 0) {
      EXPECT_EQ(box->ReadSampleSize(c.held - 1, &size), MP4_OK);
      EXPECT_EQ(box->ReadGroupOfSamplesSize(c.held - 1, c.held - 1, &sum), MP4_OK);
    }
    EXPECT_EQ(box->ReadSampleSize(c.held, &size), MP4_ERROR);
    EXPECT_EQ(box->ReadGroupOfSamplesSize(c.held, 0, &sum), MP4_ERROR);
  }
}

// The shared "stz2" file read whole with the tolerant open: every sample's
// size, position and bytes as its expected table lists them (read by a plain
// box walker). The track size stays unanswered for "stz2".
TEST(CompactSampleSizes, SharedFileReadsWholeWithTheTolerantOpen) {
  if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "no shared media";
  std::string media = nqtest::MediaPath(nqtest::MediaDir::kShared, "stz2.mp4");
  std::string table = nqtest::MediaDirPath(nqtest::MediaDir::kShared) + "/expected/stz2.mp4.txt";
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(table, &tracks, &error)) << error;
  ASSERT_EQ(tracks.size(), 1u);
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(media);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_TOLERANT};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(media.c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  const nqtest::ExpectedTrack& want = tracks[0];
  nqtest::TrackPtr track(nqmp4coretrack_open(raw, want.id));
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), want.samples.size());
  for (size_t i = 0; i < want.samples.size(); ++i) {
    const nqtest::ExpectedSample& s = want.samples[i];
    Mp4SampleInfo info{};
    ASSERT_EQ(nqmp4coretrack_get_sample_info(track.get(), static_cast<uint32_t>(i), &info), MP4_OK) << i;
    EXPECT_EQ(info.size, s.size) << i;
    EXPECT_EQ(info.position, s.pos) << i;
    uint64_t pos = 0;
    ASSERT_EQ(nqmp4coretrack_get_next_sample_position_in_file(track.get(), &pos), MP4_OK);
    EXPECT_EQ(pos, s.pos) << i;
    std::vector<uint8_t> buffer(s.size + 1);
    Mp4CoreSample piece{};
    piece.buffer = buffer.data();
    ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, static_cast<uint32_t>(buffer.size())), MP4_OK) << i;
    ASSERT_EQ(piece.size, s.size) << i;
    ASSERT_LE(s.pos + s.size, bytes.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + s.size, bytes.begin() + s.pos)) << i;
  }
  Mp4CoreSample end{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &end, UINT32_MAX), MP4_NO_MORE_SAMPLES);
  uint32_t total = 9, count = 9;
  EXPECT_EQ(nqmp4coretrack_get_track_size(track.get(), &total, &count), MP4_ERROR);
  EXPECT_EQ(total, 0u);
}

// As with the size table, the count is free to claim more than `numbers` holds.
std::vector<uint8_t> StssBox(uint32_t count, const std::vector<uint32_t>& numbers) {
  nqtest::BoxWriter w;
  w.FullBox("stss", 0, 0, [&](nqtest::BoxWriter& b) {
    b.U32(count);
    for (uint32_t s : numbers) b.U32(s);
  });
  return w.Take();
}

TEST(SyncSamples, PointsCountAndLimits) {
  nqtest::OneBox<SyncSampleBox> box(StssBox(3, {1, 31, 61}), tables::kFillerAfter);
  uint32_t sample = 0;
  for (uint32_t j : tables::Indices(3, tables::Order::kReverse)) {
    ASSERT_EQ(box->GetRandomAccessPoint(j, &sample), MP4_OK);
    // The box numbers samples from 1 and the lookup answers from 0, so the entries 1, 31 and 61
    // give 0, 30 and 60.
    EXPECT_EQ(sample, 30u * j);
  }
  EXPECT_EQ(box->GetRandomAccessPoint(3, &sample), MP4_ERROR);
  uint32_t count = 0;
  EXPECT_EQ(box->Get(PROP_SYNC_SAMPLE_COUNT, &count), MP4_OK);
  EXPECT_EQ(count, 3u);
  // Set so that the 0 written by the failing Get can be seen.
  count = 5;
  EXPECT_EQ(box->Get(PROP_SAMPLE_COUNT, &count), MP4_ERROR);
  EXPECT_EQ(count, 0u);

  nqtest::OneBox<SyncSampleBox> empty(StssBox(0, {}), tables::kFillerAfter);
  EXPECT_EQ(empty->GetRandomAccessPoint(0, &sample), MP4_ERROR);
  nqtest::OneBox<SyncSampleBox> overclaimed(StssBox(40, {1, 5}), tables::kFillerAfter);
  EXPECT_EQ(overclaimed->GetRandomAccessPoint(1, &sample), MP4_OK);
  EXPECT_EQ(sample, 4u);
  EXPECT_EQ(overclaimed->GetRandomAccessPoint(2, &sample), MP4_ERROR);
}

// `count` is in samples while `bytes` packs two of them in each byte.
std::vector<uint8_t> PadbBox(uint32_t count, const std::vector<uint8_t>& bytes) {
  nqtest::BoxWriter w;
  w.FullBox("padb", 0, 0, [&](nqtest::BoxWriter& b) { b.U32(count).Bytes(bytes); });
  return w.Take();
}

TEST(PaddingBits, EveryOrderAndCacheCosts) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> expected;
  for (uint32_t k = 0; k < 50; ++k) {
    // The first sample of a byte sits in bits 4 to 6, the second in bits 0 to 2. For k = 1 these
    // are 1 and 4, and the byte is 0x9C with the reserved bits 7 and 3 set.
    uint8_t a = k % 8, b = (k * 3 + 1) % 8;
    bytes.push_back(static_cast<uint8_t>((a << 4) | b | 0x88));  // reserved bits set: ignored
    expected.push_back(a);
    expected.push_back(b);
  }
  for (tables::Order order : tables::kOrders) {
    nqtest::OneBox<PaddingBitsBox> box(PadbBox(100, bytes), tables::kFillerAfter);
    for (uint32_t i : tables::Indices(100, order)) {
      uint8_t bits = 9;
      ASSERT_EQ(box->GetSamplePadding(i, &bits), MP4_OK);
      EXPECT_EQ(bits, expected[i]) << tables::OrderName(order) << " sample " << i;
    }
    if (order == tables::Order::kForward) {
      EXPECT_EQ(box.Counters().seeks, 0u);
      // 100 samples from 50 bytes: the second sample of a byte is answered without reading it
      // again.
      EXPECT_EQ(box.Counters().bytes_read, 50u);
    }
  }
  // The bytes hold 5, 3, 0 and 7. Sample 3 seeks over the first byte, sample 0 seeks back, sample
  // 1 shares its byte, and sample 2 reads straight on: two seeks and three bytes.
  nqtest::OneBox<PaddingBitsBox> box(PadbBox(4, {0x53, 0x07}), tables::kFillerAfter);
  uint8_t bits = 0;
  ASSERT_EQ(box->GetSamplePadding(3, &bits), MP4_OK);
  EXPECT_EQ(bits, 7u);
  EXPECT_EQ(box.Counters().seeks, 1u);
  EXPECT_EQ(box->GetSamplePadding(0, &bits), MP4_OK);
  EXPECT_EQ(bits, 5u);
  EXPECT_EQ(box->GetSamplePadding(1, &bits), MP4_OK);
  EXPECT_EQ(bits, 3u);
  EXPECT_EQ(box->GetSamplePadding(2, &bits), MP4_OK);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(box.Counters().seeks, 2u);
  EXPECT_EQ(box.Counters().bytes_read, 3u);
}

TEST(PaddingBits, SamplesBeyondTheTableFail) {
  // The low half of the second byte exists but lies beyond the count of three, so sample 3 fails.
  nqtest::OneBox<PaddingBitsBox> box(PadbBox(3, {0x12, 0x30}), tables::kFillerAfter);
  nqtest::OneBox<PaddingBitsBox> overclaimed(PadbBox(100, {0x12}), tables::kFillerAfter);
  uint8_t bits = 9;
  EXPECT_EQ(box->GetSamplePadding(3, &bits), MP4_ERROR);
  // Sample 2 would come from a second byte, which is already part of the filler box.
  EXPECT_EQ(overclaimed->GetSamplePadding(2, &bits), MP4_ERROR);
  EXPECT_EQ(bits, 9u);
  ASSERT_EQ(overclaimed->GetSamplePadding(1, &bits), MP4_OK);
  EXPECT_EQ(bits, 2u);
}

}  // namespace
