/*
 * Presents several sample indexes as one by translating numbers. Locate and LocateSync turn a
 * joined sample or sync number into a part and a number within it, the part answers, and the
 * caller adds back what the earlier parts hold. Parts keep the order in which Append received
 * them, so that order fixes the numbering. Counts are asked of the parts anew for each question
 * rather than stored here.
 */
#include "track/joined_index.h"

#include "sample/sample_table_box.h"

namespace nq {

namespace {

uint32_t SaturatingSum(uint64_t a, uint64_t b) {
  uint64_t s = a + b;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}

}  // namespace

bool JoinedIndex::Append(SampleIndex* part) {
  if (part == nullptr || part_count_ == kMaxParts) return false;
  parts_[part_count_++] = part;
  return true;
}

uint32_t JoinedIndex::Reach(uint32_t want) {
  uint32_t before = 0;
  for (uint32_t k = 0; k + 1 < part_count_; ++k) before = SaturatingSum(before, parts_[k]->Reach(UINT32_MAX));
  if (part_count_ == 0) return 0;
  SampleIndex* last = parts_[part_count_ - 1];
  // With 100 samples before the last part, a want of 130 asks it for 30, while a want of 80 is met
  // already and only adds what it knows, without making it grow.
  uint32_t own = want == UINT32_MAX ? last->Reach(UINT32_MAX) : want <= before ? last->Known() : last->Reach(want - before);
  return SaturatingSum(before, own);
}

uint32_t JoinedIndex::Known() const {
  uint32_t n = 0;
  for (uint32_t k = 0; k < part_count_; ++k) n = SaturatingSum(n, parts_[k]->Known());
  return n;
}

uint32_t JoinedIndex::SamplesBefore(uint32_t part) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < part; ++k) n = SaturatingSum(n, parts_[k]->Reach(UINT32_MAX));
  return n;
}

Mp4Status JoinedIndex::SyncsBefore(uint32_t part, uint32_t* count) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < part; ++k) {
    uint32_t c = 0;
    NQ_RETURN_IF_FAILED(parts_[k]->SyncCount(&c));
    n = SaturatingSum(n, c);
  }
  *count = n;
  return MP4_OK;
}

// Needs at least one part. With parts of 100 and 50 samples, i = 120 gives part 1, local 20, first
// 100. The last part takes whatever is left unchecked, so a number past the end is for that part
// to judge.
uint32_t JoinedIndex::Locate(uint32_t i, uint32_t* local, uint32_t* first) {
  uint32_t before = 0;
  for (uint32_t k = 0; k + 1 < part_count_; ++k) {
    uint32_t c = parts_[k]->Reach(UINT32_MAX);
    // before never exceeds i, since it grows by c only when i - before is at least c; so neither
    // the subtraction nor that addition wraps.
    if (i - before < c) {
      *local = i - before;
      *first = before;
      return k;
    }
    before += c;
  }
  *local = i - before;
  *first = before;
  return part_count_ - 1;
}

// Walks like Locate, but over sync counts, and sums the samples alongside so that the caller can
// turn the part's answer into a joined sample number.
Mp4Status JoinedIndex::LocateSync(uint32_t ordinal, uint32_t* part, uint32_t* local, uint32_t* first_sample,
                                  uint32_t* first_sync) {
  uint32_t syncs = 0, samples = 0;
  for (uint32_t k = 0; k + 1 < part_count_; ++k) {
    uint32_t c = 0;
    NQ_RETURN_IF_FAILED(parts_[k]->SyncCount(&c));
    if (ordinal - syncs < c) {
      *part = k;
      *local = ordinal - syncs;
      *first_sample = samples;
      *first_sync = syncs;
      return MP4_OK;
    }
    syncs += c;
    samples += parts_[k]->Reach(UINT32_MAX);
  }
  *part = part_count_ - 1;
  *local = ordinal - syncs;
  *first_sample = samples;
  *first_sync = syncs;
  return MP4_OK;
}

