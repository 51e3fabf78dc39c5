// What a track handle keeps for the codec and timeline functions: the
// parsed configuration (whose bytes callers hold until the track closes),
// the edit list, the cursor of the sync flag and the strings of the cues
// last handed out.
#ifndef NQMP4CORE_API_TRACK_EXTRAS_H
#define NQMP4CORE_API_TRACK_EXTRAS_H

#include <cstdint>

#include "api/nqmp4core.h"
#include "entry/codec_configuration.h"
#include "entry/text_sample_formats.h"

namespace nq {

struct TrackExtras {
  bool codec_read = false;
  Mp4Status codec_status = MP4_OK;
  CodecConfiguration codec;

  bool edits_read = false;
  Mp4Edit* edits = nullptr;  // NQMalloc, edit_count entries
  uint32_t edit_count = 0;
  // The presentation window the edit list gives, in media units: samples
  // are shown from `edit_start` (the first media edit's media time) to
  // `edit_end`, shifted by `pts_shift`.
  bool has_window = false;
  int64_t edit_start = 0;
  int64_t edit_end = INT64_MAX;
  int64_t pts_shift = 0;

  // The sync cursor: random access point `sync_point` is sample
  // `sync_sample`, the first point at or after the sample last asked for
  // (`sync_asked`); valid only while `sync_valid`.
  bool sync_valid = false;
  uint32_t sync_point = 0;
  uint32_t sync_sample = 0;
  uint32_t sync_asked = 0;

  // The strings of the cues get_cues handed out last.
  CueStrings cue_strings;
};

// The handle's extras, made on first use (with NQMalloc); nullptr when
// memory runs out.
TrackExtras* ExtrasOf(Mp4CoreTrack* track);

}  // namespace nq

#endif
