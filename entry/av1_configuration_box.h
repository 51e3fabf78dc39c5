// "av1C": the AV1 codec configuration record (AV1 codec ISO media file
// format binding).
#ifndef NQMP4CORE_ENTRY_AV1_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_AV1_CONFIGURATION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Profile, level, tier and bit depth from the record's fixed bytes, and the
// codecs string "av01.P.LLT.DD". MP4_ERROR when the marker or version is
// wrong, MP4_END_OF_FILE when the 4 fixed bytes are not all there.
[[nodiscard]] Mp4Status ReadAv1Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
