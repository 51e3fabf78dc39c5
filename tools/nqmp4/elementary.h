// Elementary-stream helpers of the nqmp4 tool: what a decoder needs around the samples that the
// library delivers. No function here calls the library; all of them take untrusted bytes and never
// read outside what they are given.
#ifndef NQMP4_TOOL_ELEMENTARY_H
#define NQMP4_TOOL_ELEMENTARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nqmp4tool {

// The fields of an AudioSpecificConfig (ISO/IEC 14496-3) that an ADTS header carries. The library
// parses the ES descriptor and reports the decoded output (the SBR rate, the channels after
// parametric stereo); an ADTS header carries the core stream's values instead, which are read here
// from the DecoderSpecificInfo bytes the library hands over.
struct AudioSpecificConfig {
  uint32_t object_type = 0;         // audioObjectType (5 = SBR and 29 = PS report the core type below)
  uint32_t core_object_type = 0;    // the type of the core stream (equals object_type without SBR/PS)
  uint32_t frequency_index = 15;    // samplingFrequencyIndex of the core, 15 when given explicitly
  uint32_t sampling_frequency = 0;  // the core sampling frequency in Hz
  uint32_t channel_configuration = 0;
};

bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AudioSpecificConfig* out, std::string* error);

// True when the object type indication names an AAC stream (MPEG-4 audio or MPEG-2 AAC).
bool IsAacObjectType(uint32_t object_type);

// Fixed ADTS fields of a stream; built once from its configuration.
struct AdtsParams {
  uint32_t profile = 0;  // 2-bit ADTS profile: audio object type - 1
  uint32_t frequency_index = 0;
  uint32_t channel_configuration = 0;
};

// The ADTS parameters for an AAC track of the given objectTypeIndication, whose DecoderSpecificInfo
// is `config`: from the AudioSpecificConfig when the object type is MPEG-4 audio (0x40), from the
// object type itself for MPEG-2 AAC (0x66..0x68) with the rest from the AudioSpecificConfig. False
// with a reason when ADTS cannot express the stream.
bool MakeAdtsParams(uint32_t object_type, const uint8_t* config, size_t size, AdtsParams* out, std::string* error);

constexpr size_t kAdtsHeaderSize = 7;
constexpr size_t kAdtsMaxPayload = 8191 - kAdtsHeaderSize;  // 13-bit frame length

// Writes the 7-byte ADTS header (no CRC) for one raw AAC frame of payload_size bytes. False when the
// frame does not fit the 13-bit frame length.
bool WriteAdtsHeader(const AdtsParams& params, size_t payload_size, uint8_t header[kAdtsHeaderSize]);

// Appends one length-prefixed H.264 sample (ISO/IEC 14496-15) to `out` as Annex B: every NAL unit
// preceded by 00 00 00 01. Returns the number of NAL units written, or -1 when a length runs past the
// end of the sample or the length size is not 1..4 (the NAL units before the fault are kept).
long AppendAnnexB(const uint8_t* sample, size_t size, uint32_t length_size, std::vector<uint8_t>* out);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_ELEMENTARY_H
