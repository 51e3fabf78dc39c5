// The scan of the top-level boxes into a file handle (api/handles.h).
#ifndef NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H
#define NQMP4CORE_MOVIE_TOP_LEVEL_SCAN_H

#include "api/nqmp4core_types.h"

struct Mp4CoreFile;

// Keeps a note of what an open passed over (at most kMaxNotes are kept).
void AddOpenNote(Mp4CoreFile* file, const char* text, uint32_t trackId);

// Scans the top level of a handle whose stream is open: reads "ftyp" and
// "moov", skips everything else. MP4_NO_MOVIE when no "moov" was read.
Mp4Status do_mp4_open(Mp4CoreFile* file);

#endif
