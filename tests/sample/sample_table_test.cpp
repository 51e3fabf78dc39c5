// The sample table: GetSample gathers what the tables say about a sample, the
// searches find the nearest random access point, and Get/RequestBox forward.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sample/chunk_offset_box.h"
#include "sample/composition_offset_box.h"
#include "sample/padding_bits_box.h"
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"
#include "sample/sample_to_chunk_box.h"
#include "sample/sync_sample_box.h"
#include "sample/time_to_sample_box.h"
#include "table_fixture.h"

namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// One "stsc" record, with its three words in the order WriteTables writes them.
struct StscEntry {
  uint32_t first_chunk, samples_per_chunk, description;
};

// Plain description of one "stbl". WriteTables turns it into boxes and Reference expands the same
// values by hand, so the two must agree on what each field means.
struct Tables {
  // Pairs of (sample count, time delta).
  Runs stts;
  // Pairs of (sample count, offset). The offset is kept as its raw 32 bits, and ctts_version
  // decides whether it is signed. No box is written when this is empty.
  Runs ctts;
  uint8_t ctts_version = 0;
  // One size per sample. Its length is the sample count of the whole table, also for "padb".
  std::vector<uint32_t> sizes;
  std::vector<StscEntry> stsc;
  // The element at index 0 is the offset of chunk 1.
  std::vector<uint64_t> chunks;
  bool co64 = false;
  std::vector<uint32_t> sync;  // from 1; written when has_stss
  bool has_stss = false;
  std::vector<uint8_t> padb;   // bytes; written when not empty
};

// Writes the tables in a fixed order. "ctts", "stss" and "padb" are left out when their condition
// is not met, while the other four are written even when empty.
void WriteTables(nqtest::BoxWriter& b, const Tables& t) {
  b.FullBox("stts", 0, 0, [&](nqtest::BoxWriter& w) {
    w.U32(static_cast<uint32_t>(t.stts.size()));
    for (auto [c, d] : t.stts) w.U32(c).U32(d);
  });
  if (!t.ctts.empty()) {
    b.FullBox("ctts", t.ctts_version, 0, [&](nqtest::BoxWriter& w) {
      w.U32(static_cast<uint32_t>(t.ctts.size()));
      for (auto [c, o] : t.ctts) w.U32(c).U32(o);
    });
  }
  b.FullBox("stsz", 0, 0, [&](nqtest::BoxWriter& w) {
    // A common size of 0 says that a list with one size per sample follows the count.
    w.U32(0).U32(static_cast<uint32_t>(t.sizes.size()));
    for (uint32_t s : t.sizes) w.U32(s);
  });
  b.FullBox("stsc", 0, 0, [&](nqtest::BoxWriter& w) {
    w.U32(static_cast<uint32_t>(t.stsc.size()));
    for (const auto& e : t.stsc) w.U32(e.first_chunk).U32(e.samples_per_chunk).U32(e.description);
  });
  b.FullBox(t.co64 ? "co64" : "stco", 0, 0, [&](nqtest::BoxWriter& w) {
    w.U32(static_cast<uint32_t>(t.chunks.size()));
    for (uint64_t c : t.chunks) {
      if (t.co64) {
        w.U64(c);
      } else {
        w.U32(static_cast<uint32_t>(c));
      }
    }
  });
  if (t.has_stss) {
    b.FullBox("stss", 0, 0, [&](nqtest::BoxWriter& w) {
      w.U32(static_cast<uint32_t>(t.sync.size()));
      for (uint32_t s : t.sync) w.U32(s);
    });
  }
  if (!t.padb.empty()) {
    // The count is in samples, not bytes: two samples share a byte, so 301 samples take 151 bytes.
    b.FullBox("padb", 0, 0, [&](nqtest::BoxWriter& w) { w.U32(static_cast<uint32_t>(t.sizes.size())).Bytes(t.padb); });
  }
}

