// The two handles of the C interface: the file handle behind the
// nqmp4corefile_ functions and the track handle behind the nqmp4coretrack_
// functions. Callers see them as opaque; only the library reads the fields.
#ifndef NQMP4CORE_API_HANDLES_H
#define NQMP4CORE_API_HANDLES_H

#include <cstdint>

#include "api/nqmp4core.h"
#include "platform/nq_http.h"

namespace nq {
struct TrackExtras;
}
class NQfileStream;
class MovieBox;
class FileTypeBox;
class FragmentIndex;
class TrackBox;
class TrackFragments;
class SampleTableBox;
struct tagBoxSample;
class TagTable;
class ChapterTrack;

// The file handle: allocated with NQMalloc; each field holds one reference.
// A handle an open function returned always has a stream and a movie.
struct Mp4CoreFile {
  NQfileStream* stream;
  MovieBox* movie;        // none until a "moov" has been read
  FileTypeBox* fileType;  // none when the file has no "ftyp"
  // Made on the first question about tags or chapters; owned (NQMalloc).
  TagTable* tags;
  ChapterTrack* chapterTrack;
  uint32_t openFlags;     // MP4_OPEN_* bits of the open (0: the strict open)
  FragmentIndex* fragments;  // with MP4_OPEN_FRAGMENTS; owned
  uint64_t fragmentStart;    // with MP4_OPEN_FRAGMENTS: where the scan left the fragments
  bool fragmentFound;        // a "moof" followed the movie at the top level
  bool movieFirst;           // no "mdat" came before the movie
  // What a tolerant open passed over, for nqmp4corefile_get_open_note.
  static constexpr uint32_t kMaxNotes = 8;
  uint32_t noteCount;
  char notes[kMaxNotes][96];
};

namespace nq {
// The statistics of a file opened by address; false for any other source.
inline bool GetHttpStats(const Mp4CoreFile* file, HttpStats* stats) {
  return file != nullptr && GetHttpStats(file->stream, stats);
}
}  // namespace nq

// Destroys what the metadata functions made for `file`.
void ReleaseMetadata(Mp4CoreFile* file);

// Allocated with NQMalloc. Refers into its file's box tree without holding
// references: it must be closed before the file.
struct Mp4CoreTrack {
  uint32_t sampleCount;         // PROP_SAMPLE_COUNT of the track at open
  uint32_t sampleIndex;         // the sample the handle stands at (sampleCount at the end)
  uint32_t randomAccessIndex;   // place among the random access points
  uint32_t randomAccessCount;   // PROP_RANDOM_ACCESS_COUNT of the track at open
  uint8_t sampleStart;          // nonzero when the next piece begins a sample
  tagBoxSample* sample;         // owned; describes the sample at sampleIndex
  TrackBox* track;              // not owned
  SampleTableBox* sampleTable;  // not owned; none when the track has none
  void* fileHandle;             // the raw handle of the file's stream
  // Status of the last lookup for `sample`; while it is not MP4_OK the record
  // (still the last sample loaded whole) is not delivered from, and the
  // lookup is tried again first.
  Mp4Status sampleStatus;
  // With MP4_OPEN_FRAGMENTS: the samples of the "moov" come first, then the
  // fragment samples of `fragments` (not owned; nullptr without fragments).
  // sampleCount and randomAccessCount then follow the index as it grows.
  TrackFragments* fragments;
  NQfileStream* stream;  // the file's stream, not owned
  uint32_t moovSampleCount;
  uint32_t moovRandomAccessCount;
  uint32_t movieTimescale;      // of the file's movie header, for the edit list
  nq::TrackExtras* extras;      // owned; made on first use by the codec and timeline functions
};

// The one lookup of a sample's record behind the handle (api/sample_lookup.h,
// inline: a pass over every sample makes it once per sample): the reading
// functions and get_sample_info both go through it, so that samples from
// other sources (movie fragments) reach both alike.
// With fragments: walks them on until the handle knows `want` samples (its
// sampleCount then says how many there are).
void KnowSamplesUpTo(Mp4CoreTrack* track, uint32_t want);
// Frees what the codec and timeline functions made for the handle.
void ReleaseTrackExtras(Mp4CoreTrack* track);

#endif
