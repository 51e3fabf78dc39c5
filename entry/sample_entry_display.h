// The display boxes of a sample entry, found among the entry's own
// children: "sv3d", "st3d" and "vexu" in a visual entry, "SA3D" in an
// audio entry.
#ifndef NQMP4CORE_ENTRY_SAMPLE_ENTRY_DISPLAY_H
#define NQMP4CORE_ENTRY_SAMPLE_ENTRY_DISPLAY_H

#include <cstddef>
#include <cstdint>

#include "entry/spherical_video_boxes.h"
#include "platform/nq_status.h"

namespace nq {

struct EntryDisplay {
  Projection projection = Projection::kNone;
  StereoMode stereo = StereoMode::kMono;  // "st3d"
  bool two_views = false;                 // "vexu": a left and a right view
  uint32_t ambisonic_order = 0, ambisonic_channels = 0;
};

enum class EntryLayout { kVisual, kAudio };

// Reads the entry whose bytes (from its box header on) are `data`. A
// display box that cannot be read is left out and the first such status
// returned, the other boxes still read; MP4_END_OF_FILE when the entry is
// too short for its own fields.
[[nodiscard]] Mp4Status ReadEntryDisplay(const uint8_t* data, size_t size, EntryLayout layout, EntryDisplay* out);

}  // namespace nq

#endif
