// The movie-level facts of `info` beyond what it shows per track (brands, the movie header's times
// and duration, bit rate, tags, chapters), and the `chapters` command.
#ifndef NQMP4_TOOL_METADATA_H
#define NQMP4_TOOL_METADATA_H

#include "api/nqmp4core.h"
#include "commands.h"
#include "json_writer.h"

namespace nqmp4tool {

// `fragmented`: the file holds movie fragments, read or not (its movie header's duration of 0 is then
// not the movie's).
void PrintMovieFacts(const Options& o, Mp4CoreFile* file, bool fragmented);
void WriteMovieFactsJson(JsonWriter& j, const Options& o, Mp4CoreFile* file, bool fragmented);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_METADATA_H
