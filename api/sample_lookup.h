// The lookup of a sample's record behind a track handle, for the functions
// beside the reader (see track/track_reader.h): samples of the "moov" first,
// then those of the fragments.
#ifndef NQMP4_API_SAMPLE_LOOKUP_H
#define NQMP4_API_SAMPLE_LOOKUP_H

#include "api/handles.h"
#include "track/track_reader.h"

[[nodiscard]] inline Mp4Status LookupSample(Mp4CoreTrack* track, uint32_t index, tagBoxSample* sample) {
  return track->reader->Index().Record(index, sample);
}

// The samples the handle knows now (fragments are not walked on).
inline uint32_t KnownSampleCount(Mp4CoreTrack* track) { return track->reader->Count(); }

#endif
