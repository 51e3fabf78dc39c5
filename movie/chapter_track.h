// A QuickTime chapter track: the text track that another track names with a
// "chap" track reference. Each of its samples is one chapter: the sample's
// time is the chapter's start, its text (a 16-bit length, then UTF-8, or
// UTF-16 in either byte order behind its mark) the title.
#ifndef NQMP4CORE_MOVIE_CHAPTER_TRACK_H
#define NQMP4CORE_MOVIE_CHAPTER_TRACK_H

#include <cstdint>

#include "api/nqmp4core_types.h"

class MovieBox;
class TrackBox;
class SampleTableBox;
class NQfileStream;

class ChapterTrack {
 public:
  // The track of the first "chap" reference that names a track of the
  // movie with samples, or none (Found() false).
  explicit ChapterTrack(MovieBox* movie);

  bool Found() const { return table_ != nullptr; }
  uint32_t Count() const { return count_; }
  // End of the track (its media duration, or the last sample's start when
  // that lies later), in 100 ns units.
  uint64_t End() const { return end_; }
  // Chapter `index` (from 0): start and end in 100 ns units (the end is the
  // next chapter's start, or End() for the last) and the title, cut to at
  // most `capacity` bytes at a character boundary and zero-terminated
  // (`title` may be nullptr). MP4_ERROR outside the track; the status of a
  // table or data read that fails.
  [[nodiscard]] Mp4Status Get(uint32_t index, NQfileStream* stream, uint64_t* start, uint64_t* end, char* title,
                              uint32_t capacity);

 private:
  [[nodiscard]] Mp4Status StartOf(uint32_t index, uint64_t* start);
  [[nodiscard]] Mp4Status ReadTitle(uint64_t position, uint32_t size, NQfileStream* stream, char* title,
                                    uint32_t capacity);

  SampleTableBox* table_ = nullptr;
  uint32_t count_ = 0;
  uint32_t timescale_ = 0;
  uint64_t end_ = 0;
};

// `units` of a time scale in 100 ns units, without overflow in between
// (saturating at the largest value).
uint64_t UnitsToHundredNs(uint64_t units, uint32_t timescale);

#endif
