// "mhaC": the MPEG-H 3D Audio configuration box of "mha1", "mha2", "mhm1"
// and "mhm2" entries (ISO/IEC 23008-3).
#ifndef NQMP4CORE_ENTRY_MPEGH_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_MPEGH_CONFIGURATION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Codecs "<entry>.0xPL" (profile and level indication, two upper-case hex
// digits); channels from the reference channel layout (CICP), rate from the
// configuration's sampling frequency.
[[nodiscard]] Mp4Status ReadMpeghConfiguration(const uint8_t* payload, size_t size, uint32_t format,
                                               CodecConfiguration* out);

}  // namespace nq

#endif
