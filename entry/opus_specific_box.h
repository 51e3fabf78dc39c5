// "dOps": the Opus specific box (Opus in ISO base media files).
#ifndef NQMP4CORE_ENTRY_OPUS_SPECIFIC_BOX_H
#define NQMP4CORE_ENTRY_OPUS_SPECIFIC_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Channels, the 48 kHz decoding rate and the codecs string "opus". The box
// is 11 bytes, plus the stream counts and one mapping byte per channel for
// a mapping family other than 0; fewer give MP4_END_OF_FILE, a version
// other than 0 or no channels MP4_ERROR.
[[nodiscard]] Mp4Status ReadOpusConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
