// "hvcC": the HEVC decoder configuration record (ISO/IEC 14496-15), and the
// AVC record ("avcC") read the same way for the fields the AVC
// configuration box does not keep (the record as stored, the codecs string).
#ifndef NQMP4CORE_ENTRY_HEVC_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_HEVC_CONFIGURATION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Fills profile, tier, level, bit depth, NAL length size, the parameter sets
// in Annex B form and the codecs string (prefixed with `format`, "hvc1" or
// "hev1"). MP4_ERROR or MP4_END_OF_FILE on a record that runs past its end,
// holds an empty NAL unit or a version other than 1; nothing is kept then.
[[nodiscard]] Mp4Status ReadHevcConfiguration(const uint8_t* payload, size_t size, uint32_t format,
                                              CodecConfiguration* out);
[[nodiscard]] Mp4Status ReadAvcConfiguration(const uint8_t* payload, size_t size, uint32_t format,
                                             CodecConfiguration* out);

}  // namespace nq

#endif