std::vector<uint8_t> Stbl(const std::function<void(nqtest::BoxWriter&)>& body) {
  nqtest::BoxWriter w;
  w.Box("stbl", body);
  return w.Take();
}

using Table = nqtest::OneBox<SampleTableBox>;

// Builds a table from the bytes, with the media type set through the fixture's setup callback. In
// the tests, the first dereference of the result gives the OneBox and the second the
// SampleTableBox.
std::unique_ptr<Table> Load(const std::vector<uint8_t>& bytes, uint32_t media_type = MEDIA_TYPE_VIDEO) {
  return std::make_unique<Table>(bytes, tables::kFillerAfter,
                                 [media_type](SampleTableBox* b) { b->Set(PROP_MEDIA_TYPE, media_type); });
}

// Value of the run that holds sample i. A run with count 0 never matches, and a sample past the
// last run gets the last run's value. For the "ctts" of Realistic, sample 7 passes over {0, 77}
// and takes 0xFFFFFFFF, and so does each sample after it.
uint32_t RunValue(const Runs& runs, uint64_t i) {
  uint64_t before = 0;
  for (auto [count, value] : runs) {
    if (i < before + count) return value;
    before += count;
  }
  return runs.empty() ? 0 : runs.back().second;
}

// The record a plain expansion of the tables gives for every sample.
std::vector<tagBoxSample> Reference(const Tables& t) {
  std::vector<tagBoxSample> out;
  uint32_t n = static_cast<uint32_t>(t.sizes.size());
  uint64_t dts = 0;
  uint32_t sample = 0;
  // Needs at least one "stsc" entry, and entries that go on placing samples, since only reaching n
  // ends the loop.
  for (uint32_t chunk = t.stsc.front().first_chunk; sample < n; ++chunk) {
    const StscEntry* holder = nullptr;
    // The last match wins, so of two entries with the same first chunk the later one counts.
    for (const auto& e : t.stsc)
      if (e.first_chunk <= chunk) holder = &e;
    // Bytes of the samples already placed in this chunk. It starts again at 0 with each chunk
    // because offsetInChunk is relative to the chunk's own offset.
    uint64_t in_chunk = 0;
    for (uint32_t p = 0; p < holder->samples_per_chunk && sample < n; ++p, ++sample) {
      tagBoxSample s{};
      s.size = t.sizes[sample];
      s.chunkNumber = chunk;
      s.descriptionIndex = holder->description;
      // Chunk numbers start at 1, the vector at 0.
      s.chunkOffset = t.chunks[chunk - 1];
      s.offsetInChunk = in_chunk;
      s.decodingTime = dts;
      uint32_t offset = t.ctts.empty() ? 0 : RunValue(t.ctts, sample);
      // Version 1 offsets are sign-extended to 64 bits before the addition: 0xFFFFFFFF becomes -1
      // and takes one tick off. Version 0 adds the same bits as 4294967295.
      s.compositionTime = t.ctts_version == 1 ? dts + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset)))
                                              : dts + offset;
      // The even sample of a pair has the high half of the byte, the odd one the low half, and
      // three bits of each half count. Byte 0x14 at index 1 gives sample 2 the value 1 and sample
      // 3 the value 4.
      s.paddingBits = t.padb.empty() ? 0 : (sample % 2 == 0 ? t.padb[sample / 2] >> 4 : t.padb[sample / 2]) & 7;
      in_chunk += s.size;
      // Added after the record is filled, because a sample's delta moves the sample after it. The
      // delta is sign-extended like a version 1 offset.
      dts += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(RunValue(t.stts, sample))));
      out.push_back(s);
    }
  }
  return out;
}

