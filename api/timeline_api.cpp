// The presentation timeline's C functions: the edit list and the facts of
// each sample (times after the edit list, sync and discard flags), answered
// by the handle's reader without moving its reading position.
#include <cstring>

#include "api/nqmp4core.h"
#include "api/handles.h"
#include "movie/movie_box.h"
#include "movie/movie_header_box.h"
#include "track/track_reader.h"

extern "C" {

uint32_t nqmp4corefile_get_movie_timescale(Mp4CoreFile* file) {
  if (file == nullptr || file->movie == nullptr || file->movie->GetMovieHeader() == nullptr) return 0;
  return file->movie->GetMovieHeader()->GetTimescale();
}

uint32_t nqmp4coretrack_get_edit_count(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  return track->reader->Edits().Count();
}

Mp4Status nqmp4coretrack_get_edit(Mp4CoreTrack* track, uint32_t index, Mp4Edit* edit) {
  if (track == nullptr || edit == nullptr) return MP4_ERROR;
  const nq::EditList& edits = track->reader->Edits();
  if (index >= edits.Count()) return MP4_ERROR;
  edit->segment_duration = edits[index].segment_duration;
  edit->media_time = edits[index].media_time;
  edit->media_rate = edits[index].media_rate;
  return MP4_OK;
}

Mp4Status nqmp4coretrack_get_sample_info(Mp4CoreTrack* track, uint32_t index, Mp4SampleInfo* info) {
  if (track == nullptr || info == nullptr) return MP4_ERROR;
  nq::SampleFacts f{};
  NQ_RETURN_IF_FAILED(track->reader->Facts(index, &f));
  std::memset(info, 0, sizeof *info);
  info->dts = f.dts;
  info->cts = f.cts;
  info->pts = f.pts;
  info->position = f.position;
  info->size = f.size;
  info->duration = f.duration;
  info->flags = (f.sync ? MP4_INFO_SYNC : 0u) | (f.discard ? MP4_INFO_DISCARD : 0u);
  return MP4_OK;
}

}  // extern "C"
