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
  // The sample numbers of "stss" in increasing order, read once at the first
  // question of whether a sample is one: a table out of order then answers
  // as one in order would (a sample is a sync sample when "stss" lists it,
  // wherever). MP4_ERROR when memory runs out.
  [[nodiscard]] Mp4Status LoadSyncSet();

  SampleTableBox* table_;
  uint32_t count_;
  uint32_t sync_count_;
  uint32_t* sync_set_ = nullptr;  // NQMalloc, sync_held_ entries
  uint32_t sync_held_ = 0;
  bool sync_set_read_ = false;
  bool sync_set_short_ = false;  // "stss" holds fewer entries than it counts
};

}  // namespace nq

#endif
