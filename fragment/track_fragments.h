// The samples that movie fragments add to one track: an index of one record
// per "trun" and a cursor over the run entries, which stay in the file.
#ifndef NQMP4CORE_FRAGMENT_TRACK_FRAGMENTS_H
#define NQMP4CORE_FRAGMENT_TRACK_FRAGMENTS_H

#include <cstdint>

#include "api/nqmp4core_types.h"

class NQfileStream;
struct tagBoxSample;

// One "trun" of one track fragment, with the defaults that apply to it
// already resolved (see ResolveRunDefaults). 64 bytes.
struct FragmentRun {
  uint64_t entries_position;  // file position of the first entry
  uint64_t data_position;     // file position of the first sample's bytes
  uint64_t base_dts;          // decoding time of the first sample, once kTimeKnown
  uint32_t first_sample;      // number of the first sample among the track's fragment samples
  uint32_t sample_count;
  uint32_t run_flags;  // the "trun" flags; bit 24 set for a version-1 run
  uint32_t first_sample_flags;
  uint32_t default_duration;
  uint32_t default_size;
  uint32_t default_flags;
  uint32_t description_index;
  uint32_t sync_before;  // sync samples of the earlier runs, once counted
  uint32_t state;        // kTimeKnown, kBad, kOwnTime, kChecked
};

// Precedence of the fragment defaults, in one place: a "tfhd" field wins
// over the track's "trex", a "trun" first-sample flag over both for the
// first sample, and a per-sample field over everything.
struct RunDefaults {
  uint32_t description_index;
  uint32_t duration;
  uint32_t size;
  uint32_t flags;
};
struct TrackExtends;
class TrackFragmentHeaderBox;
RunDefaults ResolveRunDefaults(const TrackExtends* trex, const TrackFragmentHeaderBox& tfhd);

class TrackFragments;

// Indexes fragments on request: a track's index grows as far as the
// questions asked of it need (reading on, a count, a seek).
class FragmentWalker {
 public:
  virtual ~FragmentWalker() = default;
  // Walks on until `track` knows at least `want` samples (nullptr: every
  // complete fragment), or to the end of the complete fragments.
  [[nodiscard]] virtual Mp4Status Extend(const TrackFragments* track, uint64_t want) = 0;
};

// Cache invariant: while `cursor_.valid`, the cursor stands before entry
// `cursor_.entry` of run `cursor_.run`, and `dts`/`position` are that
// sample's decoding time and file position. The next sample in order costs
// one entry read; any other sample a scan from the start of its run.
class TrackFragments {
 public:
  static constexpr uint32_t kTimeKnown = 1;
  static constexpr uint32_t kBad = 2;
  static constexpr uint32_t kOwnTime = 4;  // the time comes from a "tfdt"
  static constexpr uint32_t kChecked = 8;  // that time was checked against the run before
  static constexpr uint32_t kVersion1 = 1u << 24;

  TrackFragments(FragmentWalker* walker, uint32_t track_id, uint32_t description_count, uint64_t moov_end_time,
                 bool signed_offsets);
  ~TrackFragments();
  TrackFragments(const TrackFragments&) = delete;
  TrackFragments& operator=(const TrackFragments&) = delete;

  uint32_t TrackId() const { return track_id_; }
  uint32_t DescriptionCount() const { return description_count_; }
  // Appends a run (its first_sample, sync_before and state are set here
  // from `time_known`/`bad`). False when memory or the 32-bit sample count
  // runs out.
  bool AddRun(FragmentRun run, bool time_known, bool bad);
  void CountFragment() { ++fragment_count_; }
  // What the index holds, to go back to when a fragment is read again.
  struct Mark {
    uint32_t runs, samples, fragments;
  };
  Mark GetMark() const { return Mark{run_count_, sample_count_, fragment_count_}; }
  // Forgets the runs added since `mark` (every cache that may point at them
  // too).
  void RollBack(const Mark& mark);
  // Whether a run's decoding time was found to lie before the end of the
  // run before it (the times are taken as given all the same).
  bool Overlapped() const { return overlapped_; }
  // Where the data of the runs without per-sample sizes ends, the furthest
  // of them (UINT64_MAX when that cannot be worked out): such a run is
  // readable once the data reaches its end.
  uint64_t DefaultDataEnd() const { return default_data_end_; }

  // Every fragment sample (all complete fragments walked first).
  uint32_t SampleCount();
  // At least `want` samples when the fragments hold them: walks only as far
  // as that needs. Returns the number known then.
  uint32_t SamplesUpTo(uint32_t want);
  // What the walks so far found.
  uint32_t KnownSampleCount() const { return sample_count_; }
  uint32_t RunCount() const { return run_count_; }
  uint32_t FragmentCount();
  // The fragments with this track known so far, without walking on.
  uint32_t FragmentCountKnown() const { return fragment_count_; }
  // The last sample whose decoding time is at or before `time` (*found
  // false when the first is later already, or there is none): walks only
  // until a fragment that begins after the time is known, then searches
  // the runs by their decoding times and that run's entries in order.
  [[nodiscard]] Mp4Status FindByDecodingTime(NQfileStream* file, uint64_t time, uint32_t* index, bool* found);
  const FragmentRun* LastRun() const { return run_count_ != 0 ? &runs_[run_count_ - 1] : nullptr; }
  // Run `r` (from 0, in the order the walks found them), or nullptr.
  const FragmentRun* Run(uint32_t r) const { return r < run_count_ ? &runs_[r] : nullptr; }
  // What the reads of run entries cost so far (zero before the first).
  uint64_t EntryBytesRead() const;
  uint64_t EntrySeeks() const;
  // Bytes the index holds.
  uint64_t IndexBytes() const { return uint64_t{run_capacity_} * sizeof(FragmentRun); }

