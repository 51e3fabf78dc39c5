// "sinf" of a protected entry ("encv", "enca"): the original format from
// "frma" and the scheme from "schm" (ISO/IEC 14496-12, 23001-7).
#ifndef NQMP4CORE_ENTRY_PROTECTION_SCHEME_INFO_BOX_H
#define NQMP4CORE_ENTRY_PROTECTION_SCHEME_INFO_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` is the "sinf" payload (its child boxes). Sets format and scheme;
// MP4_END_OF_FILE when a child or its fields run past the box, MP4_ERROR
// when "frma" is missing.
[[nodiscard]] Mp4Status ReadProtectionSchemeInfo(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
