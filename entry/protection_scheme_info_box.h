// "sinf" of a protected entry ("encv", "enca"): the original format from
// "frma", the scheme from "schm" and the track encryption defaults from
// "schi" ("tenc", or PIFF's track encryption "uuid" box).
#ifndef NQMP4CORE_ENTRY_PROTECTION_SCHEME_INFO_BOX_H
#define NQMP4CORE_ENTRY_PROTECTION_SCHEME_INFO_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` is the "sinf" payload (its child boxes). Sets format and scheme
// and fills out->protection; MP4_END_OF_FILE when a child or its fields run
// past the box, MP4_ERROR when "frma" is missing.
[[nodiscard]] Mp4Status ReadProtectionSchemeInfo(const uint8_t* payload, size_t size, CodecConfiguration* out);

// The payload of a "tenc" box (from its version and flags on), or, with
// `piff`, of PIFF's track encryption box after its 16-byte extended type.
// MP4_END_OF_FILE when it is cut short; the values are stored as read.
[[nodiscard]] Mp4Status ReadTrackEncryption(const uint8_t* payload, size_t size, bool piff, ProtectionFields* out);

// The extended types of PIFF's boxes.
extern const uint8_t kPiffTrackEncryptionUuid[16];
extern const uint8_t kPiffSampleEncryptionUuid[16];

}  // namespace nq

#endif
