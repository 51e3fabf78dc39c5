// "mdcv" (mastering display colour volume) and "clli" (content light
// level) of a video entry: the static HDR metadata, kept as stored.
#ifndef NQMP4CORE_ENTRY_HDR_BOXES_H
#define NQMP4CORE_ENTRY_HDR_BOXES_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Three primaries (x then y, 16 bits each), the white point, then maximum
// and minimum luminance (32 bits each): 24 bytes.
[[nodiscard]] Mp4Status ReadMasteringDisplay(const uint8_t* payload, size_t size, CodecFields* out);
// Maximum content light level and maximum frame-average light level.
[[nodiscard]] Mp4Status ReadContentLightLevel(const uint8_t* payload, size_t size, CodecFields* out);

}  // namespace nq

#endif
