/*
 * Answers questions about a track's fragment samples (where one lies, when it decodes, which sync
 * sample is nearest) from an array of run records. `AddRun` appends the records; queries that may
 * need more of them ask the walker to extend the index, find the run by binary search, and read
 * entries through a private stream clone when the run stores per-sample fields. `Stream` therefore
 * has to succeed before `ReadEntry` meets such a run. Decoding times, overlap checks and sync
 * counts are worked out on demand and kept for later calls. `RollBack` drops records together with
 * the caches that depend on them.
 */
#include "fragment/track_fragments.h"

#include <cstring>

#include "fragment/movie_extends_box.h"
#include "fragment/track_fragment_header_box.h"
#include "fragment/track_fragment_run_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "sample/sample_table_box.h"

// Layers the defaults from weakest to strongest: built-in values, then `trex`, then the `tfhd`
// fields whose flag is set. Without a `trex` the description index is 1 and the flags are 0, which
// `SyncFlags` reads as a sync sample. The first-sample and per-sample overrides are applied later,
// in `ReadEntry`.
RunDefaults ResolveRunDefaults(const TrackExtends* trex, const TrackFragmentHeaderBox& tfhd) {
  RunDefaults d{1, 0, 0, 0};
  if (trex != nullptr) d = RunDefaults{trex->description_index, trex->duration, trex->size, trex->flags};
  if (tfhd.Has(TrackFragmentHeaderBox::kDescriptionIndex)) d.description_index = tfhd.description_index;
  if (tfhd.Has(TrackFragmentHeaderBox::kDefaultDuration)) d.duration = tfhd.default_duration;
  if (tfhd.Has(TrackFragmentHeaderBox::kDefaultSize)) d.size = tfhd.default_size;
  if (tfhd.Has(TrackFragmentHeaderBox::kDefaultFlags)) d.flags = tfhd.default_flags;
  return d;
}

TrackFragments::TrackFragments(FragmentWalker* walker, uint32_t track_id, uint32_t description_count,
                               uint64_t moov_end_time, bool signed_offsets)
    : walker_(walker),
      track_id_(track_id),
      description_count_(description_count),
      moov_end_time_(moov_end_time),
      signed_offsets_(signed_offsets) {}

// Frees the two arrays and releases the stream clone. The walker is only borrowed, so it is left
// alone.
TrackFragments::~TrackFragments() {
  NQFree(runs_);
  NQFree(places_);
  if (stream_ != nullptr) stream_->Release();
}

uint32_t TrackFragments::SampleCount() {
  // The walk's status is dropped: if it stops early, the count returned covers what has been
  // indexed up to then.
  if (walker_ != nullptr) (void)walker_->Extend(nullptr, UINT64_MAX);
  return sample_count_;
}

uint32_t TrackFragments::SamplesUpTo(uint32_t want) {
  // Callers compare the returned number with `want` to learn whether the sample exists, so a
  // failed walk looks the same as fragments that end too soon.
  if (sample_count_ < want && walker_ != nullptr) (void)walker_->Extend(this, want);
  return sample_count_;
}

uint32_t TrackFragments::FragmentCount() {
  if (walker_ != nullptr) (void)walker_->Extend(nullptr, UINT64_MAX);
  return fragment_count_;
}

bool TrackFragments::AddRun(FragmentRun run, bool time_known, bool bad) {
  // Both refusals come before the counts move, so a false return leaves the indexed runs and
  // samples as they were.
  if (run.sample_count > UINT32_MAX - sample_count_) return false;
  if (!nq::GrowArray(&runs_, run_count_, &run_capacity_, 16)) return false;
  // Numbering each run from the running total keeps `first_sample` in ascending order, which the
  // binary search in `FindRun` depends on. An empty run gets the same number as the run after it.
  run.first_sample = sample_count_;
  run.sync_before = 0;
  run.state = (time_known ? kTimeKnown | kOwnTime : 0) | (bad ? kBad : 0);
  runs_[run_count_++] = run;
  sample_count_ += run.sample_count;
  // Runs with per-sample sizes are left out because their end is known only after reading the
  // entries. The product of two 32-bit values fits in 64 bits; only adding the position can
  // overflow, and that saturates. For example, 10 samples of 400 bytes at position 1000 end at
  // 5000.
  if ((run.run_flags & TrackFragmentRunBox::kSize) == 0 && run.sample_count != 0) {
    uint64_t bytes = uint64_t{run.default_size} * run.sample_count;
    uint64_t end = run.data_position > UINT64_MAX - bytes ? UINT64_MAX : run.data_position + bytes;
    if (end > default_data_end_) default_data_end_ = end;
  }
  return true;
}