// `empty_chunk`: one chunk that holds no sample (its chunk offset is never read).
Tables Realistic(uint32_t n, bool co64 = false, bool empty_chunk = true) {
  Tables t;
  // Runs of ten samples whose deltas go 1000, 1001, 1002 and round again, so taking a neighbouring
  // run's delta shows up in the times.
  for (uint32_t i = 0; i < n; i += 10) t.stts.push_back({10, 1000 + (i % 3) * 1});
  // Shortens the last run so that the counts add up to n: for 301 samples there are 31 runs and
  // the last one holds a single sample.
  t.stts.back().first = n - (static_cast<uint32_t>(t.stts.size()) - 1) * 10;
  // The counts cover eight samples only, with an empty run among them. Later samples rely on the
  // last offset being repeated.
  t.ctts = {{1, 2000}, {1, 5000}, {2, 0}, {3, 1000}, {0, 77}, {1, 0xFFFFFFFF}};
  for (uint32_t i = 0; i < n; ++i) t.sizes.push_back(50 + (i * 613) % 900);
  // Two entries start at chunk 3, so the first of them holds no chunk. With the empty chunk,
  // chunks 1 to 8 hold 3, 3, 1, 1, 1, 2, 2 and 2 samples, chunk 9 none, and chunk 10 starts at
  // sample 15.
  t.stsc = {{1, 3, 1}, {3, 5, 2}, {3, 1, 1}, {6, 2, 1}, {9, empty_chunk ? 0u : 2u, 1}, {10, 4, 2}};
  // Counts the chunks needed to place n samples, using the same last-match rule as Reference, so
  // that each chunk it visits has an offset. For n = 40 with the empty chunk this gives 16, the
  // last one only partly used.
  uint32_t chunks = 0;
  for (uint32_t placed = 0; placed < n; ++chunks) {
    uint32_t chunk = chunks + 1;
    uint32_t per = 0;
    for (const auto& e : t.stsc)
      if (e.first_chunk <= chunk) per = e.samples_per_chunk;
    placed += per;
  }
  // The "co64" base does not fit in 32 bits, so an offset cut to 32 bits would not match.
  for (uint32_t c = 0; c < chunks; ++c) t.chunks.push_back((co64 ? 0x123456789ull : 0) + 4000 + c * 7001ull);
  t.co64 = co64;
  t.has_stss = true;
  // Sample numbers 1, 31, 61 and so on; 40 samples give two of them.
  for (uint32_t s = 1; s <= n; s += 30) t.sync.push_back(s);
  // Rounded up, so the last sample of an odd count still has its byte. The two halves differ,
  // which tells a swapped pair apart.
  for (uint32_t k = 0; k < (n + 1) / 2; ++k) t.padb.push_back(static_cast<uint8_t>(((k % 8) << 4) | ((k + 3) % 8)));
  return t;
}

// Uses non-fatal checks, so one bad sample reports every field that differs.
void ExpectSame(const tagBoxSample& got, const tagBoxSample& want, const std::string& where) {
  EXPECT_EQ(got.size, want.size) << where;
  EXPECT_EQ(got.chunkNumber, want.chunkNumber) << where;
  EXPECT_EQ(got.descriptionIndex, want.descriptionIndex) << where;
  EXPECT_EQ(got.chunkOffset, want.chunkOffset) << where;
  EXPECT_EQ(got.offsetInChunk, want.offsetInChunk) << where;
  EXPECT_EQ(got.decodingTime, want.decodingTime) << where;
  EXPECT_EQ(got.compositionTime, want.compositionTime) << where;
  EXPECT_EQ(got.paddingBits, want.paddingBits) << where;
}

TEST(SampleTable, GetSampleMatchesTheTablesInEveryOrder) {
  for (bool co64 : {false, true}) {
    for (uint8_t version : {0, 1}) {
      // An odd count leaves the last padding byte half used and the last "stts" run one sample
      // long.
      Tables t = Realistic(301, co64);
      t.ctts_version = version;
      std::vector<tagBoxSample> ref = Reference(t);
      for (tables::Order order : tables::kOrders) {
        // A new table for each order, so what one order left in the caches cannot help the next.
        auto table = Load(Stbl([&](nqtest::BoxWriter& b) { WriteTables(b, t); }));
        ASSERT_EQ(table->ReadStatus(), MP4_OK);
        for (uint32_t i : tables::Indices(301, order)) {
          tagBoxSample s{};
          ASSERT_EQ((*table)->GetSample(i, &s), MP4_OK) << i;
          ExpectSame(s, ref[i],
                     std::string(co64 ? "co64 " : "stco ") + "ctts v" + std::to_string(version) + " " +
                         tables::OrderName(order) + " sample " + std::to_string(i));
        }
      }
    }
  }
}

