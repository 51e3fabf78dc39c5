// The sample index over a "moov" track's sample tables ("stbl"), answered
// through the tables' own cached lookups.
#ifndef NQMP4CORE_TRACK_TABLE_INDEX_H
#define NQMP4CORE_TRACK_TABLE_INDEX_H

#include "track/sample_index.h"

class SampleTableBox;

namespace nq {

class TableIndex final : public SampleIndex {
 public:
  // `table` may be nullptr (a track without one: no lookup succeeds);
  // `count` and `sync_count` are the track's sample and random access
  // counts as its boxes state them.
  TableIndex(SampleTableBox* table, uint32_t count, uint32_t sync_count);
  ~TableIndex() override;
  TableIndex(const TableIndex&) = delete;
  TableIndex& operator=(const TableIndex&) = delete;

  uint32_t Reach(uint32_t) override { return count_; }
  uint32_t Known() const override { return count_; }
  uint32_t SyncKnown() const { return sync_count_; }
  SampleTableBox* Table() const { return table_; }

  [[nodiscard]] Mp4Status Record(uint32_t i, tagBoxSample* sample) override;
  [[nodiscard]] Mp4Status Timing(uint32_t i, uint32_t* duration, bool* sync) override;
  [[nodiscard]] Mp4Status SyncCount(uint32_t* count) override;
  [[nodiscard]] Mp4Status SyncSample(uint32_t ordinal, uint32_t* index) override;
  [[nodiscard]] Mp4Status NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) override;
  [[nodiscard]] Mp4Status NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal,
                                            uint64_t* cts) override;
  [[nodiscard]] Mp4Status SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) override;
  [[nodiscard]] Mp4Status SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) override;
  bool AllSync() override;
  [[nodiscard]] Mp4Status FindByDecodingTime(uint64_t time, uint32_t* index) override;
  [[nodiscard]] Mp4Status EndTime(uint64_t* time) override;
  [[nodiscard]] Mp4Status TotalSize(uint64_t* total) override;
  // The sum of the sizes of a constant-size table without looking at any
  // sample; false when the sizes vary (or there is no size table).
  bool ConstantTotal(uint64_t* total) const;

 private:
  // Whether a sample is a sync sample is answered from "stss" in the file
  // through a sparse copy: every stride-th entry, at most kSyncSlots values
  // (64 KiB whatever the table's length), made in one pass at the first
  // question; the pass also finds how many entries the box holds and
  // whether they rise. A table of at most kSyncSlots entries is held whole,
  // sorted when it is out of order (a sample is a sync sample when the table
  // lists it, wherever). A longer one out of order is searched as it stands:
  // the answers may miss a misplaced entry but never depend on the questions
  // asked before. MP4_ERROR when memory runs out.
  [[nodiscard]] Mp4Status LoadSyncSet();
  // Entry k of the table (k below sync_held_), from memory when held whole.
  [[nodiscard]] Mp4Status SyncEntry(uint32_t k, uint32_t* value);
  // The first entry not below (above, when `above`) `x`, as a place from 0
  // to sync_held_, reading at most one block of the table.
  [[nodiscard]] Mp4Status SyncBound(uint32_t x, bool above, uint32_t* place);

  static constexpr uint32_t kSyncSlots = 16384;

  SampleTableBox* table_;
  uint32_t count_;
  uint32_t sync_count_;
  uint32_t* sync_set_ = nullptr;  // NQMalloc, sync_slots_ entries of every sync_stride_-th
  uint32_t sync_slots_ = 0;
  uint32_t sync_stride_ = 1;
  uint32_t sync_held_ = 0;         // entries the box holds (and the data)
  uint32_t sync_largest_ = 0;      // the largest entry
  bool sync_whole_ = false;        // sync_set_ is every entry, in order
  bool sync_rising_ = true;        // the entries never fall
  bool sync_set_read_ = false;
  bool sync_set_failed_ = false;
  bool sync_set_short_ = false;    // "stss" holds fewer entries than it counts
};

}  // namespace nq

#endif
