// "alac": the Apple Lossless magic cookie inside an "alac" sample entry.
#ifndef NQMP4CORE_ENTRY_ALAC_SPECIFIC_BOX_H
#define NQMP4CORE_ENTRY_ALAC_SPECIFIC_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` follows the version/flags word: the 24-byte ALACSpecificConfig.
// Bit depth, channels and rate; codecs "alac". MP4_END_OF_FILE when shorter.
[[nodiscard]] Mp4Status ReadAlacConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
