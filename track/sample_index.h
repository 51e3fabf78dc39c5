// One view of a track's samples, whatever holds them: the sample tables of
// the "moov", the runs of movie fragments, or the two in sequence. The
// reader, the sample facts and the seeks ask this interface alone.
#ifndef NQMP4CORE_TRACK_SAMPLE_INDEX_H
#define NQMP4CORE_TRACK_SAMPLE_INDEX_H

#include <cstdint>

#include "api/nqmp4core_types.h"

struct tagBoxSample;

namespace nq {

// Indexes are numbered from 0; so are the random access points (their
// "ordinals", in the order the source lists them).
class SampleIndex {
 public:
  virtual ~SampleIndex() = default;

  // The samples known after making sure of `want` of them when the source
  // holds that many: a source that grows on demand (fragments) walks only as
  // far as that needs; UINT32_MAX asks for all of them.
  virtual uint32_t Reach(uint32_t want) = 0;
  // The samples known now, without walking on.
  virtual uint32_t Known() const = 0;

  // The reader's record of sample `i`: size, position, times, description.
  [[nodiscard]] virtual Mp4Status Record(uint32_t i, tagBoxSample* sample) = 0;
  // Decoding duration and sync flag of sample `i`: cheapest right after
  // Record(i). The answer never depends on the questions asked before.
  [[nodiscard]] virtual Mp4Status Timing(uint32_t i, uint32_t* duration, bool* sync) = 0;

  // Random access points: their number (walks a growing source to its end),
  // the sample of one, the one nearest a sample by number (the earlier on a
  // tie) and the one whose composition time is nearest `time` (the earlier
  // on a tie), with that time.
  [[nodiscard]] virtual Mp4Status SyncCount(uint32_t* count) = 0;
  [[nodiscard]] virtual Mp4Status SyncSample(uint32_t ordinal, uint32_t* index) = 0;
  [[nodiscard]] virtual Mp4Status NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) = 0;
  [[nodiscard]] virtual Mp4Status NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal,
                                                    uint64_t* cts) = 0;
  // The last sync sample at or before sample `index` and the first at or
  // after it, by sample number; *found false when there is none. A growing
  // source walks on only as far as the answer needs.
  [[nodiscard]] virtual Mp4Status SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) = 0;
  [[nodiscard]] virtual Mp4Status SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) = 0;
  // True when every sample is a random access point.
  virtual bool AllSync() = 0;

  // The last sample whose decoding time is at or before `time` (0 when the
  // first is later already): a binary search, walking a growing source only
  // as far as the time needs. MP4_NO_MORE_SAMPLES without samples.
  [[nodiscard]] virtual Mp4Status FindByDecodingTime(uint64_t time, uint32_t* index) = 0;
  // The decoding time just after the last sample (walks a growing source).
  [[nodiscard]] virtual Mp4Status EndTime(uint64_t* time) = 0;
  // Bytes of all samples, summed in 64 bits.
  [[nodiscard]] virtual Mp4Status TotalSize(uint64_t* total) = 0;
};

}  // namespace nq

#endif