Mp4Status JoinedIndex::Record(uint32_t i, tagBoxSample* sample) {
  if (part_count_ == 0) return MP4_ERROR;
  uint32_t local = 0, first = 0;
  uint32_t k = Locate(i, &local, &first);
  return parts_[k]->Record(local, sample);
}

Mp4Status JoinedIndex::Timing(uint32_t i, uint32_t* duration, bool* sync) {
  if (part_count_ == 0) return MP4_ERROR;
  uint32_t local = 0, first = 0;
  uint32_t k = Locate(i, &local, &first);
  return parts_[k]->Timing(local, duration, sync);
}

Mp4Status JoinedIndex::SyncCount(uint32_t* count) {
  NQ_RETURN_IF_FAILED(SyncsBefore(part_count_, count));
  return MP4_OK;
}

Mp4Status JoinedIndex::SyncSample(uint32_t ordinal, uint32_t* index) {
  if (part_count_ == 0) return MP4_ERROR;
  uint32_t k = 0, local = 0, first_sample = 0, first_sync = 0;
  NQ_RETURN_IF_FAILED(LocateSync(ordinal, &k, &local, &first_sample, &first_sync));
  uint32_t in_part = 0;
  // If part 0 has 100 samples and 10 syncs, ordinal 12 is local 2 of part 1; an answer of 30 there
  // becomes sample 130.
  NQ_RETURN_IF_FAILED(parts_[k]->SyncSample(local, &in_part));
  *index = first_sample + in_part;
  return MP4_OK;
}

Mp4Status JoinedIndex::NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) {
  if (part_count_ == 0) return MP4_ERROR;
  uint32_t local = 0, first = 0;
  uint32_t k = Locate(index, &local, &first);
  uint32_t syncs = 0;
  NQ_RETURN_IF_FAILED(SyncsBefore(k, &syncs));
  uint32_t in_part = 0;
  NQ_RETURN_IF_FAILED(parts_[k]->NearestSyncOrdinal(local, &in_part));
  *ordinal = syncs + in_part;
  return MP4_OK;
}

Mp4Status JoinedIndex::NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal, uint64_t* cts) {
  if (part_count_ == 0) return MP4_ERROR;
  // Only the first part holds samples: its answer, whatever it is.
  bool later_samples = false;
  for (uint32_t k = 1; k < part_count_; ++k) later_samples = later_samples || parts_[k]->Reach(UINT32_MAX) != 0;
  if (!later_samples) {
    uint64_t found = 0;
    NQ_RETURN_IF_FAILED(parts_[0]->NearestSyncByTime(time, index, ordinal, &found));
    if (cts != nullptr) *cts = found;
    return MP4_OK;
  }
  bool found = false;
  uint64_t best_distance = 0;
  uint32_t samples = 0, syncs = 0;
  for (uint32_t k = 0; k < part_count_; ++k) {
    uint32_t n = parts_[k]->Reach(UINT32_MAX);
    uint32_t s = 0;
    Mp4Status counted = parts_[k]->SyncCount(&s);
    if (counted != MP4_OK && k == 0) return counted;
    if (counted == MP4_OK && n != 0 && s != 0) {
      uint32_t i = 0, o = 0;
      uint64_t c = 0;
      Mp4Status status = parts_[k]->NearestSyncByTime(time, &i, &o, &c);
      if (status != MP4_OK && k == 0) return status;
      if (status == MP4_OK) {
        // The smaller is taken from the larger, as both times are unsigned. For time 1000, answers
        // of 900 and 1050 lie 100 and 50 away, so the second wins.
        uint64_t d = c > time ? c - time : time - c;
        if (!found || d < best_distance) {
          *index = samples + i;
          *ordinal = syncs + o;
          if (cts != nullptr) *cts = c;
          best_distance = d;
          found = true;
        }
      }
    }
    // Counted even when the part gave no answer, or the numbers of later parts would shift.
    samples = SaturatingSum(samples, n);
    syncs = SaturatingSum(syncs, s);
  }
  return found ? MP4_OK : MP4_ERROR;
}