// Covers the samples from `first_sample` up to the current total, so it has to be called after the
// runs of that place were added. With `first_sample` 20 and 50 samples known, the place holds
// samples 20 to 49.
bool TrackFragments::AddPlace(uint64_t begin, uint64_t end, uint64_t base, uint32_t first_sample) {
  if (first_sample >= sample_count_) return true;  // no sample: nothing to find it by
  if (!nq::GrowArray(&places_, place_count_, &place_capacity_, 16)) return false;
  places_[place_count_++] = TrackFragmentPlace{begin, end, base, first_sample, sample_count_ - first_sample};
  return true;
}

const TrackFragmentPlace* TrackFragments::PlaceOf(uint32_t index) const {
  // The places are in sample order: the last one starting at or before it.
  uint32_t lo = 0, hi = place_count_;
  // Ends with `lo` as the number of places that start at or before `index`, so the candidate is
  // `lo - 1`, and 0 means that `index` precedes them all.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (places_[mid].first_sample <= index) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return nullptr;
  const TrackFragmentPlace& place = places_[lo - 1];
  // Samples between two places belong to neither. With places of 10 samples from 0 and 5 samples
  // from 20, index 12 selects the first place, but 12 is not below 10, so the result is nullptr.
  return index - place.first_sample < place.sample_count ? &place : nullptr;
}

void TrackFragments::RollBack(const Mark& mark) {
  if (mark.places < place_count_) place_count_ = mark.places;
  // With no run to drop, the sample count and the caches still hold, so nothing else is touched.
  if (mark.runs >= run_count_) return;
  run_count_ = mark.runs;
  sample_count_ = mark.samples;
  fragment_count_ = mark.fragments;
  if (synced_runs_ > run_count_) {
    synced_runs_ = run_count_;
    // The first dropped record is still in the array, just past the new count. Since it had been
    // counted, its `sync_before` is exactly the number of sync samples in the runs that stay.
    sync_total_ = run_count_ != 0 ? runs_[run_count_].sync_before : 0;
  }
  // The cursor and the last entry may refer to a dropped run, whose number can be reused by a
  // different run when the fragment is read again.
  cursor_.valid = false;
  last_.valid = false;
  // A maximum cannot be undone by subtraction, so it is rebuilt from the remaining runs by the
  // same rule as in `AddRun`.
  default_data_end_ = 0;
  for (uint32_t r = 0; r < run_count_; ++r) {
    const FragmentRun& run = runs_[r];
    if ((run.run_flags & TrackFragmentRunBox::kSize) != 0 || run.sample_count == 0) continue;
    uint64_t bytes = uint64_t{run.default_size} * run.sample_count;
    uint64_t end = run.data_position > UINT64_MAX - bytes ? UINT64_MAX : run.data_position + bytes;
    if (end > default_data_end_) default_data_end_ = end;
  }
}

bool TrackFragments::DataMissing(const FragmentRun& run, NQfileStream* file) {
  if ((run.run_flags & TrackFragmentRunBox::kSize) != 0) return false;
  uint64_t total = 0;
  // When the source cannot tell its size, the run counts as present.
  if (file == nullptr || !file->GetSourceSize(&total)) return false;
  // The first test keeps the subtraction from going below zero. With a 5000-byte file and three
  // 400-byte samples at 4000, 1200 bytes are needed and 1000 remain, so the run is missing.
  return run.data_position > total || uint64_t{run.default_size} * run.sample_count > total - run.data_position;
}

uint64_t TrackFragments::EntryBytesRead() const { return stream_ != nullptr ? stream_->GetCounters().bytes_read : 0; }

uint64_t TrackFragments::EntrySeeks() const { return stream_ != nullptr ? stream_->GetCounters().seeks : 0; }

Mp4Status TrackFragments::Stream(NQfileStream* file) {
  // The clone is made once and kept until destruction; later calls succeed without looking at
  // `file`.
  if (stream_ != nullptr) return MP4_OK;
  if (file == nullptr) return MP4_ERROR;
  stream_ = file->Clone();
  return stream_ != nullptr ? MP4_OK : MP4_ERROR;
}

