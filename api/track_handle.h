// The track handle behind the nqmp4coretrack_ functions.
#ifndef NQMP4CORE_API_TRACK_HANDLE_H
#define NQMP4CORE_API_TRACK_HANDLE_H

#include <cstdint>

#include "api/nqmp4core.h"

class TrackBox;
class SampleTableBox;
struct tagBoxSample;

// Allocated with NQMalloc. Refers into its file's box tree without holding
// references: it must be closed before the file.
struct Mp4CoreTrack {
  uint32_t sampleCount;         // PROP_SAMPLE_COUNT of the track at open
  uint32_t sampleIndex;         // the sample the handle stands at (sampleCount at the end)
  uint32_t randomAccessIndex;   // place among the random access points
  uint32_t randomAccessCount;   // PROP_RANDOM_ACCESS_COUNT of the track at open
  uint8_t sampleStart;          // nonzero when the next piece begins a sample
  tagBoxSample* sample;         // owned; describes the sample at sampleIndex
  TrackBox* track;              // not owned
  SampleTableBox* sampleTable;  // not owned; none when the track has none
  void* fileHandle;             // the raw handle of the file's stream
  // Status of the last lookup for `sample`; while it is not MP4_OK the record
  // (still the last sample loaded whole) is not delivered from, and the
  // lookup is tried again first.
  Mp4Status sampleStatus;
};

#endif