Mp4Status JoinedIndex::SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) {
  *found = false;
  if (part_count_ == 0) return MP4_OK;
  uint32_t local = 0, first = 0;
  uint32_t k = Locate(index, &local, &first);
  for (;;) {
    uint32_t in_part = 0;
    NQ_RETURN_IF_FAILED(parts_[k]->SyncAtOrBefore(local, &in_part, found));
    if (*found) {
      *sample = first + in_part;
      return MP4_OK;
    }
    if (k == 0) return MP4_OK;
    --k;
    uint32_t c = parts_[k]->Reach(UINT32_MAX);
    // c - 1 would wrap for an empty part, so local stays as it is; the part is still asked before
    // the walk steps on.
    if (c == 0) continue;
    first -= c;
    local = c - 1;
  }
}

Mp4Status JoinedIndex::SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) {
  *found = false;
  if (part_count_ == 0) return MP4_OK;
  uint32_t local = 0, first = 0;
  uint32_t k = Locate(index, &local, &first);
  for (;;) {
    uint32_t in_part = 0;
    NQ_RETURN_IF_FAILED(parts_[k]->SyncAtOrAfter(local, &in_part, found));
    if (*found) {
      *sample = first + in_part;
      return MP4_OK;
    }
    if (k + 1 == part_count_) return MP4_OK;
    first = SaturatingSum(first, parts_[k]->Reach(UINT32_MAX));
    ++k;
    local = 0;
  }
}

bool JoinedIndex::AllSync() {
  for (uint32_t k = 0; k < part_count_; ++k) {
    if (!parts_[k]->AllSync()) return false;
  }
  return true;
}

Mp4Status JoinedIndex::FindByDecodingTime(uint64_t time, uint32_t* index) {
  uint32_t first = 0;
  bool any = false;
  uint32_t chosen = 0, chosen_first = 0;
  for (uint32_t k = 0; k < part_count_; ++k) {
    // A later part is asked for its first sample alone: it takes over when
    // that sample is at or before the time.
    if (parts_[k]->Reach(1) == 0) continue;
    if (any) {
      tagBoxSample s{};
      NQ_RETURN_IF_FAILED(parts_[k]->Record(0, &s));
      // Tested only once an earlier part is chosen: the first part with samples is taken whatever
      // its start, so a time before it is left to that part's own search.
      if (s.decodingTime > time) break;
    }
    any = true;
    chosen = k;
    chosen_first = first;
    // The last part needs no count, as nothing is numbered after it; asking would make it reach
    // for every sample.
    if (k + 1 < part_count_) first = SaturatingSum(first, parts_[k]->Reach(UINT32_MAX));
  }
  if (!any) return MP4_NO_MORE_SAMPLES;
  uint32_t i = 0;
  NQ_RETURN_IF_FAILED(parts_[chosen]->FindByDecodingTime(time, &i));
  *index = chosen_first + i;
  return MP4_OK;
}

Mp4Status JoinedIndex::EndTime(uint64_t* time) {
  *time = 0;
  // Goes backwards to the last part with samples. The decrement sits in the test, so part 0 is
  // visited too and the unsigned k never wraps inside the body. Without samples the time stays 0.
  for (uint32_t k = part_count_; k-- > 0;) {
    if (parts_[k]->Reach(1) != 0) return parts_[k]->EndTime(time);
  }
  return MP4_OK;
}

Mp4Status JoinedIndex::TotalSize(uint64_t* total) {
  uint64_t sum = 0;
  for (uint32_t k = 0; k < part_count_; ++k) {
    uint64_t part = 0;
    NQ_RETURN_IF_FAILED(parts_[k]->TotalSize(&part));
    // Tested before the addition, so a total that would overflow is an error rather than a small
    // number.
    if (part > UINT64_MAX - sum) return MP4_ERROR;
    sum += part;
  }
  *total = sum;
  return MP4_OK;
}

}  // namespace nq