// In increasing order no table box seeks, and each reads no more than its
// table holds.
TEST(SampleTable, SequentialPassSeeksNowhere) {
  // An empty chunk would leave an offset that is never read, and the exact byte count for the
  // chunk offsets below expects every one to be read.
  Tables t = Realistic(3000, false, /*empty_chunk=*/false);
  auto table = Load(Stbl([&](nqtest::BoxWriter& b) { WriteTables(b, t); }));
  ASSERT_EQ(table->ReadStatus(), MP4_OK);
  SampleTableBox& stbl = **table;
  Box* boxes[] = {stbl.GetTimeToSample(), stbl.GetCompositionOffsets(), stbl.GetSampleSizes(),
                  stbl.GetSampleToChunk(), stbl.GetChunkOffsets(),      stbl.GetPaddingBits()};
  // Leaves out what loading the boxes cost, so the counters show the lookups alone.
  for (Box* box : boxes) box->GetStream()->ResetCounters();
  tagBoxSample s{};
  for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(stbl.GetSample(i, &s), MP4_OK);
  for (Box* box : boxes) {
    SCOPED_TRACE(box->GetBoxName());
    EXPECT_EQ(box->GetStream()->GetCounters().seeks, 0u);
    EXPECT_LE(box->GetStream()->GetCounters().bytes_read, box->GetSize());
  }
  // One size fewer than there are samples: the first is not read again after the counters were
  // reset.
  EXPECT_EQ(stbl.GetSampleSizes()->GetStream()->GetCounters().bytes_read, 4u * 2999);
  EXPECT_EQ(stbl.GetChunkOffsets()->GetStream()->GetCounters().bytes_read, 4u * t.chunks.size());
}

TEST(SampleTable, LookupFailsWithoutItsTables) {
  auto no_stsc = Load(Stbl([&](nqtest::BoxWriter& b) {
    b.FullBox("stts", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(20).U32(10); });
    b.FullBox("stsz", 0, 0, [](nqtest::BoxWriter& w) { w.U32(5).U32(20); });
    b.FullBox("stco", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(100); });
  }));
  tagBoxSample s{};
  // A marker that shows the failed lookup does not write the size.
  s.size = 1234;
  EXPECT_EQ((*no_stsc)->GetSample(0, &s), MP4_ERROR);
  EXPECT_EQ(s.size, 1234u);
}

