// "moof": one movie fragment. Reads "mfhd" and each "traf" ("tfhd", "tfdt",
// the "trun" headers) and hands every run to its track's fragment index;
// the run entries are not read.
#ifndef NQMP4CORE_FRAGMENT_MOVIE_FRAGMENT_BOX_H
#define NQMP4CORE_FRAGMENT_MOVIE_FRAGMENT_BOX_H

#include "box/box.h"

class MovieExtendsBox;
class TrackFragments;

// Finds the fragment index of a track by its identifier (nullptr: a track
// the movie does not have).
class FragmentTracks {
 public:
  virtual ~FragmentTracks() = default;
  virtual TrackFragments* FindTrack(uint32_t track_id) = 0;
};

class MovieFragmentBox : public Box {
 public:
  MovieFragmentBox();
  // Indexes the fragment's runs. A damaged track fragment (a run that
  // cannot be placed, a description that does not exist, a decoding time
  // that goes backwards) is indexed with its runs marked bad, so that
  // reading them fails; `damage` receives the first such finding (MP4_OK
  // when none). A status other than MP4_OK means the box itself could not
  // be read.
  [[nodiscard]] Mp4Status ReadInto(const MovieExtendsBox* mvex, FragmentTracks& tracks, const char** damage);

  uint32_t GetSequenceNumber() const { return sequence_number_; }

 private:
  // Where the data of a run ends: known, or to be summed from the run's
  // entries when a later run or track fragment starts there without saying so.
  struct DataEnd {
    uint64_t position = 0;
    TrackFragments* track = nullptr;  // set: the end of this track's run `run`
    uint32_t run = 0;
  };
  [[nodiscard]] Mp4Status Resolve(DataEnd* end);
  [[nodiscard]] Mp4Status ReadTrackFragment(Box& traf, const MovieExtendsBox* mvex, FragmentTracks& tracks,
                                            DataEnd* previous_end, const char** damage);
  uint32_t sequence_number_ = 0;
};

#endif
