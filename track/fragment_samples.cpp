/*
 * Answers sample index questions for one track from the runs of its movie fragments. The methods
 * pass the borrowed stream on to the shared TrackFragments, whose known part grows as questions
 * reach further, so one question can leave more samples known for the next. Timing takes the
 * following sample's time from DecodingTime, the two sync scans test single samples through
 * IsSync, and AllSync compares SyncCount with the full count. The object itself keeps no state
 * beyond its two pointers.
 */
#include "track/fragment_samples.h"

#include "fragment/track_fragments.h"
#include "sample/sample_table_box.h"

namespace nq {

// UINT32_MAX stands for every sample and takes the full count; a smaller want goes to SamplesUpTo.
uint32_t FragmentSamples::Reach(uint32_t want) {
  return want == UINT32_MAX ? fragments_->SampleCount() : fragments_->SamplesUpTo(want);
}

uint32_t FragmentSamples::Known() const { return fragments_->KnownSampleCount(); }

Mp4Status FragmentSamples::Record(uint32_t i, tagBoxSample* sample) {
  return fragments_->GetSample(stream_, i, sample);
}

Mp4Status FragmentSamples::DecodingTime(uint32_t i, uint64_t* dts) {
  tagBoxSample s{};
  NQ_RETURN_IF_FAILED(fragments_->GetSample(stream_, i, &s));
  *dts = s.decodingTime;
  return MP4_OK;
}

Mp4Status FragmentSamples::IsSync(uint32_t i, bool* sync) {
  uint64_t dts = 0;
  uint32_t duration = 0;
  bool run_end = false;
  return fragments_->GetEntryTiming(stream_, i, &dts, &duration, sync, &run_end);
}

Mp4Status FragmentSamples::Timing(uint32_t i, uint32_t* duration, bool* sync) {
  uint64_t dts = 0;
  bool run_end = false;
  NQ_RETURN_IF_FAILED(fragments_->GetEntryTiming(stream_, i, &dts, duration, sync, &run_end));
  if (!run_end) return MP4_OK;
  // Whether a sample follows must not depend on how far earlier questions
  // walked: make sure of the next one first.
  uint64_t next = 0;
  // With i = 5 this asks for 7 samples, and a result above 6 means sample 6 exists. The bound on i
  // keeps i + 2 from wrapping.
  if (i < UINT32_MAX - 1 && fragments_->SamplesUpTo(i + 2) > i + 1) {
    NQ_RETURN_IF_FAILED(DecodingTime(i + 1, &next));
  } else {
    NQ_RETURN_IF_FAILED(fragments_->EndTime(stream_, &next));
  }
  // A next run whose decoding time goes back (taken as given) leaves the
  // entry's own duration, as when that run was known before the question.
  if (next >= dts) *duration = static_cast<uint32_t>(next - dts);
  return MP4_OK;
}

Mp4Status FragmentSamples::SyncCount(uint32_t* count) { return fragments_->SyncCount(stream_, count); }

Mp4Status FragmentSamples::SyncSample(uint32_t ordinal, uint32_t* index) {
  return fragments_->RandomAccessPoint(stream_, ordinal, index);
}

Mp4Status FragmentSamples::NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) {
  return fragments_->NearestRandomAccessIndex(stream_, index, ordinal);
}

Mp4Status FragmentSamples::NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal, uint64_t* cts) {
  uint64_t found = 0;
  NQ_RETURN_IF_FAILED(fragments_->NearestRandomAccessByTime(stream_, time, index, ordinal, &found));
  if (cts != nullptr) *cts = found;
  return MP4_OK;
}

// Blocks run backwards from the index and double in size. For index 99 they are [68, 100), [4, 68)
// and [0, 4).
Mp4Status FragmentSamples::SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) {
  *found = false;
  uint32_t known = fragments_->SamplesUpTo(index < UINT32_MAX ? index + 1 : index);
  if (known == 0) return MP4_OK;
  uint32_t hi = index < known ? index + 1 : known;  // scan [lo, hi)
  uint32_t block = 32;
  while (hi != 0) {
    uint32_t lo = hi > block ? hi - block : 0;
    for (uint32_t i = lo; i < hi; ++i) {
      bool sync = false;
      NQ_RETURN_IF_FAILED(IsSync(i, &sync));
      // No exit at the first hit: the block is read forwards, so its last hit is the one nearest
      // the index.
      if (sync) {
        *sample = i;
        *found = true;
      }
    }
    if (*found) return MP4_OK;
    hi = lo;
    if (block < (1u << 20)) block *= 2;
  }
  return MP4_OK;
}

Mp4Status FragmentSamples::SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) {
  *found = false;
  // Asks for one more sample per step, so the index grows no further than the first sync sample
  // needs.
  for (uint32_t i = index; i < UINT32_MAX && fragments_->SamplesUpTo(i + 1) > i; ++i) {
    bool sync = false;
    NQ_RETURN_IF_FAILED(IsSync(i, &sync));
    if (sync) {
      *sample = i;
      *found = true;
      return MP4_OK;
    }
  }
  return MP4_OK;
}

// A count that fails is reported as false, not as an error.
bool FragmentSamples::AllSync() {
  uint32_t syncs = 0;
  if (SyncCount(&syncs) != MP4_OK) return false;
  return syncs == fragments_->SampleCount();
}

Mp4Status FragmentSamples::FindByDecodingTime(uint64_t time, uint32_t* index) {
  if (fragments_->SamplesUpTo(1) == 0) return MP4_NO_MORE_SAMPLES;
  bool found = false;
  NQ_RETURN_IF_FAILED(fragments_->FindByDecodingTime(stream_, time, index, &found));
  // Nothing found for the time: the first sample is the answer.
  if (!found) *index = 0;
  return MP4_OK;
}

Mp4Status FragmentSamples::EndTime(uint64_t* time) { return fragments_->EndTime(stream_, time); }

Mp4Status FragmentSamples::TotalSize(uint64_t* total) { return fragments_->TotalSize(stream_, total); }

}  // namespace nq
