// The scan of the top-level boxes: what it found, for the open to keep.
#ifndef NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H
#define NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "box/parse_options.h"

class FileTypeBox;
class MovieBox;
class NQfileStream;

// What a tolerant open passed over, in a few words each (at most kMax kept).
struct OpenNotes {
  static constexpr uint32_t kMax = 8;
  static constexpr uint32_t kLength = 96;
  uint32_t count = 0;
  char text[kMax][kLength] = {};
};

// Keeps a note, "track N: " before it when `trackId` is not 0.
void AddOpenNote(OpenNotes* notes, const char* text, uint32_t trackId);

// What the scan found. The boxes are held (one reference each) until taken.
struct TopLevelScan {
  TopLevelScan() = default;
  ~TopLevelScan();
  TopLevelScan(const TopLevelScan&) = delete;
  TopLevelScan& operator=(const TopLevelScan&) = delete;

  MovieBox* movie = nullptr;        // the last "moov" read; none when there was none
  FileTypeBox* file_type = nullptr; // the last "ftyp"; none when the file has none
  // Where the fragments start: the first "moof" after the movie when the
  // options stop there, else where the scan ended.
  uint64_t fragment_start = 0;
  bool fragment_found = false;      // a "moof" followed the movie
  bool movie_first = false;         // no "mdat" came before the movie kept
  OpenNotes notes;
};

// Scans the top level of an open stream: reads "ftyp" and "moov" with
// `options`, skips everything else. MP4_NO_MOVIE when no "moov" was read.
Mp4Status do_mp4_open(NQfileStream* stream, const nq::ParseOptions& options, TopLevelScan* found);

#endif
