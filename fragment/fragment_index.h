// The movie fragments of a file: the defaults of "mvex", one TrackFragments
// per track of the movie, and the walk over the top-level boxes that indexes
// each complete "moof" (again from where it stopped, for a growing file).
#ifndef NQMP4CORE_FRAGMENT_FRAGMENT_INDEX_H
#define NQMP4CORE_FRAGMENT_FRAGMENT_INDEX_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "fragment/fragment_directory.h"
#include "fragment/movie_fragment_box.h"
#include "fragment/track_fragments.h"

class NQfileStream;
class MovieBox;
class MovieExtendsBox;
class TrackFragments;

class FragmentIndex : public FragmentTracks, public FragmentWalker {
 public:
  FragmentIndex();
  ~FragmentIndex() override;
  FragmentIndex(const FragmentIndex&) = delete;
  FragmentIndex& operator=(const FragmentIndex&) = delete;

  // One index per track of `movie`, and the "mvex" below it. `stream` is
  // the file's stream (a clone of it is kept for the walks).
  // `start`: where the walks begin (the first "moof").
  [[nodiscard]] Mp4Status Init(NQfileStream* stream, MovieBox* movie, bool signed_offsets, uint64_t start);
  // The index of a track (nullptr: the movie has no such track); it grows
  // as it is asked.
  TrackFragments* Track(uint32_t track_id) { return FindTrack(track_id); }
  // Indexes every fragment complete now from where the last walk stopped
  // (also those a file still being written has completed since): a "moof"
  // whose box, or whose "mdat" right after it, runs past the end of the
  // data (or whose size is still 0) is left for the next walk. What a walk
  // takes depends only on the bytes up to the box it stops at, so that a
  // walk resumed after growth ends where a walk of the grown data from the
  // start would.
  [[nodiscard]] Mp4Status Walk();
  // Where the last whole walk stopped.
  enum WalkState : uint32_t {
    kAtEnd = 0,    // at the end of the data, at a box boundary (or in a box that runs to the end)
    kWaiting = 1,  // in a box the data cuts short: it is still being written
    kDamaged = 2,  // at data that is not a box: growth will not help
  };
  WalkState State() const { return state_; }
  [[nodiscard]] Mp4Status Extend(const TrackFragments* track, uint64_t want) override;

  TrackFragments* FindTrack(uint32_t track_id) override;

  // Every complete fragment (walks them first).
  uint32_t FragmentCount() {
    (void)Extend(nullptr, UINT64_MAX);
    return fragment_count_;
  }
  // What the walks found damaged or passed over: the `index`-th note (from
  // 0), or nullptr. Those that depend on what was read since, or on how much
  // data there is now, come last.
  const char* NoteAt(uint32_t index);
  // The index the file carries ("sidx" or "mfra"), read at the first call;
  // an empty one when the file has none or it was left out (noted).
  const FragmentDirectory& Directory();
  // The fragment samples of `track`: exact once every fragment is walked
  // (and then true through `exact`), else worked out from the fragments
  // walked so far (at least one of this track's, when there is one) and
  // the number of fragments the index lists or the bytes they span.
  uint32_t EstimateSamples(TrackFragments* track, bool* exact);
  void Note(const char* why) override;

 private:
  [[nodiscard]] Mp4Status ReadMovieExtends(MovieBox* movie);

  NQfileStream* stream_ = nullptr;  // own clone
  MovieExtendsBox* mvex_ = nullptr;
  TrackFragments** tracks_ = nullptr;  // NQMalloc, track_count_ slots
  uint32_t track_count_ = 0;
  [[nodiscard]] Mp4Status WalkOn(const TrackFragments* track, uint64_t want);

  FragmentDirectory directory_;
  bool directory_read_ = false;
  uint64_t movie_end_ = 0;
  FragmentDirectory::TrackScale* scales_ = nullptr;  // NQMalloc, track_count_ slots

  uint64_t resume_ = 0;
  uint64_t start_ = 0;  // where the first walk began
  bool at_end_ = false;   // the last walk reached the end of the complete fragments
  bool walking_ = false;  // a walk is running (its reads never ask for another)
  uint32_t fragment_count_ = 0;
  WalkState state_ = kAtEnd;
  TrackFragments::Mark* marks_ = nullptr;  // NQMalloc, track_count_ slots: before the fragment being read
  static constexpr uint32_t kMaxNotes = 8;
  const char* notes_[kMaxNotes] = {};
  uint32_t note_count_ = 0;
};

#endif