// A sample's answer, success or failure, does not depend on the lookups
// before it: here the second "stsc" entry starts at chunk 0 (no such chunk),
// so its samples fail however they are reached, and those of chunk 1 succeed.
TEST(SampleTable, AnswersDoNotDependOnTheLookupsBefore) {
  // Samples 0 to kPerChunk - 1 fall in chunk 0 and the next kPerChunk in chunk 1. The first "stsc"
  // entry holds no chunk because the second starts before it, and the third places no samples.
  constexpr uint32_t kPerChunk = 131075;
  auto bytes = Stbl([](nqtest::BoxWriter& b) {
    b.FullBox("stts", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(2 * kPerChunk).U32(10); });
    b.FullBox("stsz", 0, 0, [](nqtest::BoxWriter& w) { w.U32(4).U32(2 * kPerChunk); });
    b.FullBox("stsc", 0, 0, [](nqtest::BoxWriter& w) {
      w.U32(3).U32(1).U32(1).U32(1).U32(0).U32(kPerChunk).U32(1).U32(5).U32(0).U32(1);
    });
    b.FullBox("stco", 0, 0, [](nqtest::BoxWriter& w) { w.U32(4).U32(100).U32(200).U32(300).U32(400); });
  });
  // Switches between failing and succeeding samples, and repeats 0 and kPerChunk + 1 after
  // different lookups, so a state left behind by either outcome would show.
  const uint32_t samples[] = {0, 1, kPerChunk, kPerChunk + 1, 0, kPerChunk + 2, 2, kPerChunk - 1, kPerChunk + 1};
  auto table = Load(bytes);
  for (uint32_t i : samples) {
    SCOPED_TRACE(i);
    // The yardstick: a table that has answered nothing before this sample.
    auto alone = Load(bytes);
    tagBoxSample got{}, want{};
    Mp4Status status = (*table)->GetSample(i, &got);
    ASSERT_EQ(status, (*alone)->GetSample(i, &want));
    EXPECT_EQ(status, i < kPerChunk ? MP4_ERROR : MP4_OK);
    if (status != MP4_OK) continue;
    ExpectSame(got, want, "sample " + std::to_string(i));
    EXPECT_EQ(got.chunkNumber, 1u);
    // Samples are 4 bytes each and chunk 1 starts at 100, so sample kPerChunk + 2 lies at 108.
    EXPECT_EQ(got.chunkOffset + got.offsetInChunk, 100u + 4u * (i - kPerChunk));
  }
}

TEST(SampleTable, CompactSizesFailAfterTheTimes) {
  auto table = Load(Stbl([](nqtest::BoxWriter& b) {
    b.FullBox("stts", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(4).U32(10); });
    b.FullBox("stsz", 0, 0, [](nqtest::BoxWriter& w) { w.U32(0).U32(4).U32(1).U32(2).U32(3).U32(4); });
    b.Empty("zzzz");
    // Sizes of 8 bits each: the four bytes of the last word are the sizes 1, 2, 3 and 4.
    b.FullBox("stz2", 0, 0, [](nqtest::BoxWriter& w) { w.U24(0).U8(8).U32(4).U32(0x01020304); });
    b.FullBox("stsc", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(1).U32(4).U32(1); });
    b.FullBox("stco", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(100); });
  }));
  ASSERT_EQ(table->ReadStatus(), MP4_OK);
  // The later "stz2" took the sizes field; the unknown box in between was skipped.
  ASSERT_NE((*table)->GetSampleSizes(), nullptr);
  EXPECT_EQ((*table)->GetSampleSizes()->GetType(), FourCC("stz2"));
  ASSERT_NE((*table)->GetChunkOffsets(), nullptr);
  tagBoxSample s{};
  EXPECT_EQ((*table)->GetSample(1, &s), MP4_ERROR);
  // The failed call has already filled in the time, one delta of 10 for sample 1. A caller cannot
  // take a record as untouched after an error.
  EXPECT_EQ(s.decodingTime, 10u);
  uint32_t count = 0;
  EXPECT_EQ((*table)->Get(PROP_SAMPLE_COUNT, &count), MP4_OK);
  EXPECT_EQ(count, 4u);
}

