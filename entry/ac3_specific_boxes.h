// "dac3" and "dec3": the AC-3 and Enhanced AC-3 specific boxes (ETSI TS 102
// 366 Annex F). The Nero AC-3 box class keeps its two bytes for the
// getters; these read the whole record for the codec facts.
#ifndef NQMP4CORE_ENTRY_AC3_SPECIFIC_BOXES_H
#define NQMP4CORE_ENTRY_AC3_SPECIFIC_BOXES_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// Rate from fscod and channels from acmod and the LFE bit; codecs "ac-3".
[[nodiscard]] Mp4Status ReadAc3Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out);
// The first independent substream with its dependent substreams' channel
// locations; codecs "ec-3".
[[nodiscard]] Mp4Status ReadEac3Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out);

}  // namespace nq

#endif