// Yields the effective fields of entry `e`: the run's defaults first, then whatever the entry
// stores on top. Expects `r` and `e` to be in range, and `stream_` to be open unless the run has
// no per-sample fields.
Mp4Status TrackFragments::ReadEntry(uint32_t r, uint32_t e, Entry* entry) {
  const FragmentRun& run = runs_[r];
  entry->duration = run.default_duration;
  entry->size = run.default_size;
  bool first_flags = e == 0 && (run.run_flags & TrackFragmentRunBox::kFirstSampleFlags) != 0;
  entry->flags = first_flags ? run.first_sample_flags : run.default_flags;
  entry->composition_offset = 0;
  uint32_t entry_size = TrackFragmentRunBox::EntrySize(run.run_flags);
  // Nothing is stored per sample, so the defaults are the answer and the stream is not used.
  if (entry_size == 0) return MP4_OK;
  // The run's entries were checked against its box when it was indexed.
  NQ_RETURN_IF_FAILED(stream_->Seek(run.entries_position + uint64_t{entry_size} * e));
  // Seeded with the defaults because the box's `ReadEntry` leaves fields the run does not hold
  // unchanged. Stored per-sample flags thereby also replace the first-sample flags.
  TrackRunEntry stored{entry->duration, entry->size, entry->flags, entry->composition_offset};
  NQ_RETURN_IF_FAILED(TrackFragmentRunBox::ReadEntry(stream_, run.run_flags, &stored));
  *entry = Entry{stored.duration, stored.size, stored.flags, stored.composition_offset};
  return MP4_OK;
}

Mp4Status TrackFragments::RunDuration(uint32_t r, uint64_t* total) {
  const FragmentRun& run = runs_[r];
  if ((run.run_flags & TrackFragmentRunBox::kDuration) == 0) {
    *total = uint64_t{run.default_duration} * run.sample_count;
    return MP4_OK;
  }
  // Stored durations have to be summed entry by entry, one read per sample, which is why callers
  // avoid this when the cursor already knows the end.
  uint64_t sum = 0;
  Entry entry{};
  for (uint32_t e = 0; e < run.sample_count; ++e) {
    NQ_RETURN_IF_FAILED(ReadEntry(r, e, &entry));
    sum += entry.duration;
  }
  *total = sum;
  return MP4_OK;
}

Mp4Status TrackFragments::RunDataSize(NQfileStream* file, uint32_t r, uint64_t* total) {
  // `r` comes straight from the caller here, unlike in the private helpers, which get run numbers
  // already checked.
  if (r >= run_count_) return MP4_ERROR;
  const FragmentRun& run = runs_[r];
  if ((run.run_flags & TrackFragmentRunBox::kSize) == 0) {
    *total = uint64_t{run.default_size} * run.sample_count;
    return MP4_OK;
  }
  NQ_RETURN_IF_FAILED(Stream(file));
  uint64_t sum = 0;
  Entry entry{};
  for (uint32_t e = 0; e < run.sample_count; ++e) {
    NQ_RETURN_IF_FAILED(ReadEntry(r, e, &entry));
    sum += entry.size;
  }
  *total = sum;
  return MP4_OK;
}

Mp4Status TrackFragments::EnsureTime(uint32_t r) {
  if ((runs_[r].state & kTimeKnown) != 0) return MP4_OK;
  // A run without "tfdt" continues from the end of the run before it (the
  // end of the "moov" samples for the first run): resolve the chain from the
  // last run whose time is known.
  uint32_t k = r;
  while (k > 0 && (runs_[k - 1].state & kTimeKnown) == 0) --k;
  // Works forward so that the run before is resolved whenever it is needed. If run 0 starts at 0
  // with 10 samples of 100, run 1 starts at 1000; if run 1 has 5 such samples, run 2 starts at
  // 1500.
  for (uint32_t j = k; j <= r; ++j) {
    uint64_t base = moov_end_time_;
    if (j > 0) {
      uint64_t duration = 0;
      NQ_RETURN_IF_FAILED(RunDuration(j - 1, &duration));
      base = runs_[j - 1].base_dts + duration;
    }
    runs_[j].base_dts = base;
    // Set only once the time is stored. If a later read fails, the runs already resolved stay
    // known and the next call resumes after them.
    runs_[j].state |= kTimeKnown;
  }
  return MP4_OK;
}

