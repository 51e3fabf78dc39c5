// Sample-to-chunk ("stsc") and chunk offsets ("stco", "co64"): answers in any
// lookup order equal a plain chunk-by-chunk layout, the caches keep their cost
// promises, and malformed tables fail instead of answering from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "sample/chunk_offset_box.h"
#include "sample/sample_to_chunk_box.h"
#include "table_fixture.h"

namespace {

struct StscEntry {
  uint32_t first_chunk, samples_per_chunk, description;
};

std::vector<uint8_t> StscBox(const std::vector<StscEntry>& entries) {
  nqtest::BoxWriter w;
  w.FullBox("stsc", 0, 0, [&](nqtest::BoxWriter& b) {
    b.U32(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) b.U32(e.first_chunk).U32(e.samples_per_chunk).U32(e.description);
  });
  return w.Take();
}

struct Placement {
  uint32_t chunk, position, description;
};

// Walks chunk by chunk: a chunk belongs to the last entry whose first chunk
// is not after it, and holds that entry's samples_per_chunk samples.
std::vector<Placement> ReferenceLayout(const std::vector<StscEntry>& entries, uint32_t samples) {
  std::vector<Placement> out;
  if (entries.empty()) return out;
  bool sorted = std::is_sorted(entries.begin(), entries.end(),
                               [](const StscEntry& a, const StscEntry& b) { return a.first_chunk < b.first_chunk; });
  size_t next = 0;  // sorted tables: the entries not after the chunk are a prefix
  for (uint32_t chunk = entries.front().first_chunk; out.size() < samples && chunk < 4000000; ++chunk) {
    const StscEntry* holder = nullptr;
    if (sorted) {
      while (next < entries.size() && entries[next].first_chunk <= chunk) ++next;
      if (next != 0) holder = &entries[next - 1];
    } else {
      for (const auto& e : entries)
        if (e.first_chunk <= chunk) holder = &e;
    }
    if (holder == nullptr) continue;
    for (uint32_t p = 0; p < holder->samples_per_chunk && out.size() < samples; ++p)
      out.push_back({chunk, p, holder->description});
  }
  return out;
}

struct StscCase {
  const char* name;
  std::vector<StscEntry> entries;
  uint32_t samples;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> known;  // sample, chunk, position
};

// The reference first agrees with the placements the case states by hand;
// then every lookup order of the box gives the reference's answers.
void ExpectEveryOrderMatches(const StscCase& c, const std::vector<Placement>& ref) {
  ASSERT_EQ(ref.size(), c.samples);
  for (auto [sample, chunk, position] : c.known) {
    EXPECT_EQ(ref[sample].chunk, chunk) << sample;
    EXPECT_EQ(ref[sample].position, position) << sample;
  }
  for (tables::Order order : tables::kOrders) {
    nqtest::OneBox<SampleToChunkBox> box(StscBox(c.entries), tables::kFillerAfter);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    for (uint32_t i : tables::Indices(c.samples, order)) {
      uint32_t position = 99, chunk = 99, description = 99;
      ASSERT_EQ(box->GetChunkIndex(i, &position, &chunk), MP4_OK) << tables::OrderName(order) << " " << i;
      ASSERT_EQ(box->GetSampleDescriptionIndex(chunk, &description), MP4_OK);
      EXPECT_EQ(chunk, ref[i].chunk) << tables::OrderName(order) << " sample " << i;
      EXPECT_EQ(position, ref[i].position) << tables::OrderName(order) << " sample " << i;
      EXPECT_EQ(description, ref[i].description) << tables::OrderName(order) << " sample " << i;
    }
  }
}

std::vector<StscEntry> ManyEntries(uint32_t count = 60) {
  std::vector<StscEntry> e;
  uint32_t chunk = 1;
  for (uint32_t j = 0; j < count; ++j) {
    e.push_back({chunk, 1 + (j * 7) % 6, 1 + j % 2});
    chunk += 1 + (j * 5) % 4;
  }
  return e;
}

const StscCase kStscCases[] = {
    {"single_entry", {{1, 10, 1}}, 40, {{0, 1, 0}, {9, 1, 9}, {10, 2, 0}, {25, 3, 5}}},
    {"two_entries", {{1, 3, 1}, {3, 2, 2}}, 12, {{5, 2, 2}, {6, 3, 0}, {9, 4, 1}}},
    {"equal_first_chunks", {{1, 4, 1}, {1, 2, 1}, {2, 5, 1}}, 10, {{0, 1, 0}, {1, 1, 1}, {2, 2, 0}, {6, 2, 4}, {7, 3, 0}}},
    {"chunks_without_samples", {{1, 0, 1}, {3, 2, 1}, {5, 0, 1}, {6, 3, 2}}, 12, {{0, 3, 0}, {3, 4, 1}, {4, 6, 0}}},
    {"first_chunk_after_one", {{4, 2, 1}}, 6, {{0, 4, 0}, {5, 6, 1}}},
    {"many_entries", ManyEntries(), 400, {}},
    {"thousands_of_entries", ManyEntries(4000), 30000, {}},
    // Enough entries for the finer checkpoints inside the interval last searched.
    {"fine_checkpoints", ManyEntries(70000), 400000, {}},
};

class StscTest : public testing::TestWithParam<StscCase> {};

TEST_P(StscTest, EveryOrderMatchesTheChunkLayout) {
  const StscCase& c = GetParam();
  ExpectEveryOrderMatches(c, ReferenceLayout(c.entries, c.samples));
}

INSTANTIATE_TEST_SUITE_P(Entries, StscTest, testing::ValuesIn(kStscCases),
                         [](const testing::TestParamInfo<StscCase>& info) { return std::string(info.param.name); });

// Entry by entry: an entry's run is the chunks from its first chunk up to the
// next entry's, none when the next entry starts at or before it; the last
// entry's run has no end.
std::vector<Placement> ReferenceRuns(const std::vector<StscEntry>& entries, uint32_t samples) {
  std::vector<Placement> out;
  for (size_t e = 0; e < entries.size() && out.size() < samples; ++e) {
    const StscEntry& entry = entries[e];
    uint64_t end = e + 1 < entries.size() ? entries[e + 1].first_chunk : UINT64_MAX;
    if (entry.samples_per_chunk == 0) continue;
    for (uint64_t chunk = entry.first_chunk; chunk < end && out.size() < samples; ++chunk)
      for (uint32_t p = 0; p < entry.samples_per_chunk && out.size() < samples; ++p)
        out.push_back({static_cast<uint32_t>(chunk), p, entry.description});
  }
  return out;
}

// Thousands of entries (lookups out of order start from checkpoints), every
// seventh starting some chunks before the one ahead of it.
std::vector<StscEntry> EntriesGoingBack(uint32_t count) {
  std::vector<StscEntry> e;
  uint32_t chunk = 20;
  for (uint32_t j = 0; j < count; ++j) {
    e.push_back({chunk, j % 3, 1 + j % 4});
    chunk = j % 7 == 6 ? chunk - 1 - j % 5 : chunk + 1 + j % 3;
  }
  return e;
}

// A first_chunk smaller than the one before: the entry before it holds no
// chunk, in order as by a jump.
TEST(SampleToChunk, FirstChunkGoingBackMakesAnEmptyRunInEveryOrder) {
  const StscCase cases[] = {
      {"later_entry_goes_back", {{1, 2, 1}, {5, 3, 2}, {3, 1, 3}, {6, 2, 4}}, 14, {{7, 4, 1}, {8, 3, 0}, {11, 6, 0}}},
      {"second_entry_goes_back", {{5, 2, 1}, {3, 1, 2}, {8, 2, 3}}, 9, {{0, 3, 0}, {4, 7, 0}, {5, 8, 0}}},
      {"goes_back_twice", {{2, 1, 1}, {9, 4, 2}, {4, 2, 3}, {1, 3, 4}, {7, 1, 5}}, 40, {{0, 2, 0}, {1, 3, 0}, {2, 4, 0}}},
      {"thousands_going_back", EntriesGoingBack(3000), 4000, {}},
  };
  for (const StscCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEveryOrderMatches(c, ReferenceRuns(c.entries, c.samples));
  }
}

// The answer for sample 2^32 - 1 must not make sample 0 look next.
TEST(SampleToChunk, LookupOfTheLastSampleNumberLeavesSampleZeroIntact) {
  nqtest::OneBox<SampleToChunkBox> box(StscBox({{1, 2, 1}}), tables::kFillerAfter);
  uint32_t position = 0, chunk = 0;
  ASSERT_EQ(box->GetChunkIndex(UINT32_MAX, &position, &chunk), MP4_OK);
  EXPECT_EQ(chunk, 1u + UINT32_MAX / 2);
  EXPECT_EQ(position, 1u);
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(box->GetChunkIndex(i, &position, &chunk), MP4_OK);
    EXPECT_EQ(chunk, 1 + i / 2) << i;
    EXPECT_EQ(position, i % 2) << i;
  }
}

