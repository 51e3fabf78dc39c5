// The lookup of a sample's record behind a track handle, shared by the
// reading functions and get_sample_info (see api/handles.h).
#ifndef NQMP4_API_SAMPLE_LOOKUP_H
#define NQMP4_API_SAMPLE_LOOKUP_H

#include "api/handles.h"
#include "fragment/track_fragments.h"
#include "sample/sample_table_box.h"

// Samples of the "moov" come first, then those of the fragments.
[[nodiscard]] inline Mp4Status LookupSample(Mp4CoreTrack* track, uint32_t index, tagBoxSample* sample) {
  if (track->fragments != nullptr && index >= track->moovSampleCount) {
    return track->fragments->GetSample(track->stream, index - track->moovSampleCount, sample);
  }
  return track->sampleTable != nullptr ? track->sampleTable->GetSample(index, sample) : MP4_ERROR;
}

#endif
