// A track's samples from several sources in sequence: the "moov" tables
// first, then the movie fragments (and, later, segments fed one by one).
// Sample and random access numbers run on from one part to the next.
#ifndef NQMP4CORE_TRACK_JOINED_INDEX_H
#define NQMP4CORE_TRACK_JOINED_INDEX_H

#include "track/sample_index.h"

namespace nq {

// Only the last part grows on demand: an earlier part is counted whole
// before a question reaches past it. Reading in order therefore walks the
// last part's source one step at a time, and nothing walks all of it unless
// the question needs that (a count, a total).
class JoinedIndex final : public SampleIndex {
 public:
  static constexpr uint32_t kMaxParts = 4;

  // The parts are not owned. False when kMaxParts are joined already.
  bool Append(SampleIndex* part);
  uint32_t PartCount() const { return part_count_; }

  uint32_t Reach(uint32_t want) override;
  uint32_t Known() const override;
  [[nodiscard]] Mp4Status Record(uint32_t i, tagBoxSample* sample) override;
  [[nodiscard]] Mp4Status Timing(uint32_t i, uint32_t* duration, bool* sync) override;
  [[nodiscard]] Mp4Status SyncCount(uint32_t* count) override;
  [[nodiscard]] Mp4Status SyncSample(uint32_t ordinal, uint32_t* index) override;
  [[nodiscard]] Mp4Status NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) override;
  // The nearer of the parts' answers, the earlier part's on a tie. A part
  // without samples or random access points gives none; the first part's
  // failure is the answer, a later part's leaves that part out.
  [[nodiscard]] Mp4Status NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal,
                                            uint64_t* cts) override;
  [[nodiscard]] Mp4Status SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) override;
  [[nodiscard]] Mp4Status SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) override;
  bool AllSync() override;
  [[nodiscard]] Mp4Status FindByDecodingTime(uint64_t time, uint32_t* index) override;
  [[nodiscard]] Mp4Status EndTime(uint64_t* time) override;
  [[nodiscard]] Mp4Status TotalSize(uint64_t* total) override;

 private:
  // The part that holds sample `i`, and its number there; the first samples
  // of each part before it are counted whole.
  uint32_t Locate(uint32_t i, uint32_t* local, uint32_t* first);
  // The part that holds random access point `ordinal`, likewise.
  [[nodiscard]] Mp4Status LocateSync(uint32_t ordinal, uint32_t* part, uint32_t* local, uint32_t* first_sample,
                                     uint32_t* first_sync);
  // Samples and random access points of the parts before `part`.
  uint32_t SamplesBefore(uint32_t part);
  [[nodiscard]] Mp4Status SyncsBefore(uint32_t part, uint32_t* count);

  SampleIndex* parts_[kMaxParts] = {};
  uint32_t part_count_ = 0;
};

}  // namespace nq

#endif
