/*
 * Walks the bit fields of a "dac4" payload to set the sample rate, the codecs string and, where
 * the first presentation codes one, the channel count. A field's position depends on those before
 * it, so unwanted fields are still read, into `skip`. Presentations after the first are not read.
 * Rate and codecs are written only after the last read has passed.
 */
#include "entry/ac4_specific_box.h"

#include "entry/config_reader.h"

namespace nq {

namespace {

// Channels of each presentation channel mode (mono, stereo, 3.0, 5.0, 5.1,
// the three 7.0 and 7.1 layouts, 7.0.4, 7.1.4, 9.0.4, 9.1.4, 22.2).
constexpr uint32_t kChannelModeChannels[16] = {1, 2, 3, 5, 6, 7, 8, 7, 8, 7, 8, 11, 12, 13, 14, 24};

}  // namespace

Mp4Status ReadAc4Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  BitReader r(payload, size);
  uint32_t dsi_version = 0, bitstream_version = 0, fs_index = 0, frame_rate_index = 0, presentations = 0;
  NQ_RETURN_IF_FAILED(r.Bits(3, &dsi_version));
  NQ_RETURN_IF_FAILED(r.Bits(7, &bitstream_version));
  NQ_RETURN_IF_FAILED(r.Bits(1, &fs_index));
  NQ_RETURN_IF_FAILED(r.Bits(4, &frame_rate_index));
  NQ_RETURN_IF_FAILED(r.Bits(9, &presentations));
  if (dsi_version != 1) return MP4_ERROR;
  uint32_t skip = 0;
  if (bitstream_version > 1) {
    uint32_t has_program_id = 0;
    NQ_RETURN_IF_FAILED(r.Bits(1, &has_program_id));
    if (has_program_id) {
      uint32_t has_uuid = 0;
      NQ_RETURN_IF_FAILED(r.Bits(16, &skip));
      NQ_RETURN_IF_FAILED(r.Bits(1, &has_uuid));
      for (int i = 0; has_uuid && i < 4; ++i) NQ_RETURN_IF_FAILED(r.Bits(32, &skip));
    }
  }
  // ac4_bitrate_dsi: mode (2), bit rate (32), precision (32).
  NQ_RETURN_IF_FAILED(r.Bits(2, &skip));
  // With no program id, 24 + 2 + 32 + 32 = 90 bits are gone before the alignment below; the bits
  // left modulo 8 are then 6, which brings the position to 96.
  NQ_RETURN_IF_FAILED(r.Bits(32, &skip));
  NQ_RETURN_IF_FAILED(r.Bits(32, &skip));
  // Byte alignment before the presentations.
  NQ_RETURN_IF_FAILED(r.Bits(static_cast<uint32_t>(r.BitsLeft() % 8), &skip));
  uint32_t presentation_version = 0, mdcompat = 0;
  if (presentations != 0) {
    uint32_t bytes = 0, config = 0;
    NQ_RETURN_IF_FAILED(r.Bits(8, &presentation_version));
    NQ_RETURN_IF_FAILED(r.Bits(8, &bytes));
    // 255 is an escape: a 16-bit addend follows, so 255 and then 10 make 265 bytes.
    if (bytes == 255) {
      uint32_t more = 0;
      NQ_RETURN_IF_FAILED(r.Bits(16, &more));
      bytes += more;
    }
    if (bytes * 8u > r.BitsLeft()) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(r.Bits(5, &config));
    // Configuration 6 (extra EMDF substreams only) has no mdcompat.
    if (config != 6 && (presentation_version == 0 || presentation_version == 1 || presentation_version == 2)) {
      uint32_t has_id = 0;
      NQ_RETURN_IF_FAILED(r.Bits(3, &mdcompat));
      NQ_RETURN_IF_FAILED(r.Bits(1, &has_id));
      if (has_id) NQ_RETURN_IF_FAILED(r.Bits(5, &skip));
      NQ_RETURN_IF_FAILED(r.Bits(2, &skip));  // frame rate multiply
      if (presentation_version != 0) NQ_RETURN_IF_FAILED(r.Bits(2, &skip));  // frame rate fraction
      NQ_RETURN_IF_FAILED(r.Bits(5, &skip));   // EMDF version
      NQ_RETURN_IF_FAILED(r.Bits(10, &skip));  // key id
      if (presentation_version != 0) {
        uint32_t channel_coded = 0, mode = 0;
        NQ_RETURN_IF_FAILED(r.Bits(1, &channel_coded));
        if (channel_coded) {
          NQ_RETURN_IF_FAILED(r.Bits(5, &mode));
          // Five bits reach 31 but the table has 16 entries. For a higher mode, or none,
          // `out->channels` keeps the value the caller put there. Mode 4 gives 6 channels.
          if (mode < 16) out->channels = kChannelModeChannels[mode];
        }
      }
    }
  }
  out->sample_rate = fs_index != 0 ? 48000 : 44100;
  SetCodecs(out, "ac-4.%02u.%02u.%02u", bitstream_version, presentation_version, mdcompat);
  return MP4_OK;
}

}  // namespace nq