Mp4Status TrackFragments::CheckOverlap(uint32_t r) {
  FragmentRun& run = runs_[r];
  // Goes on only for a run that has its own time and was not checked yet. A time derived from the
  // run before cannot overlap it.
  if ((run.state & (kOwnTime | kChecked)) != kOwnTime) return MP4_OK;
  if (r == 0) {
    run.state |= kChecked;
    return MP4_OK;
  }
  uint64_t end = 0;
  const FragmentRun& before = runs_[r - 1];
  // A cursor standing past the last entry of the run before already holds that run's end time,
  // which saves reading all its durations again.
  if (cursor_.valid && cursor_.run == r - 1 && cursor_.entry == before.sample_count) {
    end = cursor_.dts;  // reading in order has just passed it
  } else {
    NQ_RETURN_IF_FAILED(EnsureTime(r - 1));
    uint64_t duration = 0;
    NQ_RETURN_IF_FAILED(RunDuration(r - 1, &duration));
    end = runs_[r - 1].base_dts + duration;
  }
  // Marked only after the end time was obtained, so a failed read leaves the check to be repeated.
  runs_[r].state |= kChecked;
  // For example, a run before that starts at 1000 with 10 samples of 100 ends at 2000; a start of
  // 1900 is noted here but not changed.
  if (runs_[r].base_dts < end) overlapped_ = true;
  return MP4_OK;
}

// Expects `index` below the number of known samples. The cursor's run is tried first, so reading
// in order seldom needs the search.
uint32_t TrackFragments::FindRun(uint32_t index) const {
  if (cursor_.valid) {
    const FragmentRun& run = runs_[cursor_.run];
    if (index >= run.first_sample && index - run.first_sample < run.sample_count) return cursor_.run;
  }
  // The last run that starts at or before `index` (empty runs share their
  // first sample with the next; the search passes them).
  uint32_t lo = 0, hi = run_count_;
  // With runs starting at 0, 10, 10 and 25, index 10 gives run 2, passing over the empty run 1.
  // Empty runs at the end start at the sample total, so a valid index does not reach them.
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (runs_[mid].first_sample <= index) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint64_t TrackFragments::CompositionTime(const FragmentRun& run, uint64_t dts, uint32_t offset) const {
  // The offset is signed for a version-1 run, or when the track is set to treat large values as
  // negative. Smaller values give the same time either way.
  bool is_signed = (run.run_flags & kVersion1) != 0 || (signed_offsets_ && offset >= 0x80000000u);
  // Sign extension to 64 bits makes the unsigned addition subtract: offset 0xFFFFFC00 is -1024, so
  // a decoding time of 5000 becomes 3976.
  if (is_signed) return dts + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset)));
  return dts + offset;
}

// Moves the cursor to the requested sample, reads its entry, and leaves the cursor before the next
// one. The entry's timing is kept in `last_` for `GetEntryTiming`.
Mp4Status TrackFragments::GetSample(NQfileStream* file, uint32_t index, tagBoxSample* sample) {
  last_.valid = false;
  // For the largest 32-bit index the sum wraps to 0 and no walk is asked for; the comparison still
  // rejects it, since the count cannot exceed that index.
  if (SamplesUpTo(index + 1) <= index) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(Stream(file));
  uint32_t r = FindRun(index);
  NQ_RETURN_IF_FAILED(CheckOverlap(r));
  // Taken only after `SamplesUpTo`, because a walk may add runs and so move the array.
  const FragmentRun& run = runs_[r];
  if ((run.state & kBad) != 0) return MP4_ERROR;
  if (DataMissing(run, file)) return MP4_END_OF_FILE;
  NQ_RETURN_IF_FAILED(EnsureTime(r));
  uint32_t e = index - run.first_sample;
  if (Entryless(run)) {
    // Every sample has the defaults: its place is worked out, not walked to.
    uint64_t offset = uint64_t{run.default_size} * e;
    // With a default size of 400 and a duration of 1024, entry 5 lies 2000 bytes and 5120 time
    // units after the run's start, and the loop below stops at its first pass.
    if (run.data_position > UINT64_MAX - offset) return MP4_ERROR;
    cursor_ = Cursor{false, r, e, run.base_dts + uint64_t{run.default_duration} * e, run.data_position + offset};
  } else if (!cursor_.valid || cursor_.run != r || cursor_.entry > e) {
    // The cursor only moves forward, so another run or an earlier entry starts over at entry 0.
    // After sample 7 of a run, sample 9 costs two reads, while sample 5 costs six.
    cursor_ = Cursor{false, r, 0, run.base_dts, run.data_position};
  }
  // Stays invalid until the sample is complete. A failed read midway then makes the next call
  // start afresh instead of trusting a half-moved cursor.
  cursor_.valid = false;
  Entry entry{};
  while (true) {
    NQ_RETURN_IF_FAILED(ReadEntry(r, cursor_.entry, &entry));
    if (cursor_.entry == e) break;
    cursor_.dts += entry.duration;
    cursor_.position += entry.size;
    ++cursor_.entry;
  }
  uint64_t position = cursor_.position;
  if (position > UINT64_MAX - entry.size) return MP4_ERROR;
  uint64_t total = 0;
  // Bytes outside the file are not a sample.
  if (file->GetSourceSize(&total) && (position > total || entry.size > total - position)) return MP4_END_OF_FILE;
  sample->size = entry.size;
  sample->chunkNumber = 0;
  sample->descriptionIndex = run.description_index;
  sample->chunkOffset = position;
  sample->offsetInChunk = 0;
  sample->decodingTime = cursor_.dts;
  sample->compositionTime = CompositionTime(run, cursor_.dts, entry.composition_offset);
  sample->paddingBits = 0;
  // Stored before the cursor advances, while its time is still that of this sample.
  last_ = LastEntry{true, index, cursor_.dts, entry.duration, entry.flags, e + 1 == run.sample_count};
  cursor_.dts += entry.duration;
  cursor_.position = position + entry.size;
  ++cursor_.entry;
  cursor_.valid = true;
  return MP4_OK;
}

