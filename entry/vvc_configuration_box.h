// "vvcC": the VVC decoder configuration box of "vvc1" and "vvi1" entries
// (ISO/IEC 14496-15): the size of the NAL unit length fields, profile, tier,
// level and constraints for the codecs string ("vvc1.1.L51.CQA": entry,
// profile, tier letter and level, "C" and the constraint bytes in base32,
// ".S" and the sub-profiles in hex), the bit depth, and the parameter sets
// behind start codes. The record is kept as stored.
#ifndef NQMP4CORE_ENTRY_VVC_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_VVC_CONFIGURATION_BOX_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` is the record after the box's version/flags word.
// MP4_END_OF_FILE for an empty record.
[[nodiscard]] Mp4Status ReadVvcConfiguration(const uint8_t* payload, size_t size, uint32_t format,
                                            CodecConfiguration* out);

}  // namespace nq

#endif
