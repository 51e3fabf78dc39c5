// "ddts" (DTS specific box, ETSI TS 102 114 Annex E) of the "dtsc", "dtse",
// "dtsh", "dtsl" and "dtsx" entries, and "udts" (DTS-UHD, ETSI TS 103 491
// Annex B) of "dtsx" and "dtsy" entries.
#ifndef NQMP4CORE_ENTRY_DTS_SPECIFIC_BOXES_H
#define NQMP4CORE_ENTRY_DTS_SPECIFIC_BOXES_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Rate, sample depth, and channels from ChannelLayout (when it is not 0).
[[nodiscard]] Mp4Status ReadDtsConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);
// Rate from the base frequency and its modifier, channels from ChannelMask
// (when it is not 0).
[[nodiscard]] Mp4Status ReadDtsUhdConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
