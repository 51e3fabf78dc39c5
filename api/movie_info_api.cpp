// The movie's facts: times and brands from the headers, the duration with
// its fallbacks, where the movie lies.
#include <cstring>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "movie/file_type_box.h"
#include "movie/movie_box.h"
#include "movie/movie_header_box.h"
#include "movie/track_box.h"

namespace {

void PutType(char out[5], uint32_t type) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
  out[4] = '\0';
}

// value * to / from, rounded down, without overflowing the product.
uint64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
  if (from == 0) return 0;
  unsigned __int128 scaled = static_cast<unsigned __int128>(value) * to / from;
  return scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled);
}

// The movie header's duration, unless it says none or "unknown" (all ones
// of its version's width).
bool HeaderDuration(const MovieHeaderBox* header, uint64_t* duration) {
  if (header == nullptr) return false;
  uint64_t unknown = header->GetVersion() == 1 ? UINT64_MAX : 0xFFFFFFFFu;
  if (header->GetDuration() == 0 || header->GetDuration() == unknown) return false;
  *duration = header->GetDuration();
  return true;
}

// Where the track's presentation ends, in movie units: as get_sample_info
// presents the samples, the first edit with media shows the media from its
// media_time for its segment duration (no longer than the media there is),
// after the empty edits before it. 0 when the track cannot be opened.
uint64_t PresentationEnd(Mp4CoreFile* file, uint32_t track_id, uint32_t movie_timescale) {
  Mp4CoreTrack* track = nqmp4coretrack_open(file, track_id);
  if (track == nullptr) return 0;
  const uint32_t media_timescale = nqmp4coretrack_get_timescale(track);
  const uint64_t media = nqmp4coretrack_get_duration(track);
  uint64_t end = Rescale(media, movie_timescale, media_timescale);
  uint64_t empty = 0;
  for (uint32_t i = 0, n = nqmp4coretrack_get_edit_count(track); i < n; ++i) {
    Mp4Edit edit{};
    if (nqmp4coretrack_get_edit(track, i, &edit) != MP4_OK) break;
    if (edit.media_time == -1) {
      empty += edit.segment_duration;
      continue;
    }
    const uint64_t start = static_cast<uint64_t>(edit.media_time);
    uint64_t shown = Rescale(media > start ? media - start : 0, movie_timescale, media_timescale);
    // A segment duration of 0 (fragmented files) leaves the length to the media.
    if (edit.segment_duration != 0 && edit.segment_duration < shown) shown = edit.segment_duration;
    end = empty + shown;
    break;
  }
  nqmp4coretrack_close(track);
  return end;
}

uint64_t LongestPresentation(Mp4CoreFile* file, uint32_t movie_timescale) {
  uint64_t longest = 0;
  for (uint32_t i = 0; i < file->movie->GetTrackCount(); ++i) {
    uint32_t id = 0;
    (void)file->movie->GetTrack(PROP_TRACK_INDEX, i)->Get(PROP_TRACK_ID, &id);
    uint64_t end = PresentationEnd(file, id, movie_timescale);
    if (end > longest) longest = end;
  }
  return longest;
}

}  // namespace

extern "C" {

Mp4Status nqmp4corefile_get_movie_info(Mp4CoreFile* file, Mp4MovieInfo* info) {
  if (file == nullptr || file->movie == nullptr || info == nullptr || info->size < sizeof(uint32_t)) {
    return MP4_ERROR;
  }
  Mp4MovieInfo full;
  std::memset(&full, 0, sizeof full);
  const MovieHeaderBox* header = file->movie->GetMovieHeader();
  if (header != nullptr) {
    full.timescale = header->GetTimescale();
    full.creation_time = header->GetCreationTime();
    full.modification_time = header->GetModificationTime();
  }
  if (!HeaderDuration(header, &full.duration)) {
    uint64_t extends = file->movie->GetFragmentDuration();
    uint64_t unknown = UINT64_MAX;
    if (extends != 0 && extends != unknown && extends != 0xFFFFFFFFu) {
      full.duration = extends;
    } else {
      full.duration = LongestPresentation(file, full.timescale);
    }
  }
  // The headers of a fragmented movie speak for the samples of "moov" (or
  // for the fragments a writer knew of): the fragments read give the end
  // when they go on longer, as the tracks' durations do.
  if (file->fragments != nullptr && file->fragmentFound) {
    uint64_t longest = LongestPresentation(file, full.timescale);
    if (longest > full.duration) full.duration = longest;
  }
  if (full.duration == UINT64_MAX) full.duration = 0;
  if (file->fileType != nullptr) {
    PutType(full.major_brand, file->fileType->GetMajorBrand());
    full.minor_version = file->fileType->GetMinorVersion();
    const uint32_t count = file->fileType->GetBrandCount();
    full.brand_count = count < 16 ? count : 16;
    for (uint32_t i = 0; i < full.brand_count; ++i) PutType(full.brands[i], file->fileType->GetBrands()[i]);
  }
  if (file->movie->HasMovieExtends() || file->fragmentFound) full.flags |= MP4_MOVIE_FRAGMENTED;
  if (file->movieFirst) full.flags |= MP4_MOVIE_MOOV_FIRST;
  // A caller built against an older, shorter record gets its part only.
  const uint32_t n = info->size < sizeof full ? info->size : static_cast<uint32_t>(sizeof full);
  full.size = info->size;
  std::memcpy(info, &full, n);
  return MP4_OK;
}

}  // extern "C"