Mp4Status TrackFragments::GetEntryTiming(NQfileStream* file, uint32_t index, uint64_t* dts, uint32_t* duration,
                                         bool* sync, bool* run_end) {
  // `GetSample` clears `last_` on entry, so a valid record with this index stems from a call that
  // succeeded; otherwise the sample is read again just for its timing.
  if (!last_.valid || last_.index != index) {
    tagBoxSample sample;
    NQ_RETURN_IF_FAILED(GetSample(file, index, &sample));
  }
  *dts = last_.dts;
  *duration = last_.duration;
  *sync = SyncFlags(last_.flags);
  *run_end = last_.run_end;
  if (*run_end && index + 1 < sample_count_) {
    // The distance to the next run would be negative when its decoding
    // time goes back (taken as given): the entry's own duration stands.
    uint32_t next = FindRun(index + 1);
    NQ_RETURN_IF_FAILED(EnsureTime(next));
    if (runs_[next].base_dts < last_.dts) *run_end = false;
  }
  return MP4_OK;
}

// Fills `sync_before` run by run. The loop advances only after a run's total was added, so a run
// whose entries could not be read is counted from scratch next time.
Mp4Status TrackFragments::CountSyncs() {
  // Runs added since the last count (a refresh) are counted on.
  for (; synced_runs_ < run_count_; ++synced_runs_) {
    FragmentRun& run = runs_[synced_runs_];
    run.sync_before = sync_total_;
    uint32_t n = 0;
    if ((run.run_flags & TrackFragmentRunBox::kFlags) != 0) {
      Entry entry{};
      for (uint32_t e = 0; e < run.sample_count; ++e) {
        NQ_RETURN_IF_FAILED(ReadEntry(synced_runs_, e, &entry));
        if (SyncFlags(entry.flags)) ++n;
      }
    } else if (run.sample_count != 0) {
      // Without per-sample flags only the first sample can differ from the rest. A run of 30 with
      // a sync first sample and non-sync defaults counts 1; with sync defaults it counts 1 + 29.
      n = (SyncFlags(FirstFlags(run)) ? 1 : 0) + (SyncFlags(run.default_flags) ? run.sample_count - 1 : 0);
    }
    sync_total_ += n;
  }
  return MP4_OK;
}

Mp4Status TrackFragments::SyncCount(NQfileStream* file, uint32_t* count) {
  *count = 0;
  if (walker_ != nullptr) NQ_RETURN_IF_FAILED(walker_->Extend(nullptr, UINT64_MAX));
  // Returns before `Stream`, so a track without fragment runs needs no file to report zero.
  if (run_count_ == 0) return MP4_OK;
  NQ_RETURN_IF_FAILED(Stream(file));
  NQ_RETURN_IF_FAILED(CountSyncs());
  *count = sync_total_;
  return MP4_OK;
}

uint32_t TrackFragments::FirstFlags(const FragmentRun& run) {
  return (run.run_flags & TrackFragmentRunBox::kFirstSampleFlags) != 0 ? run.first_sample_flags : run.default_flags;
}