TEST(SampleTable, GetSetAndRequestBox) {
  Tables t = Realistic(40);
  auto with_stss = Load(Stbl([&](nqtest::BoxWriter& b) { WriteTables(b, t); }));
  // The first table's bytes are already built, so changing t here affects only the second one.
  t.has_stss = false;
  auto without_stss = Load(Stbl([&](nqtest::BoxWriter& b) { WriteTables(b, t); }));
  uint32_t value = 77;
  EXPECT_EQ((*with_stss)->Get(PROP_RANDOM_ACCESS_COUNT, &value), MP4_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ((*without_stss)->Get(PROP_RANDOM_ACCESS_COUNT, &value), MP4_OK);
  // Without "stss" every sample counts as a random access point.
  EXPECT_EQ(value, 40u);
  EXPECT_EQ((*with_stss)->Get(PROP_SAMPLE_COUNT, &value), MP4_OK);
  EXPECT_EQ(value, 40u);
  value = 77;
  EXPECT_EQ((*with_stss)->Get(PROP_TIMESCALE, &value), MP4_ERROR);
  // A property that fails still sets the value to 0, which the 77 put in before makes visible.
  EXPECT_EQ(value, 0u);
  value = 77;
  EXPECT_EQ((*with_stss)->Get(PROP_AVC_PROFILE, &value), MP4_OK);  // no "stsd": nothing answers
  EXPECT_EQ(value, 0u);
  EXPECT_EQ((*with_stss)->Set(PROP_TIMESCALE, 1000), 0u);
  EXPECT_EQ((*with_stss)->GetMediaTypeCode(), MEDIA_TYPE_VIDEO);
  Box* found = nullptr;
  EXPECT_EQ((*with_stss)->RequestBox(FourCC("stbl"), &found), 1u);
  EXPECT_EQ(found, &**with_stss);
  EXPECT_EQ((*with_stss)->RequestBox(FourCC("stss"), &found), 1u);
  EXPECT_EQ(found, (*with_stss)->GetSyncSamples());
  // found still points to the "stss" box from the call before, so the null below shows that a miss
  // clears it.
  EXPECT_EQ((*without_stss)->RequestBox(FourCC("stss"), &found), 0u);
  EXPECT_EQ(found, nullptr);
  (*with_stss)->Print();
  tagBoxSample s{};
  // Printing must leave the lookups working.
  ASSERT_EQ((*with_stss)->GetSample(5, &s), MP4_OK);
  ExpectSame(s, Reference(t)[5], "after Print");
}

TEST(SampleTable, CompositionOffsetSignByVersion) {
  for (uint8_t version : {0, 1}) {
    auto table = Load(Stbl([&](nqtest::BoxWriter& b) {
      b.FullBox("stts", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(3).U32(100); });
      b.FullBox("ctts", version, 0, [](nqtest::BoxWriter& w) { w.U32(2).U32(1).U32(0xFFFFFFFF).U32(2).U32(50); });
      b.FullBox("stsz", 0, 0, [](nqtest::BoxWriter& w) { w.U32(10).U32(3); });
      b.FullBox("stsc", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(1).U32(3).U32(1); });
      b.FullBox("stco", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(100); });
    }));
    tagBoxSample s{};
    ASSERT_EQ((*table)->GetSample(0, &s), MP4_OK);
    // Version 0 adds 0xFFFFFFFF as it stands; version 1 holds -1.
    EXPECT_EQ(s.compositionTime, version == 0 ? 0xFFFFFFFFull : UINT64_MAX) << int{version};
    ASSERT_EQ((*table)->GetSample(1, &s), MP4_OK);
    // Sample 1 decodes at 100 and its offset is 50. A positive offset gives the same time in both
    // versions.
    EXPECT_EQ(s.compositionTime, 150u);
  }
}

// Sample i has the time i * delta, as there is no "ctts", and sits alone in chunk i + 1. has_stss
// is separate from sync because an empty "stss" (no random access point) and a missing one (every
// sample is one) behave differently.
std::unique_ptr<Table> TimedTable(uint32_t n, uint32_t delta, const std::vector<uint32_t>& sync, bool has_stss) {
  return Load(Stbl([&](nqtest::BoxWriter& b) {
    b.FullBox("stts", 0, 0, [&](nqtest::BoxWriter& w) { w.U32(1).U32(n).U32(delta); });
    b.FullBox("stsz", 0, 0, [&](nqtest::BoxWriter& w) { w.U32(10).U32(n); });
    b.FullBox("stsc", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(1).U32(1).U32(1); });
    b.FullBox("stco", 0, 0, [&](nqtest::BoxWriter& w) {
      w.U32(n);
      for (uint32_t i = 0; i < n; ++i) w.U32(1000 + 10 * i);
    });
    if (has_stss) {
      b.FullBox("stss", 0, 0, [&](nqtest::BoxWriter& w) {
        w.U32(static_cast<uint32_t>(sync.size()));
        for (uint32_t s : sync) w.U32(s);
      });
    }
  }));
}

