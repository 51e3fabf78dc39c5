#include "entry/dts_specific_boxes.h"

#include "entry/config_reader.h"

namespace nq {

namespace {

uint32_t CountBits(uint32_t v) {
  uint32_t n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

}  // namespace

Mp4Status ReadDtsConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  BitReader r(payload, size);
  uint32_t rate = 0, max_rate = 0, avg_rate = 0, depth = 0, skip = 0, layout = 0;
  NQ_RETURN_IF_FAILED(r.Bits(32, &rate));
  NQ_RETURN_IF_FAILED(r.Bits(32, &max_rate));
  NQ_RETURN_IF_FAILED(r.Bits(32, &avg_rate));
  NQ_RETURN_IF_FAILED(r.Bits(8, &depth));
  // FrameDuration, StreamConstruction, CoreLFEPresent, CoreLayout, CoreSize,
  // StereoDownmix, RepresentationType: 2+5+1+6+14+1+3 bits.
  NQ_RETURN_IF_FAILED(r.Bits(32, &skip));
  NQ_RETURN_IF_FAILED(r.Bits(16, &layout));
  // Speakers of each ChannelLayout bit, least significant first: C, L/R,
  // Ls/Rs, LFE, Cs, Lh/Rh, Lsr/Rsr, Ch, Oh, Lc/Rc, Lw/Rw, Lss/Rss, LFE2,
  // Lhs/Rhs, Chr, Lhr/Rhr.
  static const uint32_t kPerBit[16] = {1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1, 2, 1, 2};
  uint32_t channels = 0;
  for (uint32_t bit = 0; bit < 16; ++bit) {
    if ((layout >> bit) & 1u) channels += kPerBit[bit];
  }
  if (rate != 0) out->sample_rate = rate;
  if (channels != 0) out->channels = channels;
  if (depth != 0) out->bits_per_sample = depth;
  if (out->max_bitrate == 0) out->max_bitrate = max_rate;
  if (out->avg_bitrate == 0) out->avg_bitrate = avg_rate;
  return MP4_OK;
}

Mp4Status ReadDtsUhdConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  BitReader r(payload, size);
  uint32_t profile = 0, skip = 0, mask = 0, base = 0, modifier = 0;  // profile: not reported
  NQ_RETURN_IF_FAILED(r.Bits(6, &profile));  // DecoderProfileCode
  NQ_RETURN_IF_FAILED(r.Bits(2, &skip));     // FrameDurationCode
  NQ_RETURN_IF_FAILED(r.Bits(3, &skip));     // MaxPayloadCode
  NQ_RETURN_IF_FAILED(r.Bits(5, &skip));     // NumPresentationsCode
  NQ_RETURN_IF_FAILED(r.Bits(32, &mask));
  NQ_RETURN_IF_FAILED(r.Bits(1, &base));
  NQ_RETURN_IF_FAILED(r.Bits(2, &modifier));
  out->sample_rate = (base != 0 ? 48000u : 44100u) << modifier;
  if (mask != 0) out->channels = CountBits(mask);
  return MP4_OK;
}

}  // namespace nq
