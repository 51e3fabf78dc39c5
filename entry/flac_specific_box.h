// "dfLa": the FLAC specific box (FLAC in ISO base media files): the FLAC
// metadata blocks, STREAMINFO first.
#ifndef NQMP4CORE_ENTRY_FLAC_SPECIFIC_BOX_H
#define NQMP4CORE_ENTRY_FLAC_SPECIFIC_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` follows the version/flags word. Rate, channels and bits per
// sample from STREAMINFO; codecs "fLaC". MP4_ERROR when the first block is
// not a STREAMINFO of 34 bytes, MP4_END_OF_FILE when a block runs past the
// box.
[[nodiscard]] Mp4Status ReadFlacConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
