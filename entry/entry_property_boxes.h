// Boxes a sample entry may carry besides its configuration: "colr" (colour
// description), "pasp" (pixel aspect ratio) and "btrt" (bit rates).
#ifndef NQMP4CORE_ENTRY_ENTRY_PROPERTY_BOXES_H
#define NQMP4CORE_ENTRY_ENTRY_PROPERTY_BOXES_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// "nclx" and "nclc" give primaries, transfer and matrix ("nclx" also the
// range flag); an ICC profile only its type.
[[nodiscard]] Mp4Status ReadColourInformation(const uint8_t* payload, size_t size, CodecConfiguration* out);
[[nodiscard]] Mp4Status ReadPixelAspectRatio(const uint8_t* payload, size_t size, CodecConfiguration* out);
[[nodiscard]] Mp4Status ReadBitRate(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