TEST(SampleToChunk, SequentialPassReadsEachEntryOnceAndJumpSeeksOnce) {
  std::vector<StscEntry> entries = ManyEntries();
  nqtest::OneBox<SampleToChunkBox> box(StscBox(entries), tables::kFillerAfter);
  ASSERT_EQ(box.ReadStatus(), MP4_OK);
  uint32_t position = 0, chunk = 0;
  // Enough samples to reach the last entry's run.
  std::vector<Placement> ref = ReferenceLayout(entries, 2000);
  ASSERT_GT(ref.back().chunk, entries.back().first_chunk);
  for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(box->GetChunkIndex(i, &position, &chunk), MP4_OK);
  EXPECT_EQ(chunk, ref.back().chunk);
  EXPECT_EQ(box.Counters().seeks, 0u);
  // Read took the first chunk of entry 0; the pass read the rest, once.
  EXPECT_EQ(box.Counters().bytes_read, 12u * entries.size() - 4u);
  ASSERT_EQ(box->GetChunkIndex(3, &position, &chunk), MP4_OK);
  EXPECT_EQ(box.Counters().seeks, 1u);
  EXPECT_EQ(chunk, ref[3].chunk);
}

TEST(SampleToChunk, DescriptionOnlyForTheCurrentChunk) {
  nqtest::OneBox<SampleToChunkBox> box(StscBox({{1, 3, 1}, {3, 2, 2}}), tables::kFillerAfter);
  uint32_t position = 0, chunk = 0, description = 0;
  ASSERT_EQ(box->GetChunkIndex(6, &position, &chunk), MP4_OK);
  EXPECT_EQ(chunk, 3u);
  ASSERT_EQ(box->GetSampleDescriptionIndex(3, &description), MP4_OK);
  EXPECT_EQ(description, 2u);
  EXPECT_EQ(box->GetSampleDescriptionIndex(5, &description), MP4_ERROR);
}

