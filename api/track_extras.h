// What a track handle keeps for the codec and text functions: the parsed
// configuration (whose bytes callers hold until the track closes) and the
// strings of the cues last handed out.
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

  // The strings of the cues get_cues handed out last.
  CueStrings cue_strings;
};

// The handle's extras, made on first use (with NQMalloc); nullptr when
// memory runs out.
TrackExtras* ExtrasOf(Mp4CoreTrack* track);

}  // namespace nq

#endif
