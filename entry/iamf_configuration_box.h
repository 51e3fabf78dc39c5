// "iacb": the IAMF configuration box of an "iamf" entry (Immersive Audio
// Model and Formats, ISOBMFF section): the descriptor OBUs.
#ifndef NQMP4CORE_ENTRY_IAMF_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_IAMF_CONFIGURATION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Codecs "iamf.PPP.AAA.<codec>" from the sequence header's primary and
// additional profiles and the first codec configuration OBU ("Opus",
// "fLaC", "ipcm", "mp4a.40.2"); the rate where that configuration says it.
[[nodiscard]] Mp4Status ReadIamfConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
