/*
 * Lists a file's tracks and walks a track's samples through the library's C interface, without
 * fetching sample data. DescribeWith does the work for both DescribeNextSample and WalkSamples: it
 * steps the handle once and turns the result into a SampleRow. Since each step moves the handle
 * on, order matters and a row cannot be asked for twice without a seek. The remaining functions
 * convert codes and times.
 */
#include "track_reader.h"

#include <cmath>
#include <map>

namespace nqmp4tool {

namespace {

uint64_t Join(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

using StepFunction = Mp4Status (*)(Mp4CoreTrack*, Mp4CoreSample*, uint32_t);

// Describes the current sample, then delivers it whole (no buffer: nothing is read) with `step`.
// `delivered` tells whether the call delivered a sample (a random access step reports
// MP4_NO_MORE_SAMPLES also after delivering the last point).
Mp4Status DescribeWith(Mp4CoreTrack* track, StepFunction step, SampleRow* row, bool* delivered) {
  *delivered = false;
  // Asked before the step, which moves the handle on to the following sample; the position would
  // then belong to that one.
  uint64_t pos = 0;
  nqmp4coretrack_get_next_sample_position_in_file(track, &pos);
  Mp4CoreSample sample{};
  sample.buffer = nullptr;
  const Mp4Status status = step(track, &sample, UINT32_MAX);
  // The flag, not the status, decides whether a sample arrived. MP4_OK without it becomes
  // MP4_ERROR, so a caller never sees success with an unfilled row.
  if (!(sample.flags & MP4_SAMPLE_LAST_PIECE)) return status == MP4_OK ? MP4_ERROR : status;
  *delivered = true;
  row->size = sample.size;
  row->pos = pos;
  row->dts = Join(sample.dts_low, sample.dts_high);
  row->cts = Join(sample.cts_low, sample.cts_high);
  return status;
}

}  // namespace

std::vector<TrackListing> AllTracks(Mp4CoreFile* file) {
  // The map sorts by identifier, and emplace keeps the first type found should an identifier turn
  // up under two.
  std::map<uint32_t, MediaTypeCode> ids;
  for (MediaTypeCode type = MEDIA_TYPE_OTHER; type <= MEDIA_TYPE_TEXT; ++type) {
    const uint32_t n = nqmp4corefile_count_tracks_of_type(file, type);
    // Ordinals start at 1, and the call takes a signed 32-bit value, hence the second bound. A
    // track whose lookup fails is skipped.
    for (uint32_t ordinal = 1; ordinal <= n && ordinal <= INT32_MAX; ++ordinal) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(file, static_cast<int32_t>(ordinal), type, &id) ==
          MP4_OK) {
        ids.emplace(id, type);
      }
    }
  }
  std::vector<TrackListing> out;
  for (const auto& [id, type] : ids) out.push_back(TrackListing{id, type});
  return out;
}

const char* MediaTypeName(MediaTypeCode code) {
  // Indexed directly by the media type code, so the order of the names must follow the code
  // values.
  static const char* const kNames[] = {"other",
                                       "audio",
                                       "video",
                                       "hint",
                                       "object_descriptor",
                                       "clock_reference",
                                       "scene_description",
                                       "mpeg7",
                                       "object_content_info",
                                       "ipmp",
                                       "mpegj",
                                       "subpicture",
                                       "subtitle",
                                       "timecode",
                                       "text"};
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "other";
}

std::string FourCCText(uint32_t code) {
  if (code == 0) return std::string();
  std::string s;
  // Takes the most significant byte first: 0x61766331 gives "avc1".
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned, they fail the upper one. Either way they become '?'.
    const char c = static_cast<char>((code >> shift) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

Mp4Status DescribeNextSample(Mp4CoreTrack* track, SampleRow* row, bool* delivered) {
  const Mp4Status status = DescribeWith(track, nqmp4coretrack_get_next_sample, row, delivered);
  return !*delivered && status == MP4_OK ? MP4_ERROR : status;
}

// `from` counts from 0 and the range is clipped to the track: with 10 samples, from 8 and count 5
// visit samples 8 and 9. Starting at or past the end is an empty walk, not an error.
Mp4Status WalkSamples(Mp4CoreTrack* track, uint32_t from, uint64_t count,
                      const std::function<bool(const SampleRow&)>& visit) {
  const uint32_t total = nqmp4coretrack_get_sample_count(track);
  if (from >= total || count == 0) return MP4_OK;
  // No seek is made for sample 0, so the handle must then still stand at the start of the track.
  if (from > 0) {
    const Mp4Status s = nqmp4coretrack_seekto_sample(track, from);
    if (s != MP4_OK) return s;
  }
  uint64_t done = 0;
  for (uint32_t index = from; index < total && done < count; ++index, ++done) {
    SampleRow row;
    bool delivered;
    const Mp4Status status = DescribeWith(track, nqmp4coretrack_get_next_sample, &row, &delivered);
    if (!delivered) return status == MP4_OK ? MP4_ERROR : status;
    row.index = index;
    // A visitor that returns false ends the walk early, which counts as success.
    if (!visit(row)) return MP4_OK;
    // A failure here is the lookup of the next sample; the one just described is good.
    if (status != MP4_OK) return status;
  }
  return MP4_OK;
}

bool SecondsToUnits(double seconds, uint32_t timescale, uint64_t* units) {
  if (timescale == 0 || !std::isfinite(seconds) || seconds < 0) return false;
  // Rounds halves up: 1.5 s at 3 units per second is 4.5 and gives 5. The limit compared with next
  // becomes 2^64 as a double, so any value below it fits the cast.
  const double v = std::floor(seconds * timescale + 0.5);
  *units = v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v);
  return true;
}

// A double holds whole numbers exactly only up to 2^53, so larger unit counts may lose their
// lowest digits.
double UnitsToSeconds(uint64_t units, uint32_t timescale) {
  return timescale == 0 ? 0.0 : static_cast<double>(units) / timescale;
}

}  // namespace nqmp4tool
