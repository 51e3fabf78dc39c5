// "mfra" at the end of a file, found through the "mfro" that closes it, and
// its "tfra" boxes: per track, the time and the "moof" of sync samples.
#ifndef NQMP4CORE_FRAGMENT_FRAGMENT_RANDOM_ACCESS_BOX_H
#define NQMP4CORE_FRAGMENT_FRAGMENT_RANDOM_ACCESS_BOX_H

#include <cstdint>

#include "api/nqmp4core_types.h"

class NQfileStream;

// Reads the 16 bytes of "mfro" at the end of data of `total` bytes and
// gives the "mfra" it closes: its start and end. MP4_ERROR when the file
// does not end with one, or it points outside the file.
[[nodiscard]] Mp4Status FindFragmentRandomAccess(NQfileStream* stream, uint64_t total, uint64_t* start,
                                                 uint64_t* end);

struct TrackRandomAccessHeader {
  uint32_t track_id = 0;
  uint32_t entry_count = 0;
  uint32_t entry_size = 0;  // bytes per entry
  bool wide = false;        // 64-bit time and offset
  uint32_t traf_bytes = 1, trun_bytes = 1, sample_bytes = 1;
  uint64_t entries_position = 0;
};

struct TrackRandomAccessEntry {
  uint64_t time, moof_offset;
  uint32_t traf_number, trun_number, sample_number;  // from 1
};

// The header of the "tfra" whose payload runs from `payload` to `end`.
// MP4_ERROR when its entries do not fit in the box.
[[nodiscard]] Mp4Status ReadTrackRandomAccessHeader(NQfileStream* stream, uint64_t payload, uint64_t end,
                                                    TrackRandomAccessHeader* header);
[[nodiscard]] Mp4Status ReadTrackRandomAccessEntry(NQfileStream* stream, const TrackRandomAccessHeader& header,
                                                   uint32_t i, TrackRandomAccessEntry* entry);

#endif