// Tables that place no sample must fail, not divide by zero or wrap the
// count of samples left in a chunk.
TEST(SampleToChunk, TablesWithoutSamplesFail) {
  struct Case {
    const char* name;
    std::vector<StscEntry> entries;
  } cases[] = {
      {"no_entries", {}},
      {"only_entry_has_no_samples", {{1, 0, 1}}},
      {"last_entry_has_no_samples", {{1, 2, 1}, {2, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (tables::Order order : {tables::Order::kForward, tables::Order::kReverse}) {
      nqtest::OneBox<SampleToChunkBox> box(StscBox(c.entries), tables::kFillerAfter);
      ASSERT_EQ(box.ReadStatus(), MP4_OK);
      uint32_t position = 0, chunk = 0;
      for (uint32_t i : tables::Indices(6, order)) {
        Mp4Status status = box->GetChunkIndex(i, &position, &chunk);
        if (c.entries.size() == 2 && i < 2) {
          EXPECT_EQ(status, MP4_OK) << i;
          EXPECT_EQ(chunk, 1u);
        } else {
          EXPECT_EQ(status, MP4_ERROR) << tables::OrderName(order) << " sample " << i;
        }
      }
    }
  }
}

std::vector<uint8_t> OffsetBox(const char* type, const std::vector<uint64_t>& offsets, uint32_t count) {
  nqtest::BoxWriter w;
  w.FullBox(type, 0, 0, [&](nqtest::BoxWriter& b) {
    b.U32(count);
    for (uint64_t o : offsets) {
      if (std::string(type) == "co64") {
        b.U64(o);
      } else {
        b.U32(static_cast<uint32_t>(o));
      }
    }
  });
  return w.Take();
}

template <class T>
void CheckOffsets(const char* type, const std::vector<uint64_t>& offsets) {
  for (tables::Order order : tables::kOrders) {
    nqtest::OneBox<T> box(OffsetBox(type, offsets, static_cast<uint32_t>(offsets.size())), tables::kFillerAfter);
    ASSERT_EQ(box.ReadStatus(), MP4_OK);
    for (uint32_t i : tables::Indices(static_cast<uint32_t>(offsets.size()), order)) {
      uint64_t offset = 1;
      ASSERT_EQ(box->GetChunkOffset(i + 1, &offset), MP4_OK);
      EXPECT_EQ(offset, offsets[i]) << type << " " << tables::OrderName(order) << " chunk " << i + 1;
    }
  }
}

TEST(ChunkOffsets, EveryOrderGivesTheStoredOffsets) {
  std::vector<uint64_t> small, large;
  for (uint64_t c = 0; c < 300; ++c) {
    small.push_back(c == 7 ? 0xFFFFFFFFull : 1000 + c * 4099);
    large.push_back(c * 0x100000007ull + 5);  // above 4 GiB from chunk 1 on
  }
  CheckOffsets<ChunkOffsetBox>("stco", small);
  CheckOffsets<ChunkLargeOffsetBox>("co64", large);
}

TEST(ChunkOffsets, CacheCostsAndNames) {
  nqtest::OneBox<ChunkOffsetBox> stco(OffsetBox("stco", {10, 20, 30, 40, 50, 60, 70, 80}, 8), tables::kFillerAfter);
  nqtest::OneBox<ChunkLargeOffsetBox> co64(OffsetBox("co64", {1ull << 33, 2}, 2), tables::kFillerAfter);
  EXPECT_STREQ(stco->GetBoxName(), "mp4ChunkOffsetBox");
  EXPECT_STREQ(co64->GetBoxName(), "ChunkLargeOffsetBox");
  uint64_t offset = 0;
  for (uint32_t c = 1; c <= 3; ++c) ASSERT_EQ(stco->GetChunkOffset(c, &offset), MP4_OK);
  EXPECT_EQ(stco.Counters().seeks, 0u);
  EXPECT_EQ(stco.Counters().bytes_read, 12u);
  ASSERT_EQ(stco->GetChunkOffset(7, &offset), MP4_OK);
  EXPECT_EQ(offset, 70u);
  ASSERT_EQ(stco->GetChunkOffset(2, &offset), MP4_OK);
  EXPECT_EQ(offset, 20u);
  EXPECT_EQ(stco.Counters().seeks, 2u);
  uint64_t bytes = stco.Counters().bytes_read;
  ASSERT_EQ(stco->GetChunkOffset(2, &offset), MP4_OK);
  EXPECT_EQ(stco.Counters().bytes_read, bytes);
  ASSERT_EQ(co64->GetChunkOffset(1, &offset), MP4_OK);
  EXPECT_EQ(offset, 1ull << 33);
}

// Chunk 0 and chunks beyond the table (or beyond what the box holds) would
// read the table's header or the next box: they fail.
TEST(ChunkOffsets, ChunksOutsideTheTableFail) {
  nqtest::OneBox<ChunkOffsetBox> stco(OffsetBox("stco", {10, 20, 30}, 3), tables::kFillerAfter);
  nqtest::OneBox<ChunkOffsetBox> overclaimed(OffsetBox("stco", {10, 20}, 1000), tables::kFillerAfter);
  nqtest::OneBox<ChunkLargeOffsetBox> co64(OffsetBox("co64", {10, 20}, 2), tables::kFillerAfter);
  uint64_t offset = 77;
  EXPECT_EQ(stco->GetChunkOffset(0, &offset), MP4_ERROR);
  EXPECT_EQ(stco->GetChunkOffset(4, &offset), MP4_ERROR);
  EXPECT_EQ(overclaimed->GetChunkOffset(3, &offset), MP4_ERROR);
  EXPECT_EQ(co64->GetChunkOffset(0, &offset), MP4_ERROR);
  EXPECT_EQ(co64->GetChunkOffset(3, &offset), MP4_ERROR);
  EXPECT_EQ(offset, 77u);
  // The failures leave the cache usable.
  ASSERT_EQ(stco->GetChunkOffset(1, &offset), MP4_OK);
  EXPECT_EQ(offset, 10u);
  ASSERT_EQ(overclaimed->GetChunkOffset(2, &offset), MP4_OK);
  EXPECT_EQ(offset, 20u);
}

}  // namespace
