// The file handle and the scan of the top-level boxes.
#ifndef NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H
#define NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H

#include "api/nqmp4core_types.h"

class NQfileStream;
class MovieBox;
class FileTypeBox;

// The file handle: allocated with NQMalloc; each field holds one reference.
struct Mp4CoreFile {
  NQfileStream* stream;
  MovieBox* movie;        // none until a "moov" has been read
  FileTypeBox* fileType;  // none when the file has no "ftyp"
};

// Scans the top level of a handle whose stream is open: reads "ftyp" and
// "moov", skips everything else. MP4_NO_MOVIE when no "moov" was read.
Mp4Status do_mp4_open(Mp4CoreFile* file);

#endif