  // Fills `sample` for fragment sample `index` (from 0): size, position (as
  // chunkOffset, offsetInChunk 0), times, description index.
  [[nodiscard]] Mp4Status GetSample(NQfileStream* file, uint32_t index, tagBoxSample* sample);
  // The decoding time of sample `index` with the duration and sync flag its
  // "trun" entry gives (the entry GetSample just read, or read again), and
  // whether it is the last sample of its run: a run's last duration need not
  // reach the next run's start.
  [[nodiscard]] Mp4Status GetEntryTiming(NQfileStream* file, uint32_t index, uint64_t* dts, uint32_t* duration,
                                         bool* sync, bool* run_end);
  // Sync samples among the fragment samples (counted at the first call).
  [[nodiscard]] Mp4Status SyncCount(NQfileStream* file, uint32_t* count);
  // Fragment sample number of sync sample `ordinal` (from 0).
  [[nodiscard]] Mp4Status RandomAccessPoint(NQfileStream* file, uint32_t ordinal, uint32_t* index);
  // The place among the sync samples of the one nearest sample `index`
  // (the earlier on a tie).
  [[nodiscard]] Mp4Status NearestRandomAccessIndex(NQfileStream* file, uint32_t index, uint32_t* ordinal);
  // The sync sample whose composition time is nearest `time` (the earlier
  // on a tie): its number, its place among the sync samples, its time.
  [[nodiscard]] Mp4Status NearestRandomAccessByTime(NQfileStream* file, uint64_t time, uint32_t* index,
                                                    uint32_t* ordinal, uint64_t* cts);
  // The decoding time just after the last fragment sample (0 without any).
  [[nodiscard]] Mp4Status EndTime(NQfileStream* file, uint64_t* time);
  // Sum of the sizes of every fragment sample.
  [[nodiscard]] Mp4Status TotalSize(NQfileStream* file, uint64_t* total);
  // Sum of the sizes of run `r` (the end of its data).
  [[nodiscard]] Mp4Status RunDataSize(NQfileStream* file, uint32_t r, uint64_t* total);

 private:
  struct Entry {
    uint32_t duration, size, flags, composition_offset;
  };
  [[nodiscard]] Mp4Status Stream(NQfileStream* file);
  [[nodiscard]] Mp4Status ReadEntry(uint32_t r, uint32_t e, Entry* entry);
  [[nodiscard]] Mp4Status EnsureTime(uint32_t r);
  // Notes (Overlapped) when run r's own decoding time lies before the end
  // of the run before it: the time is taken as given.
  [[nodiscard]] Mp4Status CheckOverlap(uint32_t r);
  // A run without per-sample sizes whose data the file does not hold whole
  // (yet): its samples are refused, as a whole, until it does.
  static bool DataMissing(const FragmentRun& run, NQfileStream* file);
  [[nodiscard]] Mp4Status RunDuration(uint32_t r, uint64_t* total);
  [[nodiscard]] Mp4Status CountSyncs();
  [[nodiscard]] Mp4Status SyncInRun(uint32_t r, uint32_t nth, uint32_t* entry);
  // Sync samples among the first `e` of run `r`.
  [[nodiscard]] Mp4Status SyncsBefore(uint32_t r, uint32_t e, uint32_t* n);
  static uint32_t FirstFlags(const FragmentRun& run);
  // A run that holds no per-sample field: its samples are found by
  // arithmetic, whatever their number (which nothing in the box bounds).
  static bool Entryless(const FragmentRun& run) { return (run.run_flags & 0xF00u) == 0; }
  uint32_t FindRun(uint32_t index) const;
  uint64_t CompositionTime(const FragmentRun& run, uint64_t dts, uint32_t offset) const;
  static bool SyncFlags(uint32_t flags) { return (flags & 0x00010000u) == 0; }

  FragmentWalker* walker_;
  uint32_t track_id_;
  uint32_t description_count_;
  uint64_t moov_end_time_;
  bool signed_offsets_;
  FragmentRun* runs_ = nullptr;  // NQMalloc
  uint32_t run_count_ = 0;
  uint32_t run_capacity_ = 0;
  uint32_t sample_count_ = 0;
  uint32_t fragment_count_ = 0;
  uint32_t synced_runs_ = 0;  // runs whose sync_before is set
  uint32_t sync_total_ = 0;   // sync samples in the first synced_runs_ runs
  bool overlapped_ = false;
  uint64_t default_data_end_ = 0;
  NQfileStream* stream_ = nullptr;  // private clone, made at the first entry read
  struct Cursor {
    bool valid;
    uint32_t run;
    uint32_t entry;
    uint64_t dts;
    uint64_t position;
  } cursor_{false, 0, 0, 0, 0};
  // The entry GetSample read last.
  struct LastEntry {
    bool valid;
    uint32_t index;
    uint64_t dts;
    uint32_t duration;
    uint32_t flags;
    bool run_end;
  } last_{false, 0, 0, 0, 0, false};
};

#endif
