// The track handle behind the nqmp4coretrack_ functions.
#ifndef NQMP4CORE_API_TRACK_HANDLE_H
#define NQMP4CORE_API_TRACK_HANDLE_H

#include <cstdint>

#include "api/nqmp4core.h"

class NQfileStream;
class TrackBox;
class TrackFragments;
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
  // Status of the lookup that filled `sample`; while it is not MP4_OK the
  // record describes no sample and nothing is delivered from it.
  Mp4Status sampleStatus;
  // With MP4_OPEN_FRAGMENTS: the samples of the "moov" come first, then the
  // fragment samples of `fragments` (not owned; nullptr without fragments).
  // sampleCount and randomAccessCount then follow the index as it grows.
  TrackFragments* fragments;
  NQfileStream* stream;  // the file's stream, not owned
  uint32_t moovSampleCount;
  uint32_t moovRandomAccessCount;
};

#endif
