// "moof": one movie fragment. Reads "mfhd" and each "traf" ("tfhd", "tfdt",
// the "trun" headers) and hands every run to its track's fragment index;
// the run entries are not read.
#ifndef NQMP4CORE_FRAGMENT_MOVIE_FRAGMENT_BOX_H
#define NQMP4CORE_FRAGMENT_MOVIE_FRAGMENT_BOX_H

#include "box/box.h"

class MovieExtendsBox;
class TrackFragments;

// Finds the fragment index of a track by its identifier (nullptr: a track
// the movie does not have), and hears what the reading of a fragment found
// damaged or passed over (a text that lives as long as the program).
class FragmentTracks {
 public:
  virtual ~FragmentTracks() = default;
  virtual TrackFragments* FindTrack(uint32_t track_id) = 0;
  virtual void Note(const char* why) = 0;
  // Hears of a "pssh" box of the fragment (its whole box: start and size).
  virtual void NotePssh(uint64_t /*start*/, uint64_t /*size*/) {}
};

class MovieFragmentBox : public Box {
 public:
  MovieFragmentBox();
  // Indexes the fragment's runs, reading nothing outside the box: a child
  // that claims more than the box that holds it is cut at that box's end. A
  // damaged track fragment (a run that cannot be placed, a description that
  // does not exist, a box too small for its fields) is indexed with its runs
  // marked bad, or passed over, so that reading them fails; every finding
  // goes to `tracks.Note`. A status other than MP4_OK means the box itself
  // could not be read (its runs indexed so far stay: the caller rolls them
  // back).
  [[nodiscard]] Mp4Status ReadInto(const MovieExtendsBox* mvex, FragmentTracks& tracks);

  uint32_t GetSequenceNumber() const { return sequence_number_; }

  // The texts of the notes.
  static constexpr const char* kOverlap = "fragment decoding times overlap: taken as given";

 private:
  // Where the data of a run ends: known, or to be summed from the run's
  // entries when a later run or track fragment starts there without saying so.
  struct DataEnd {
    uint64_t position = 0;
    TrackFragments* track = nullptr;  // set: the end of this track's run `run`
    uint32_t run = 0;
  };
  [[nodiscard]] Mp4Status Resolve(DataEnd* end);
  [[nodiscard]] Mp4Status ReadTrackFragment(uint64_t begin, uint64_t end, const MovieExtendsBox* mvex,
                                            FragmentTracks& tracks, DataEnd* previous_end);
  uint32_t sequence_number_ = 0;
};

#endif