Mp4Status TrackFragments::SyncsBefore(uint32_t r, uint32_t e, uint32_t* n) {
  const FragmentRun& run = runs_[r];
  // Counts by arithmetic: the first sample, then `e - 1` default ones. For `e` 4 with a non-sync
  // first sample and sync defaults, that is 0 + 3.
  if ((run.run_flags & TrackFragmentRunBox::kFlags) == 0) {
    *n = (e > 0 && SyncFlags(FirstFlags(run)) ? 1 : 0) + (e > 1 && SyncFlags(run.default_flags) ? e - 1 : 0);
    return MP4_OK;
  }
  uint32_t count = 0;
  Entry entry{};
  for (uint32_t k = 0; k < e; ++k) {
    NQ_RETURN_IF_FAILED(ReadEntry(r, k, &entry));
    if (SyncFlags(entry.flags)) ++count;
  }
  *n = count;
  return MP4_OK;
}

Mp4Status TrackFragments::SyncInRun(uint32_t r, uint32_t nth, uint32_t* entry_index) {
  const FragmentRun& run = runs_[r];
  if ((run.run_flags & TrackFragmentRunBox::kFlags) == 0) {
    // Without per-sample flags: the first sample, then all or none of the rest.
    bool first = run.sample_count != 0 && SyncFlags(FirstFlags(run));
    if (first && nth == 0) {
      *entry_index = 0;
      return MP4_OK;
    }
    // A sync first sample takes place 0, so the nth is entry n; otherwise counting starts at entry
    // 1, and place 0 is entry 1.
    uint32_t e = first ? nth : nth + 1;
    // The zero test catches `nth + 1` wrapping around.
    if (!SyncFlags(run.default_flags) || e == 0 || e >= run.sample_count) return MP4_ERROR;
    *entry_index = e;
    return MP4_OK;
  }
  Entry entry{};
  for (uint32_t e = 0; e < run.sample_count; ++e) {
    NQ_RETURN_IF_FAILED(ReadEntry(r, e, &entry));
    if (!SyncFlags(entry.flags)) continue;
    if (nth == 0) {
      *entry_index = e;
      return MP4_OK;
    }
    --nth;
  }
  return MP4_ERROR;
}

Mp4Status TrackFragments::RandomAccessPoint(NQfileStream* file, uint32_t ordinal, uint32_t* index) {
  uint32_t total = 0;
  NQ_RETURN_IF_FAILED(SyncCount(file, &total));
  if (ordinal >= total) return MP4_ERROR;
  // The last run whose sync samples begin at or before `ordinal` and that
  // holds one.
  uint32_t lo = 0, hi = run_count_;
  // Runs without sync samples share `sync_before` with the next run, and taking the last match
  // passes them. With counts 0, 3, 3 and 5, ordinal 3 selects run 2, place 0 within it.
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (runs_[mid].sync_before <= ordinal) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  uint32_t e = 0;
  NQ_RETURN_IF_FAILED(SyncInRun(lo, ordinal - runs_[lo].sync_before, &e));
  *index = runs_[lo].first_sample + e;
  return MP4_OK;
}

Mp4Status TrackFragments::NearestRandomAccessIndex(NQfileStream* file, uint32_t index, uint32_t* ordinal) {
  uint32_t total = 0;
  NQ_RETURN_IF_FAILED(SyncCount(file, &total));
  if (total == 0 || index >= sample_count_) return MP4_ERROR;
  uint32_t r = FindRun(index);
  uint32_t in_run = 0;
  NQ_RETURN_IF_FAILED(SyncsBefore(r, index - runs_[r].first_sample, &in_run));
  // This number is also the ordinal of the first sync sample at or after `index`. With sync
  // samples at 0, 30 and 60, index 40 gives 2; the distances are 10 back to 30 and 20 on to 60, so
  // the result is ordinal 1.
  uint32_t before = runs_[r].sync_before + in_run;  // sync samples before `index`
  // No sync sample lies at or after `index`, so the last one is the nearest.
  if (before >= total) {
    *ordinal = total - 1;
    return MP4_OK;
  }
  uint32_t next = 0;
  NQ_RETURN_IF_FAILED(RandomAccessPoint(file, before, &next));
  // Either `index` is itself a sync sample or there is none before it to compare with.
  if (next == index || before == 0) {
    *ordinal = before;
    return MP4_OK;
  }
  uint32_t prev = 0;
  NQ_RETURN_IF_FAILED(RandomAccessPoint(file, before - 1, &prev));
  *ordinal = index - prev <= next - index ? before - 1 : before;
  return MP4_OK;
}

