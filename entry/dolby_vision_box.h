// "dvcC", "dvvC" and "dvwC": the Dolby Vision configuration of a video entry
// (one record layout, the box type only says the profile range). Read as a
// property beside the base layer's configuration, which keeps its bytes.
#ifndef NQMP4CORE_ENTRY_DOLBY_VISION_BOX_H
#define NQMP4CORE_ENTRY_DOLBY_VISION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Version, profile, level and the layer flags; MP4_END_OF_FILE for a record
// shorter than its 36 bits of fields.
[[nodiscard]] Mp4Status ReadDolbyVisionConfiguration(const uint8_t* payload, size_t size, CodecFields* out);

// Names dv_codecs from the entry's format once the entry is read: a Dolby
// Vision entry ("dvh1", "dvhe", "dva1", "dvav", "dav1") names itself, a
// backward-compatible one the name players use for its base layer.
void NameDolbyVision(CodecFields* out);

// True for the Dolby Vision entry types.
bool IsDolbyVisionEntry(uint32_t type);

}  // namespace nq

#endif
