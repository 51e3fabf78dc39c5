// The tool's own reading of a local file's box tree, independent of the library: the `boxes`
// command, and the file facts of `info` that the C interface does not give (brands, the movie
// header's times). It reads box headers and small boxes only.
#ifndef NQMP4_TOOL_BOXES_H
#define NQMP4_TOOL_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace nqmp4tool {

// What "ftyp" and "mvhd" say. `have_*` tells which were found whole.
struct MovieFacts {
  bool have_brands = false;
  std::string major_brand;
  uint32_t minor_version = 0;
  std::vector<std::string> compatible_brands;
  bool have_header = false;
  uint64_t creation_time = 0;      // seconds since 1904-01-01 UTC
  uint64_t modification_time = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint64_t file_size = 0;
  // Where the top-level scan found the file broken: the movie box runs past the end of the file.
  bool moov_cut_off = false;
  bool have_moov = false;
  // The movie header's duration is all ones: "unknown" (32 bits in version 0, 64 in version 1).
  bool duration_unknown = false;
  // The first top-level box other than "moov" that runs past the end of the file (empty: none).
  std::string cut_type;
  uint64_t cut_offset = 0;
  uint64_t cut_declared_size = 0;
};

// A four-character code as the box listing shows it: printable ASCII as is, bytes from 0xA0 as
// their Latin-1 characters (UTF-8), anything else '?'.
std::string TypeText(const uint8_t* code);

// Reads the facts of a local file; false when it cannot be read at all (an address, say).
bool ReadMovieFacts(const std::string& path, MovieFacts* facts);

// Whether the track `track_id` of a local file keeps its sample sizes in a compact "stz2" box.
bool TrackSizesInStz2(const std::string& path, uint32_t track_id);

// ISO 8601 (UTC) of a time in seconds since 1904-01-01, the epoch of the movie header.
std::string Iso8601From1904(uint64_t seconds);

int RunBoxes(const Options& options);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_BOXES_H
