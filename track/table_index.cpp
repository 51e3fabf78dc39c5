/*
 * Answers questions about a track's samples from its sample tables: timing, sync samples, seeks by
 * decoding time and total size. Most sync questions share one member copy of the sync sample box,
 * built by LoadSyncSet on first need and thinned when the box has more entries than the copy has
 * slots. LoadSyncSet must run before SyncBound, which searches that copy and goes back to the box
 * for entries it left out. The nearest-point lookups go straight to the table, and the time
 * searches read the time-to-sample box directly.
 */
#include "track/table_index.h"

#include <algorithm>

#include "platform/nq_memory.h"
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"
#include "sample/sync_sample_box.h"
#include "sample/time_to_sample_box.h"

namespace nq {

TableIndex::TableIndex(SampleTableBox* table, uint32_t count, uint32_t sync_count)
    : table_(table), count_(count), sync_count_(sync_count) {}

// The copied sync numbers are the only thing owned here; the table is not freed.
TableIndex::~TableIndex() { NQFree(sync_set_); }

Mp4Status TableIndex::Record(uint32_t i, tagBoxSample* sample) {
  return table_ != nullptr ? table_->GetSample(i, sample) : MP4_ERROR;
}

// Callers first make sure that the table and its sync sample box exist. The outcome is remembered,
// so after a failed allocation each later call returns MP4_ERROR without trying again.
Mp4Status TableIndex::LoadSyncSet() {
  if (sync_set_read_) return sync_set_failed_ ? MP4_ERROR : MP4_OK;
  sync_set_read_ = true;
  SyncSampleBox* stss = table_->GetSyncSamples();
  uint32_t n = stss->GetEntryCount();
  if (n == 0) return MP4_OK;
  // The count is untrusted: the slots are bounded, and the pass ends at the
  // first entry the box or the data does not hold.
  uint32_t slots = n < kSyncSlots ? n : kSyncSlots;
  sync_set_ = static_cast<uint32_t*>(NQMalloc(sizeof(uint32_t) * size_t{slots}));
  if (sync_set_ == nullptr) {
    sync_set_failed_ = true;
    return MP4_ERROR;
  }
  uint32_t used = 0;
  uint32_t previous = 0;
  uint32_t k = 0;
  for (; k < n; ++k) {
    uint32_t value = 0;
    if (stss->GetRandomAccessPoint(k, &value) != MP4_OK) break;
    // Equal neighbours still count as rising; only a drop clears the flag.
    if (k != 0 && value < previous) sync_rising_ = false;
    if (k == 0 || value > sync_largest_) sync_largest_ = value;
    previous = value;
    // Slot j holds entry j * sync_stride_, which SyncBound relies on. With 4 slots, entries 0 to 3
    // fill them; entry 4 then leaves entries 0 and 2 in place, makes the stride 2 and goes into
    // slot 2.
    if (k % sync_stride_ != 0) continue;
    if (used == slots) {
      // Full: keep every other value and double the stride.
      for (uint32_t j = 0; j < slots / 2; ++j) sync_set_[j] = sync_set_[2 * j];
      used = slots / 2;
      sync_stride_ *= 2;
      if (k % sync_stride_ != 0) continue;
    }
    sync_set_[used++] = value;
  }
  sync_held_ = k;
  sync_slots_ = used;
  // Fewer entries were readable than the box declares, so samples beyond the largest one read
  // cannot be judged.
  sync_set_short_ = sync_held_ < n;
  if (sync_stride_ == 1) {
    // Sorting is possible only while the copy is complete. Afterwards a place in it is a rank by
    // sample number, no longer the entry's ordinal in the box.
    if (!sync_rising_) std::sort(sync_set_, sync_set_ + used);
    sync_whole_ = true;
    sync_rising_ = true;
  }
  return MP4_OK;
}

// The caller keeps k below sync_held_, as a complete copy is indexed without a check.
Mp4Status TableIndex::SyncEntry(uint32_t k, uint32_t* value) {
  if (sync_whole_) {
    *value = sync_set_[k];
    return MP4_OK;
  }
  return table_->GetSyncSamples()->GetRandomAccessPoint(k, value);
}

// Counts the held entries below x, or with `above` those up to and including x; sync_held_ means
// all of them. For entries 0, 30, 60 and x = 30 the place is 1, or 2 with `above`.
Mp4Status TableIndex::SyncBound(uint32_t x, bool above, uint32_t* place) {
  auto before = [&](uint32_t v) { return above ? v <= x : v < x; };
  // The answer lies in [lo, hi]; a rising table narrows it to one stride
  // with the sparse copy first.
  uint32_t lo = 0, hi = sync_held_;
  if (sync_rising_ && sync_slots_ != 0) {
    uint32_t a = 0, b = sync_slots_;
    while (a < b) {
      uint32_t mid = a + (b - a) / 2;
      if (before(sync_set_[mid])) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    // Slot a is the first copied entry not before x; the ones before it are.
    if (sync_whole_) {
      *place = a;
      return MP4_OK;
    }
    // With stride 4 and a = 3, entry 8 lies before x and entry 12 does not, so the answer is in 9
    // to 12. Only that span is then read from the box.
    lo = a == 0 ? 0 : (a - 1) * sync_stride_ + 1;
    if (a < sync_slots_) hi = a * sync_stride_;
  }
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t v = 0;
    NQ_RETURN_IF_FAILED(SyncEntry(mid, &v));
    if (before(v)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *place = lo;
  return MP4_OK;
}

Mp4Status TableIndex::Timing(uint32_t i, uint32_t* duration, bool* sync) {
  if (table_ == nullptr || table_->GetTimeToSample() == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(table_->GetTimeToSample()->GetDuration(i, duration));
  SyncSampleBox* stss = table_->GetSyncSamples();
  // A missing box makes every sample a sync sample, whereas a box with no entries, handled below,
  // makes none of them one.
  if (stss == nullptr) {
    *sync = true;
    return MP4_OK;
  }
  NQ_RETURN_IF_FAILED(LoadSyncSet());
  if (sync_held_ == 0) {
    *sync = false;
    return sync_set_short_ ? MP4_ERROR : MP4_OK;
  }
  // Past the last entry a cut-short table holds, it cannot tell.
  if (sync_set_short_ && i > sync_largest_) return MP4_ERROR;
  uint32_t at = 0;
  NQ_RETURN_IF_FAILED(SyncBound(i, false, &at));
  uint32_t value = 0;
  *sync = at < sync_held_ && SyncEntry(at, &value) == MP4_OK && value == i;
  return MP4_OK;
}

// Reports the number given to the constructor without loading the copy, so it is independent of
// how many entries LoadSyncSet could read.
Mp4Status TableIndex::SyncCount(uint32_t* count) {
  *count = sync_count_;
  return MP4_OK;
}

Mp4Status TableIndex::SyncSample(uint32_t ordinal, uint32_t* index) {
  SyncSampleBox* stss = table_ != nullptr ? table_->GetSyncSamples() : nullptr;
  if (stss == nullptr) {
    *index = ordinal;
    return MP4_OK;
  }
  // Ordinals follow the box's own order, so this asks the box and not the copy, which may have
  // been sorted.
  return stss->GetRandomAccessPoint(ordinal, index);
}

Mp4Status TableIndex::NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) {
  if (table_ == nullptr) return MP4_ERROR;
  return table_->GetRandomAccessIndexWithSampleIndex(index, ordinal);
}

Mp4Status TableIndex::NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal, uint64_t* cts) {
  if (table_ == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(table_->GetSampleIndexWithCTS(time, index, ordinal));
  // A caller that needs no composition time passes nullptr and saves the second sample lookup.
  if (cts == nullptr) return MP4_OK;
  tagBoxSample s{};
  NQ_RETURN_IF_FAILED(table_->GetSample(*index, &s));
  *cts = s.compositionTime;
  return MP4_OK;
}

Mp4Status TableIndex::SyncAtOrBefore(uint32_t index, uint32_t* sample, bool* found) {
  *found = false;
  if (table_ == nullptr || index >= count_) return count_ == 0 ? MP4_OK : SyncAtOrBefore(count_ - 1, sample, found);
  if (table_->GetSyncSamples() == nullptr) {
    *sample = index;
    *found = true;
    return MP4_OK;
  }
  NQ_RETURN_IF_FAILED(LoadSyncSet());
  uint32_t after = 0;
  // The place counts the entries up to and including index, so the one just before it is the
  // answer. For entries 0, 30, 60 and index 45 the place is 2 and entry 1 gives 30.
  NQ_RETURN_IF_FAILED(SyncBound(index, true, &after));
  if (after == 0) return MP4_OK;
  // This value is at most index and so below count_, which is why the range check of SyncAtOrAfter
  // is not needed here.
  NQ_RETURN_IF_FAILED(SyncEntry(after - 1, sample));
  *found = true;
  return MP4_OK;
}

Mp4Status TableIndex::SyncAtOrAfter(uint32_t index, uint32_t* sample, bool* found) {
  *found = false;
  if (table_ == nullptr || index >= count_) return MP4_OK;
  if (table_->GetSyncSamples() == nullptr) {
    *sample = index;
    *found = true;
    return MP4_OK;
  }
  NQ_RETURN_IF_FAILED(LoadSyncSet());
  uint32_t at = 0;
  NQ_RETURN_IF_FAILED(SyncBound(index, false, &at));
  // All held entries lie before index: success, with *found left false.
  if (at == sync_held_) return MP4_OK;
  uint32_t value = 0;
  NQ_RETURN_IF_FAILED(SyncEntry(at, &value));
  // Numbers past the samples (a damaged table) name no sample.
  if (value >= count_) return MP4_OK;
  *sample = value;
  *found = true;
  return MP4_OK;
}

bool TableIndex::AllSync() { return table_ == nullptr || table_->GetSyncSamples() == nullptr; }

Mp4Status TableIndex::FindByDecodingTime(uint64_t time, uint32_t* index) {
  if (count_ == 0) return MP4_NO_MORE_SAMPLES;
  TimeToSampleBox* stts = table_ != nullptr ? table_->GetTimeToSample() : nullptr;
  if (stts == nullptr) return MP4_ERROR;
  // Decoding times grow with the sample number: the last at or before.
  uint32_t lo = 0, hi = count_;  // the answer is in [lo, hi)
  uint64_t dts = 0;
  // Checking sample 0 first establishes what the loop keeps true: sample lo decodes at or before
  // time, and hi is either count_ or a sample that decodes later.
  NQ_RETURN_IF_FAILED(stts->GetDTS(0, &dts));
  if (dts > time) {
    *index = 0;
    return MP4_OK;
  }
  // For decoding times 0, 100, 200, 300 and time 250, lo moves to 2, then hi to 3, and the answer
  // is 2. Among samples with equal times the last one wins.
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    NQ_RETURN_IF_FAILED(stts->GetDTS(mid, &dts));
    if (dts <= time) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *index = lo;
  return MP4_OK;
}

Mp4Status TableIndex::EndTime(uint64_t* time) {
  *time = 0;
  // A track without samples ends at 0 and needs no time-to-sample box.
  if (count_ == 0) return MP4_OK;
  TimeToSampleBox* stts = table_ != nullptr ? table_->GetTimeToSample() : nullptr;
  if (stts == nullptr) return MP4_ERROR;
  uint64_t dts = 0;
  uint32_t duration = 0;
  NQ_RETURN_IF_FAILED(stts->GetDTS(count_ - 1, &dts));
  NQ_RETURN_IF_FAILED(stts->GetDuration(count_ - 1, &duration));
  *time = dts + duration;
  return MP4_OK;
}

// Returns false when the box states no common size, which sends TotalSize to the per-sample sum.
// The product is formed in 64 bits: 2,000,000 samples of 4,096 bytes make 8,192,000,000, more than
// 32 bits hold.
bool TableIndex::ConstantTotal(uint64_t* total) const {
  GenericSampleSizeBox* sizes = table_ != nullptr ? table_->GetSampleSizes() : nullptr;
  if (sizes == nullptr) return false;
  uint32_t constant = 0;
  (void)sizes->Get(PROP_CONSTANT_SAMPLE_SIZE, &constant);
  if (constant == 0) return false;
  *total = uint64_t{count_} * constant;
  return true;
}

Mp4Status TableIndex::TotalSize(uint64_t* total) {
  *total = 0;
  GenericSampleSizeBox* sizes = table_ != nullptr ? table_->GetSampleSizes() : nullptr;
  if (sizes == nullptr) return MP4_ERROR;
  if (ConstantTotal(total)) return MP4_OK;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    uint32_t size = 0;
    // One unreadable size fails the whole call, and *total stays 0 instead of showing a partial
    // sum.
    NQ_RETURN_IF_FAILED(sizes->GetSampleSize(i, &size));
    sum += size;
  }
  *total = sum;
  return MP4_OK;
}

}  // namespace nq
