// Reading tracks through the library's C interface: RAII handles and the walk over a track's
// samples.
#ifndef NQMP4_TOOL_TRACK_READER_H
#define NQMP4_TOOL_TRACK_READER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/nqmp4core.h"

namespace nqmp4tool {

struct FileCloser {
  void operator()(Mp4CoreFile* f) const { nqmp4corefile_close(f); }
};
struct TrackCloser {
  void operator()(Mp4CoreTrack* t) const { nqmp4coretrack_close(t); }
};
using FileHandle = std::unique_ptr<Mp4CoreFile, FileCloser>;
using TrackHandle = std::unique_ptr<Mp4CoreTrack, TrackCloser>;

// One sample as the library describes it.
struct SampleRow {
  uint32_t index = 0;
  uint64_t dts = 0;
  uint64_t cts = 0;
  uint32_t size = 0;
  uint64_t pos = 0;
  bool sync = false;
};

// Every track of the file by identifier (increasing), gathered per media type code. This also finds
// the tracks without samples, which the library never opens.
struct TrackListing {
  uint32_t id = 0;
  MediaTypeCode media_type = MEDIA_TYPE_OTHER;
};
std::vector<TrackListing> AllTracks(Mp4CoreFile* file);

// Media type code as a word ("video", "audio", "text", ...).
const char* MediaTypeName(MediaTypeCode code);

// A four-character code as text (empty for 0); bytes outside printable ASCII become '?'.
std::string FourCCText(uint32_t code);

// Describes (without reading its bytes) the sample the handle stands at, and moves past it. `row`
// gets the size, position and times; the index is left to the caller. `delivered` tells whether
// the row was filled; the status may report a failed lookup of the sample after it even then.
Mp4Status DescribeNextSample(Mp4CoreTrack* track, SampleRow* row, bool* delivered);

// Calls `visit` for `count` samples from sample `from` (fewer at the end of the track). Returns
// MP4_OK when the walk reached its end, else the failing status (samples before it were visited).
Mp4Status WalkSamples(Mp4CoreTrack* track, uint32_t from, uint64_t count,
                      const std::function<bool(const SampleRow&)>& visit);

// Rounds seconds * timescale to media units, saturating; false for a time scale of 0 or a negative
// or non-finite time.
bool SecondsToUnits(double seconds, uint32_t timescale, uint64_t* units);
double UnitsToSeconds(uint64_t units, uint32_t timescale);  // 0 for a time scale of 0

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_TRACK_READER_H
