// "damr": the AMR specific box of "samr" and "sawb" entries (3GPP TS 26.244).
#ifndef NQMP4CORE_ENTRY_AMR_SPECIFIC_BOX_H
#define NQMP4CORE_ENTRY_AMR_SPECIFIC_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// 9 bytes: vendor, decoder version, mode set, mode change period, frames
// per sample. Narrow band is 8 kHz mono, wide band 16 kHz mono; the codecs
// string is the entry type. MP4_END_OF_FILE when shorter.
[[nodiscard]] Mp4Status ReadAmrConfiguration(const uint8_t* payload, size_t size, uint32_t format,
                                             CodecConfiguration* out);

}  // namespace nq

#endif
