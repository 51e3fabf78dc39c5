// The MPEG-4 decoder configuration inside an "esds" box (ISO/IEC 14496-1):
// the DecoderConfigDescriptor's object type and its DecoderSpecificInfo,
// and for AAC the AudioSpecificConfig (ISO/IEC 14496-3) inside that.
#ifndef NQMP4CORE_ENTRY_MPEG4_DECODER_CONFIG_H
#define NQMP4CORE_ENTRY_MPEG4_DECODER_CONFIG_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` follows the "esds" version/flags word. Keeps the
// DecoderSpecificInfo as the configuration and builds the codecs string
// ("mp4a.40.2", "mp4a.6B", "mp4v.20.9"); for AAC also the rate and
// channels. Descriptors whose lengths run past the box give
// MP4_END_OF_FILE, a stream without a DecoderConfigDescriptor MP4_ERROR.
[[nodiscard]] Mp4Status ReadEsDescriptor(const uint8_t* payload, size_t size, uint32_t format,
                                         CodecConfiguration* out);

// Audio object type, sampling frequency (the SBR output rate when SBR is
// signalled, explicitly or by the backward-compatible extension) and
// channel configuration.
struct AudioSpecificConfig {
  uint32_t object_type = 0;     // the first audio object type (5 or 29 for explicit SBR / PS)
  uint32_t core_object_type = 0;  // the underlying type (2 for HE-AAC)
  uint32_t sample_rate = 0;     // output rate
  uint32_t core_sample_rate = 0;
  uint32_t channel_configuration = 0;
  uint32_t channels = 0;        // 0 when the configuration defers to a program config element
  bool sbr = false;
  bool ps = false;
};
[[nodiscard]] Mp4Status ReadAudioSpecificConfig(const uint8_t* data, size_t size, AudioSpecificConfig* out);

// MPEG-1/2 audio (object types 0x69, 0x6B) has no decoder configuration, and
// ISO writers put 2 channels in the entry whatever the stream holds: the
// header of the first frame (its first 4 bytes in `data`) says the rate and
// channels. False, with `out` untouched, when the bytes are no frame header
// (no sync word, a reserved version or rate).
bool ReadMpegAudioFrameHeader(const uint8_t* data, size_t size, CodecFields* out);

}  // namespace nq

#endif
