// The sample index over one track's movie fragment samples: the runs of
// fragment/TrackFragments, whose index grows as questions need it.
#ifndef NQMP4CORE_TRACK_FRAGMENT_SAMPLES_H
#define NQMP4CORE_TRACK_FRAGMENT_SAMPLES_H

#include "track/sample_index.h"

class NQfileStream;
class TrackFragments;

namespace nq {

class FragmentSamples final : public SampleIndex {
 public:
  // Neither is owned; both outlive the index.
  FragmentSamples(TrackFragments* fragments, NQfileStream* stream) : fragments_(fragments), stream_(stream) {}

  uint32_t Reach(uint32_t want) override;
  uint32_t Known() const override;
  [[nodiscard]] Mp4Status Record(uint32_t i, tagBoxSample* sample) override;
  // A sample's duration is its entry's, except for the last of a run: the
  // distance to the next sample (walking on one fragment when that is not
  // known yet) or to the end of the fragments.
  [[nodiscard]] Mp4Status Timing(uint32_t i, uint32_t* duration, bool* sync) override;
  [[nodiscard]] Mp4Status SyncCount(uint32_t* count) override;
  [[nodiscard]] Mp4Status SyncSample(uint32_t ordinal, uint32_t* index) override;
  [[nodiscard]] Mp4Status NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) override;
  [[nodiscard]] Mp4Status NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal,
                                            uint64_t* cts) override;
  // By the samples' own flags, scanning in order: backwards in growing
  // blocks, forwards as far as the next sync sample.
  [[nodiscard]] Mp4Status SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) override;
  [[nodiscard]] Mp4Status SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) override;
  bool AllSync() override;
  // Walks only until a fragment that begins after the time is known, then
  // searches the runs by their decoding times.
  [[nodiscard]] Mp4Status FindByDecodingTime(uint64_t time, uint32_t* index) override;
  [[nodiscard]] Mp4Status EndTime(uint64_t* time) override;
  [[nodiscard]] Mp4Status TotalSize(uint64_t* total) override;

 private:
  [[nodiscard]] Mp4Status DecodingTime(uint32_t i, uint64_t* dts);
  [[nodiscard]] Mp4Status IsSync(uint32_t i, bool* sync);

  TrackFragments* fragments_;
  NQfileStream* stream_;
};

}  // namespace nq

#endif
