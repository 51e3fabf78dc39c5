// The file handle and the scan of the top-level boxes.
#ifndef NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H
#define NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H

#include "api/nqmp4core_types.h"

class NQfileStream;
class MovieBox;
class FileTypeBox;
class FragmentIndex;

// The file handle: allocated with NQMalloc; each field holds one reference.
struct Mp4CoreFile {
  NQfileStream* stream;
  MovieBox* movie;        // none until a "moov" has been read
  FileTypeBox* fileType;  // none when the file has no "ftyp"
  uint32_t openFlags;     // MP4_OPEN_* bits of the open (0: the specified open)
  FragmentIndex* fragments;  // with MP4_OPEN_FRAGMENTS; owned
  uint64_t fragmentStart;    // with MP4_OPEN_FRAGMENTS: where the scan left the fragments
  // What a tolerant open passed over, for nqmp4corefile_get_open_note.
  static constexpr uint32_t kMaxNotes = 8;
  uint32_t noteCount;
  char notes[kMaxNotes][96];
};

// Keeps a note of what an open passed over (at most kMaxNotes are kept).
void AddOpenNote(Mp4CoreFile* file, const char* text, uint32_t trackId);

// Scans the top level of a handle whose stream is open: reads "ftyp" and
// "moov", skips everything else. MP4_NO_MOVIE when no "moov" was read.
Mp4Status do_mp4_open(Mp4CoreFile* file);

#endif
