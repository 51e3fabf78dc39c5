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
class TrackReader;
class PsshStore;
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
  nq::PsshStore* pssh;       // made on the first question about "pssh" boxes; owned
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
// references: it must be closed before the file. The reading state, the
// sample index and the presentation timeline are the reader's
// (track/track_reader.h); the rest is what the codec functions ask.
struct Mp4CoreTrack {
  TrackBox* track;              // not owned
  SampleTableBox* sampleTable;  // not owned; none when the track has none
  void* fileHandle;             // the raw handle of the file's stream
  // With MP4_OPEN_FRAGMENTS: the track's fragment samples, which the reader
  // puts after those of the "moov" (not owned; nullptr without fragments).
  TrackFragments* fragments;
  NQfileStream* stream;         // the file's stream, not owned
  uint32_t movieTimescale;      // of the file's movie header, for the edit list
  nq::TrackReader* reader;      // owned (NQMalloc); always there on an open handle
  nq::TrackExtras* extras;      // owned; made on first use by the codec functions
};

// Frees what the codec functions made for the handle.
void ReleaseTrackExtras(Mp4CoreTrack* track);

#endif
