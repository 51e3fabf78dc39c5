// "sidx": the segment index. Its references give, in order, the byte range
// and the duration of each subsegment (a "moof" with its data) or of a
// further "sidx" one level down; nothing else is read from it.
#ifndef NQMP4CORE_FRAGMENT_SEGMENT_INDEX_BOX_H
#define NQMP4CORE_FRAGMENT_SEGMENT_INDEX_BOX_H

#include <cstdint>

#include "api/nqmp4core_types.h"

class NQfileStream;

struct SegmentIndexHeader {
  uint32_t reference_id = 0;  // the track the times belong to
  uint32_t timescale = 0;
  uint64_t earliest_time = 0;  // presentation time of the first subsegment
  uint64_t first_offset = 0;   // from the box's end to the first referenced byte
  uint32_t reference_count = 0;
  uint64_t references_position = 0;  // file position of the first reference
  uint64_t box_end = 0;
};

struct SegmentReference {
  bool is_index;  // the range holds a "sidx" rather than media
  uint32_t size;
  uint32_t duration;
  bool starts_with_sap;
};

// Reads the header of the "sidx" whose payload (after version and flags
// were not yet read) starts at `payload` and ends at `end`. MP4_ERROR when
// the references it announces do not fit in the box.
[[nodiscard]] Mp4Status ReadSegmentIndexHeader(NQfileStream* stream, uint64_t payload, uint64_t end,
                                               SegmentIndexHeader* header);
// Reference `i` (below reference_count) of a header read above.
[[nodiscard]] Mp4Status ReadSegmentReference(NQfileStream* stream, const SegmentIndexHeader& header, uint32_t i,
                                             SegmentReference* reference);

#endif
