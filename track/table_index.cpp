#include "track/table_index.h"

#include <algorithm>

#include "platform/nq_memory.h"
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"
#include "sample/sync_sample_box.h"
#include "sample/time_to_sample_box.h"

namespace nq {

namespace {

// The first of the sorted `n` values at `v` that is not below (LowerBound)
// or is above (UpperBound) `x`, as a place from 0 to n.
uint32_t LowerBound(const uint32_t* v, uint32_t n, uint32_t x) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (v[mid] < x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint32_t UpperBound(const uint32_t* v, uint32_t n, uint32_t x) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (v[mid] <= x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

TableIndex::TableIndex(SampleTableBox* table, uint32_t count, uint32_t sync_count)
    : table_(table), count_(count), sync_count_(sync_count) {}

TableIndex::~TableIndex() { NQFree(sync_set_); }

Mp4Status TableIndex::Record(uint32_t i, tagBoxSample* sample) {
  return table_ != nullptr ? table_->GetSample(i, sample) : MP4_ERROR;
}

Mp4Status TableIndex::LoadSyncSet() {
  if (sync_set_read_) return sync_set_ != nullptr || sync_held_ == 0 ? MP4_OK : MP4_ERROR;
  sync_set_read_ = true;
  SyncSampleBox* stss = table_->GetSyncSamples();
  uint32_t n = stss->GetEntryCount();
  if (n == 0) return MP4_OK;
  // The entries the box holds bound the memory; the count is untrusted.
  uint32_t held = 0;
  uint32_t probe = 0;
  uint32_t lo = 0, hi = n;  // held is in [lo, hi]: the first failing entry
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (stss->GetRandomAccessPoint(mid, &probe) == MP4_OK) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  held = lo;
  sync_set_short_ = held < n;
  if (held == 0) return MP4_OK;
  sync_set_ = static_cast<uint32_t*>(NQMalloc(sizeof(uint32_t) * size_t{held}));
  if (sync_set_ == nullptr) {
    sync_held_ = held;
    return MP4_ERROR;
  }
  for (uint32_t k = 0; k < held; ++k) {
    if (stss->GetRandomAccessPoint(k, &sync_set_[k]) != MP4_OK) {
      held = k;
      break;
    }
  }
  sync_held_ = held;
  if (!std::is_sorted(sync_set_, sync_set_ + held)) std::sort(sync_set_, sync_set_ + held);
  return MP4_OK;
}

Mp4Status TableIndex::Timing(uint32_t i, uint32_t* duration, bool* sync) {
  if (table_ == nullptr || table_->GetTimeToSample() == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(table_->GetTimeToSample()->GetDuration(i, duration));
  SyncSampleBox* stss = table_->GetSyncSamples();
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
  if (sync_set_short_ && i > sync_set_[sync_held_ - 1]) return MP4_ERROR;
  uint32_t at = LowerBound(sync_set_, sync_held_, i);
  *sync = at < sync_held_ && sync_set_[at] == i;
  return MP4_OK;
}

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
  return stss->GetRandomAccessPoint(ordinal, index);
}

Mp4Status TableIndex::NearestSyncOrdinal(uint32_t index, uint32_t* ordinal) {
  if (table_ == nullptr) return MP4_ERROR;
  return table_->GetRandomAccessIndexWithSampleIndex(index, ordinal);
}

Mp4Status TableIndex::NearestSyncByTime(uint64_t time, uint32_t* index, uint32_t* ordinal, uint64_t* cts) {
  if (table_ == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(table_->GetSampleIndexWithCTS(time, index, ordinal));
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
  uint32_t after = UpperBound(sync_set_, sync_held_, index);
  if (after == 0) return MP4_OK;
  *sample = sync_set_[after - 1];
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
  uint32_t at = LowerBound(sync_set_, sync_held_, index);
  // Numbers past the samples (a damaged table) name no sample.
  if (at == sync_held_ || sync_set_[at] >= count_) return MP4_OK;
  *sample = sync_set_[at];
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
  NQ_RETURN_IF_FAILED(stts->GetDTS(0, &dts));
  if (dts > time) {
    *index = 0;
    return MP4_OK;
  }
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
    NQ_RETURN_IF_FAILED(sizes->GetSampleSize(i, &size));
    sum += size;
  }
  *total = sum;
  return MP4_OK;
}

}  // namespace nq