Mp4Status TrackFragments::NearestRandomAccessByTime(NQfileStream* file, uint64_t time, uint32_t* index,
                                                    uint32_t* ordinal, uint64_t* cts) {
  uint32_t total = 0;
  NQ_RETURN_IF_FAILED(SyncCount(file, &total));
  if (total == 0) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(EnsureTime(run_count_ - 1));
  // The run the time falls in by decoding time; its sync samples and those
  // of its neighbours are the candidates, and further runs are looked at
  // only while a side has none.
  uint32_t lo = 0, hi = run_count_;
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (runs_[mid].base_dts <= time) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  bool found = false;
  uint64_t best_distance = 0;
  // Keeps the best candidate directly in the output parameters, so they are meaningful only when
  // the whole call succeeds.
  auto consider = [&](uint32_t r, uint32_t e, uint64_t dts, const Entry& entry) {
    uint64_t c = CompositionTime(runs_[r], dts, entry.composition_offset);
    uint64_t distance = c > time ? c - time : time - c;
    uint32_t sample = runs_[r].first_sample + e;
    // Runs are not scanned in sample order, so a tie is settled by sample number and not by which
    // candidate came first.
    bool earlier = found && sample < *index;
    if (!found || distance < best_distance || (distance == best_distance && earlier)) {
      found = true;
      best_distance = distance;
      *index = sample;
      *cts = c;
      *ordinal = runs_[r].sync_before;  // completed below
    }
  };
  auto scan = [&](uint32_t r, bool* any) -> Mp4Status {
    const FragmentRun& run = runs_[r];
    // A skipped run leaves `any` false, so the search on that side goes on to the next run.
    if ((run.state & kBad) != 0 || DataMissing(run, file)) return MP4_OK;
    uint64_t dts = run.base_dts;
    Entry entry{};
    if (Entryless(run)) {
      // Composition equals decoding time: the candidates are the first
      // sample and the default samples around the time.
      if (run.sample_count == 0) return MP4_OK;
      if (SyncFlags(FirstFlags(run))) {
        *any = true;
        consider(r, 0, dts, entry);
      }
      if (run.sample_count < 2 || !SyncFlags(run.default_flags)) return MP4_OK;
      *any = true;
      uint64_t d = run.default_duration;
      // Estimates the entry whose time is at or just before the target. From 1000 in steps of 100,
      // time 1250 gives 2, and entries 2 (1200) and 3 (1300) are compared. The floor of 1 skips
      // the first sample, handled above; a zero duration also gives 1, as those samples share one
      // time.
      uint64_t q = d == 0 || time <= dts ? 1 : (time - dts) / d;
      if (q < 1) q = 1;
      if (q > run.sample_count - 1) q = run.sample_count - 1;
      for (uint64_t e = q; e <= q + 1 && e < run.sample_count; ++e)
        consider(r, static_cast<uint32_t>(e), dts + d * e, entry);
      return MP4_OK;
    }
    // Composition offsets can reorder samples, so passing the target in decoding time is no reason
    // to stop; the whole run is read.
    for (uint32_t e = 0; e < run.sample_count; ++e) {
      NQ_RETURN_IF_FAILED(ReadEntry(r, e, &entry));
      if (SyncFlags(entry.flags)) {
        *any = true;
        consider(r, e, dts, entry);
      }
      dts += entry.duration;
    }
    return MP4_OK;
  };
  bool any = false;
  NQ_RETURN_IF_FAILED(scan(lo, &any));
  bool any_before = false;
  for (uint32_t r = lo; r-- > 0 && !any_before;) NQ_RETURN_IF_FAILED(scan(r, &any_before));
  bool any_after = false;
  for (uint32_t r = lo + 1; r < run_count_ && !any_after; ++r) NQ_RETURN_IF_FAILED(scan(r, &any_after));
  // Reached when the sync samples counted are all in runs that `scan` skipped.
  if (!found) return MP4_ERROR;
  // The ordinal: sync samples before the chosen one.
  uint32_t r = FindRun(*index);
  uint32_t in_run = 0;
  NQ_RETURN_IF_FAILED(SyncsBefore(r, *index - runs_[r].first_sample, &in_run));
  *ordinal = runs_[r].sync_before + in_run;
  return MP4_OK;
}

