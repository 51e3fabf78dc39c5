// "dac4": the AC-4 specific box (ETSI TS 103 190-2 Annex E), ac4_dsi_v1.
#ifndef NQMP4CORE_ENTRY_AC4_SPECIFIC_BOX_H
#define NQMP4CORE_ENTRY_AC4_SPECIFIC_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Rate from fs_index; codecs "ac-4.BB.PP.MM" (bitstream version,
// presentation version and mdcompat of the first presentation, two digits
// each); channels where the first presentation codes its channel mode.
[[nodiscard]] Mp4Status ReadAc4Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
