/*
 * Reads an MPEG-H audio configuration record: a short fixed header, then an embedded configuration
 * of the stated length. Errors are returned only before the first field is stored. After that, a
 * layout or rate that cannot be worked out leaves the value already in the output, and the codecs
 * string is still set.
 */
#include "entry/mpegh_configuration_box.h"

#include "entry/config_reader.h"

namespace nq {

namespace {

// Channels of each CICP channel configuration, 0 where none is defined.
constexpr uint32_t kCicpChannels[21] = {0, 1, 2, 3, 4, 5, 6, 8, 2, 3, 4, 7, 8, 24, 8, 12, 10, 12, 14, 12, 14};
// The sampling frequency indices of USAC (0 where reserved; 31 escapes).
constexpr uint32_t kRates[31] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025,
                                 8000,  7350,  0,     0,     57600, 51200, 40000, 38400, 34150, 28800, 25600,
                                 20000, 19200, 17075, 14400, 12800, 9600,  0,     0,     0};

}  // namespace

Mp4Status ReadMpeghConfiguration(const uint8_t* payload, size_t size, uint32_t format, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t version = 0, profile_level = 0, layout = 0;
  uint16_t config_length = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  NQ_RETURN_IF_FAILED(r.U8(&profile_level));
  NQ_RETURN_IF_FAILED(r.U8(&layout));
  NQ_RETURN_IF_FAILED(r.U16(&config_length));
  const uint8_t* config = nullptr;
  NQ_RETURN_IF_FAILED(r.Bytes(config_length, &config));
  if (version != 1) return MP4_ERROR;
  out->profile = profile_level;
  // Layout 13 gives 24 channels; 0 or a number past the table changes nothing.
  if (layout < sizeof kCicpChannels / sizeof kCicpChannels[0] && kCicpChannels[layout] != 0) {
    out->channels = kCicpChannels[layout];
  }
  // mpegh3daConfig: profile and level (8 bits), then the frequency index.
  BitReader bits(config, config_length);
  uint32_t skip = 0, index = 0;
  if (bits.Bits(8, &skip) == MP4_OK && bits.Bits(5, &index) == MP4_OK) {
    uint32_t rate = 0;
    if (index == 31) {
      if (bits.Bits(24, &rate) != MP4_OK) rate = 0;
    } else {
      // Five bits reach at most 31, and 31 is handled above, so the index stays within the 31
      // entries. A reserved entry yields 0, which the check below discards.
      rate = kRates[index];
    }
    if (rate != 0) out->sample_rate = rate;
  }
  SetCodecs(out, "%s.0x%02X", FourCCText(format).text, profile_level);
  return MP4_OK;
}

}  // namespace nq
