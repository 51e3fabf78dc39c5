// The decoder configuration of a sample entry, parsed once into plain
// fields with the stored bytes beside them: callers that hand the bytes to
// a decoder and callers that show the fields read the same record.
//
// The entry classes read their entries as they always have; this record is
// read beside them, from the entry's bytes, when a caller first asks.
#ifndef NQMP4CORE_ENTRY_CODEC_CONFIGURATION_H
#define NQMP4CORE_ENTRY_CODEC_CONFIGURATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/nq_status.h"

class SampleEntry;

namespace nq {

struct CodecConfiguration {
  uint32_t entry_type = 0;  // the sample entry's four-character type
  uint32_t format = 0;      // the coded format ("frma" of a protected entry)
  uint32_t scheme = 0;      // "schm" scheme type, 0 when not protected
  bool visual = false;
  bool audio = false;
  uint32_t width = 0, height = 0;
  uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
  // The configuration as stored: the box payload after any version/flags
  // word, or the DecoderSpecificInfo of an ES descriptor.
  std::vector<uint8_t> config;
  // AVC and HEVC parameter sets behind 00 00 00 01.
  std::vector<uint8_t> annexb;
  uint32_t nal_length_size = 0;
  std::string codecs;  // RFC 6381; empty when the format is not known
  uint32_t profile = 0, level = 0, tier = 0, bit_depth = 0;
  uint32_t object_type = 0;  // MPEG-4 objectTypeIndication of an ES descriptor
  // "colr" (nclx/nclc), "pasp", "btrt".
  uint32_t colour_type = 0, colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0,
           full_range = 0;
  uint32_t pixel_aspect_h = 0, pixel_aspect_v = 0;
  uint32_t buffer_size = 0, max_bitrate = 0, avg_bitrate = 0;
  // Status of the configuration box: MP4_OK, or why it was not taken (the
  // record then holds no configuration, codecs string or parameter sets).
  Mp4Status config_status = MP4_OK;
};

// Reads the configuration of `entry` (already read by its class) from the
// file again, through a stream of its own: the shared stream does not move.
[[nodiscard]] Mp4Status ReadCodecConfiguration(SampleEntry* entry, CodecConfiguration* out);

// Which fields an entry's class read before its child boxes.
enum class EntryKind { kOther, kVisual, kAudio };

// Parses an entry's bytes from its header on; the part that needs no stream.
// The status is that of the configuration box (MP4_OK when there is none);
// the entry's own fields are filled either way.
[[nodiscard]] Mp4Status ParseSampleEntry(const uint8_t* data, size_t size, EntryKind kind, CodecConfiguration* out);

// Formats `value` as `digits` upper-case hexadecimal digits, and in
// decimal. (Not std::to_string: its helper templates would be emitted, and
// exported, from the shared library.)
std::string Hex(uint32_t value, int digits);
std::string Decimal(uint32_t value);

}  // namespace nq

#endif
