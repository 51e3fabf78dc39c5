// "d263": the H.263 specific box of "s263" (3GPP TS 26.244) and QuickTime
// "h263" entries: vendor, decoder version, level and profile.
#ifndef NQMP4CORE_ENTRY_H263_SPECIFIC_BOX_H
#define NQMP4CORE_ENTRY_H263_SPECIFIC_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

[[nodiscard]] Mp4Status ReadH263Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
