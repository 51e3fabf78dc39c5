// The decoder configuration of a sample entry, parsed once into plain
// fields with the stored bytes beside them: callers that hand the bytes to
// a decoder and callers that show the fields read the same record.
//
// The entry classes read their entries as they always have; this record is
// read beside them, from the entry's bytes, when a caller first asks.
#ifndef NQMP4CORE_ENTRY_CODEC_CONFIGURATION_H
#define NQMP4CORE_ENTRY_CODEC_CONFIGURATION_H

#include <cstddef>
#include <cstdint>

#include "platform/nq_status.h"

class NQfileStream;
class SampleEntry;

namespace nq {

// Bytes on NQMalloc, the library's allocator (counted, and failing with a
// status rather than an exception). Owns its bytes; hands them on, never
// copies them.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Takes the bytes of `other`, which is left empty.
  void Take(ByteBuffer& other);

  // Replaces the contents; MP4_ERROR (contents emptied) when memory runs out.
  [[nodiscard]] Mp4Status Assign(const uint8_t* data, size_t size);
  [[nodiscard]] Mp4Status Append(const uint8_t* data, size_t size);
  void Clear();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// What "sinf" says of a protected entry: the scheme ("schm") and the track
// encryption defaults ("tenc", or PIFF's track encryption box). The values
// are as stored; the per-sample reader checks them.
struct ProtectionFields {
  bool present = false;       // a "sinf" with "frma" was read
  uint32_t scheme = 0, scheme_version = 0, original_format = 0;
  bool tenc_found = false;
  bool piff_tenc = false;     // the defaults came from PIFF's box
  // MP4_OK, or why the defaults could not be read (a box cut short).
  Mp4Status tenc_status = MP4_OK;
  uint8_t is_protected = 0, iv_size = 0;
  uint8_t kid[16] = {};
  uint8_t crypt_byte_block = 0, skip_byte_block = 0;
  uint8_t constant_iv_size = 0;
  uint8_t constant_iv[16] = {};
};

// Everything but the bytes: copied freely, so that a configuration box is
// parsed into a scratch copy and taken only when it reads whole.
struct CodecFields {
  uint32_t entry_type = 0;  // the sample entry's four-character type
  uint32_t format = 0;      // the coded format ("frma" of a protected entry)
  uint32_t scheme = 0;      // "schm" scheme type, 0 when not protected
  ProtectionFields protection;
  bool visual = false;
  bool audio = false;
  uint32_t width = 0, height = 0;
  uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
  uint32_t nal_length_size = 0;
  char codecs[64] = {};  // RFC 6381; empty when the format is not known
  uint32_t profile = 0, level = 0, tier = 0, bit_depth = 0;
  uint32_t object_type = 0;  // MPEG-4 objectTypeIndication of an ES descriptor
  uint32_t es_stream_type = 0;  // its streamType, 6 bits
  // "colr" (nclx/nclc), "pasp", "btrt".
  uint32_t colour_type = 0, colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0,
           full_range = 0;
  uint32_t pixel_aspect_h = 0, pixel_aspect_v = 0;
  uint32_t buffer_size = 0, max_bitrate = 0, avg_bitrate = 0;
  // Dolby Vision configuration; dv_codecs is named once the format is known.
  bool has_dv = false;
  uint32_t dv_version_major = 0, dv_version_minor = 0, dv_profile = 0, dv_level = 0;
  uint32_t dv_rpu_present = 0, dv_el_present = 0, dv_bl_present = 0, dv_bl_signal_compatibility_id = 0;
  char dv_codecs[32] = {};
  // "mdcv" and "clli" as stored.
  bool has_mdcv = false;
  uint32_t mdcv_primary_x[3] = {}, mdcv_primary_y[3] = {}, mdcv_white_x = 0, mdcv_white_y = 0;
  uint32_t mdcv_max_luminance = 0, mdcv_min_luminance = 0;
  bool has_clli = false;
  uint32_t max_cll = 0, max_fall = 0;
  // PCM: format (1 integer, 2 float; 0 not PCM), sample size, byte order.
  uint32_t pcm_format = 0, pcm_sample_size = 0, pcm_little_endian = 0;
  int enda = -1;              // "enda" of a QuickTime "wave": 1 little endian, 0 big, -1 none
  bool has_pcmc = false;      // "pcmC" read
  uint32_t lpcm_flags = 0;    // format flags of a version 2 sound description
  bool lpcm_flags_read = false;
  // Track facts the entry does not hold, filled by the track's reader.
  uint32_t frame_rate_num = 0, frame_rate_den = 0;
  char language[8] = {};
  char handler_name[64] = {};
  // Status of the configuration box: MP4_OK, or why it was not taken (the
  // record then holds no configuration, codecs string or parameter sets).
  Mp4Status config_status = MP4_OK;
};

struct CodecConfiguration : CodecFields {
  // The configuration as stored: the box payload after any version/flags
  // word, or the DecoderSpecificInfo of an ES descriptor.
  ByteBuffer config;
  // AVC and HEVC parameter sets behind 00 00 00 01.
  ByteBuffer annexb;
};

// Reads the configuration of `entry` (already read by its class) from the
// file again, through a stream of its own: the shared stream does not move.
[[nodiscard]] Mp4Status ReadCodecConfiguration(SampleEntry* entry, CodecConfiguration* out);

// Which fields an entry's class read before its child boxes.
enum class EntryKind { kOther, kVisual, kAudio };

// The same for the entry of `size` bytes at `start` (0: to the end of the
// source) that no class read, through a clone of `stream`.
[[nodiscard]] Mp4Status ReadCodecConfigurationAt(NQfileStream* stream, uint64_t start, uint64_t size,
                                                 EntryKind kind, CodecConfiguration* out);

// Parses an entry's bytes from its header on; the part that needs no stream.
// The status is that of the configuration box (MP4_OK when there is none);
// the entry's own fields are filled either way.
[[nodiscard]] Mp4Status ParseSampleEntry(const uint8_t* data, size_t size, EntryKind kind, CodecConfiguration* out);

// Writes the codecs string (printf style; cut at 63 characters), or adds to it.
void SetCodecs(CodecFields* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendCodecs(CodecFields* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A four-character code as four characters and a zero.
struct FourCCText {
  explicit FourCCText(uint32_t type);
  char text[5];
};

}  // namespace nq

#endif