Mp4Status TrackFragments::EndTime(NQfileStream* file, uint64_t* time) {
  *time = 0;
  if (walker_ != nullptr) NQ_RETURN_IF_FAILED(walker_->Extend(nullptr, UINT64_MAX));
  if (run_count_ == 0) return MP4_OK;
  NQ_RETURN_IF_FAILED(Stream(file));
  NQ_RETURN_IF_FAILED(EnsureTime(run_count_ - 1));
  uint64_t duration = 0;
  // An empty last run contributes nothing, so the result is then its start time.
  NQ_RETURN_IF_FAILED(RunDuration(run_count_ - 1, &duration));
  *time = runs_[run_count_ - 1].base_dts + duration;
  return MP4_OK;
}

Mp4Status TrackFragments::TotalSize(NQfileStream* file, uint64_t* total) {
  if (walker_ != nullptr) NQ_RETURN_IF_FAILED(walker_->Extend(nullptr, UINT64_MAX));
  uint64_t sum = 0;
  for (uint32_t r = 0; r < run_count_; ++r) {
    uint64_t run_size = 0;
    // Opens the stream only if a run stores per-sample sizes; the others are a multiplication.
    NQ_RETURN_IF_FAILED(RunDataSize(file, r, &run_size));
    sum += run_size;
  }
  *total = sum;
  return MP4_OK;
}

Mp4Status TrackFragments::FindByDecodingTime(NQfileStream* file, uint64_t time, uint32_t* index, bool* found) {
  *found = false;
  // Opened before the walk because resolving a run's time may read the durations of the run before
  // it.
  NQ_RETURN_IF_FAILED(Stream(file));
  // Walk on while the last run known begins at or before the time: a later
  // one may still hold the answer.
  while (true) {
    if (run_count_ != 0) {
      NQ_RETURN_IF_FAILED(EnsureTime(run_count_ - 1));
      if (runs_[run_count_ - 1].base_dts > time) break;
    }
    uint32_t before = sample_count_;
    uint32_t runs_before = run_count_;
    if (walker_ == nullptr) break;
    // Asks for just one sample more than is known, in 64 bits so that the sum cannot wrap, to
    // index no further than the time requires.
    NQ_RETURN_IF_FAILED(walker_->Extend(this, uint64_t{sample_count_} + 1));
    // The run count is compared too, since a walk may add only empty runs and still have made
    // progress.
    if (sample_count_ == before && run_count_ == runs_before) break;
  }
  if (run_count_ == 0) return MP4_OK;
  // The last run with samples that begins at or before the time.
  uint32_t lo = 0, hi = run_count_;  // runs [0, lo] begin at or before it
  if (runs_[0].base_dts > time) {
    // Stands for no run at all: the time lies before the first one. The step back over empty runs
    // can end here as well.
    lo = UINT32_MAX;
  } else {
    while (hi - lo > 1) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (runs_[mid].base_dts <= time) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
  while (lo != UINT32_MAX && runs_[lo].sample_count == 0) lo = lo == 0 ? UINT32_MAX : lo - 1;
  if (lo == UINT32_MAX) return MP4_OK;
  const FragmentRun& run = runs_[lo];
  uint32_t e = 0;
  if (Entryless(run)) {
    // From 1000 in steps of 100, time 1250 gives entry 2; a time past the run's end is clamped to
    // its last sample. With a zero duration all samples share the start time, so the last one is
    // the answer.
    uint64_t steps = run.default_duration == 0 ? run.sample_count - 1 : (time - run.base_dts) / run.default_duration;
    e = steps >= run.sample_count ? run.sample_count - 1 : static_cast<uint32_t>(steps);
  } else if ((run.run_flags & TrackFragmentRunBox::kDuration) == 0) {
    // Other fields are stored per sample, but the durations are uniform, so no entry has to be
    // read.
    uint64_t steps = run.default_duration == 0 ? run.sample_count - 1 : (time - run.base_dts) / run.default_duration;
    e = steps >= run.sample_count ? run.sample_count - 1 : static_cast<uint32_t>(steps);
  } else {
    uint64_t dts = run.base_dts;
    Entry entry{};
    for (uint32_t k = 0; k < run.sample_count; ++k) {
      // `e` trails the loop by one accepted entry: it keeps the last sample that starts at or
      // before the time, or the run's last sample if the time lies beyond.
      if (dts > time) break;
      e = k;
      NQ_RETURN_IF_FAILED(ReadEntry(lo, k, &entry));
      dts += entry.duration;
    }
  }
  *index = run.first_sample + e;
  *found = true;
  return MP4_OK;
}
