// "vpcC": the VP codec configuration box of VP8 and VP9 in ISO media files
// (WebM project binding), versions 0 and 1.
#ifndef NQMP4CORE_ENTRY_VP_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_VP_CONFIGURATION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` follows the version/flags word. Profile, level, bit depth,
// colour fields and the codecs string "vp09.PP.LL.DD" ("vp08..." for VP8).
// MP4_END_OF_FILE when the fixed fields or the initialization data run past
// the box.
[[nodiscard]] Mp4Status ReadVpConfiguration(uint8_t version, const uint8_t* payload, size_t size, uint32_t format,
                                            CodecConfiguration* out);

}  // namespace nq

#endif
