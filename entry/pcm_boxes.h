// Uncompressed audio: "pcmC" of the ISO "ipcm"/"fpcm" entries and "enda" of
// a QuickTime "wave", then the PCM description of the entry from its type.
#ifndef NQMP4CORE_ENTRY_PCM_BOXES_H
#define NQMP4CORE_ENTRY_PCM_BOXES_H

#include <cstddef>
#include <cstdint>

#include "entry/codec_configuration.h"

namespace nq {

// `payload` after the version/flags word: format_flags (bit 0 little
// endian) and PCM_sample_size.
[[nodiscard]] Mp4Status ReadPcmConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out);
// A 16-bit flag, nonzero for little endian.
[[nodiscard]] Mp4Status ReadEndianness(const uint8_t* payload, size_t size, CodecFields* out);

// True for the PCM entry types.
bool IsPcmEntry(uint32_t type);
// Sets pcm_format, pcm_sample_size, pcm_little_endian (and bits_per_sample)
// once the entry's boxes are read; nothing for other formats.
void DescribePcm(CodecFields* out);

}  // namespace nq

#endif