TEST(SampleTable, SeekByCompositionTime) {
  struct Case {
    uint32_t n;
    bool has_stss;
    std::vector<uint32_t> sync;
    uint64_t time;
    // The expected random_access is a position in the sync list, counted from 0, or the sample
    // itself without "stss". With sync samples at 30 and 60, time 44000 is nearer to 30 and 46000
    // nearer to 60. Ties go to the earlier one: 45000 gives 30, and 1500 gives sample 1.
    uint32_t sample, random_access;
  } cases[] = {
      {4, false, {}, 1400, 1, 1},     {4, false, {}, 1500, 1, 1},      {4, false, {}, 1600, 2, 2},
      {4, false, {}, 5000, 3, 3},     {4, false, {}, 0, 0, 0},         {1, false, {}, 99999, 0, 0},
      {100, true, {1, 31, 61}, 44000, 30, 1}, {100, true, {1, 31, 61}, 46000, 60, 2},
      {100, true, {1, 31, 61}, 45000, 30, 1}, {100, true, {1, 31, 61}, 99000000, 60, 2},
      {100, true, {11}, 0, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " stss=" << c.has_stss << " time=" << c.time);
    auto table = TimedTable(c.n, 1000, c.sync, c.has_stss);
    uint32_t sample = 77, random_access = 77;
    ASSERT_EQ((*table)->GetSampleIndexWithCTS(c.time, &sample, &random_access), MP4_OK);
    EXPECT_EQ(sample, c.sample);
    EXPECT_EQ(random_access, c.random_access);
  }
  auto empty_stss = TimedTable(10, 1000, {}, true);
  uint32_t sample = 0, random_access = 0;
  // An "stss" with no entries leaves nothing to seek to, so both searches fail rather than fall
  // back to any sample.
  EXPECT_EQ((*empty_stss)->GetSampleIndexWithCTS(0, &sample, &random_access), MP4_ERROR);
  EXPECT_EQ((*empty_stss)->GetRandomAccessIndexWithSampleIndex(3, &random_access), MP4_ERROR);
  auto no_stts = Load(Stbl([](nqtest::BoxWriter& b) { b.FullBox("stsz", 0, 0, [](nqtest::BoxWriter& w) { w.U32(1).U32(3); }); }));
  // Values other than 0, so the zeros expected below must have been written by the call.
  sample = random_access = 5;
  EXPECT_EQ((*no_stts)->GetSampleIndexWithCTS(100, &sample, &random_access), MP4_OK);
  EXPECT_EQ(sample, 0u);
  EXPECT_EQ(random_access, 0u);
}

TEST(SampleTable, NearestRandomAccessPointBySample) {
  struct Case {
    std::vector<uint32_t> sync;
    bool has_stss;
    // Distances are counted in samples: 35 is 5 from sample 30 and 25 from sample 60, so the
    // answer is position 1. Sample 45 is a tie and goes to the earlier point. With one sync
    // sample, position 0 is the answer from either side of it.
    uint32_t sample, random_access;
  } cases[] = {
      {{1, 31, 61}, true, 35, 1}, {{1, 31, 61}, true, 50, 2}, {{1, 31, 61}, true, 45, 1},
      {{1, 101}, true, 95, 1},    {{41}, true, 3, 0},         {{41}, true, 99, 0},
      {{}, false, 57, 57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sample " << c.sample);
    auto table = TimedTable(200, 1000, c.sync, c.has_stss);
    uint32_t random_access = 77;
    ASSERT_EQ((*table)->GetRandomAccessIndexWithSampleIndex(c.sample, &random_access), MP4_OK);
    EXPECT_EQ(random_access, c.random_access);
  }
}

}  // namespace
