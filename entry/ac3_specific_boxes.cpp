/*
 * Reads the AC-3 and Enhanced AC-3 configuration records bit by bit and reduces each to a sample
 * rate, a channel count and a codecs string. Both readers write their output only after the last
 * field has been read, so a short record or a rate code of 3 leaves it untouched.
 */
#include "entry/ac3_specific_boxes.h"

#include "entry/config_reader.h"

namespace nq {

namespace {

// Full-bandwidth channels of each audio coding mode (1+1 dual mono is two).
constexpr uint32_t kAcmodChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr uint32_t kRates[3] = {48000, 44100, 32000};

}  // namespace

Mp4Status ReadAc3Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  BitReader r(payload, size);
  uint32_t fscod = 0, bsid = 0, bsmod = 0, acmod = 0, lfe = 0;
  NQ_RETURN_IF_FAILED(r.Bits(2, &fscod));
  NQ_RETURN_IF_FAILED(r.Bits(5, &bsid));
  NQ_RETURN_IF_FAILED(r.Bits(3, &bsmod));
  NQ_RETURN_IF_FAILED(r.Bits(3, &acmod));
  NQ_RETURN_IF_FAILED(r.Bits(1, &lfe));
  uint32_t rest = 0;
  NQ_RETURN_IF_FAILED(r.Bits(10, &rest));  // bit rate code, reserved
  if (fscod > 2) return MP4_ERROR;
  out->sample_rate = kRates[fscod];
  // The LFE channel counts as a full one: acmod 7 with lfe 1 gives 5 + 1 = 6.
  out->channels = kAcmodChannels[acmod] + lfe;
  SetCodecs(out, "ac-3");
  return MP4_OK;
}

Mp4Status ReadEac3Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  BitReader r(payload, size);
  uint32_t data_rate = 0, substreams = 0;
  NQ_RETURN_IF_FAILED(r.Bits(13, &data_rate));
  NQ_RETURN_IF_FAILED(r.Bits(3, &substreams));
  uint32_t rate = 0, channels = 0;
  // The field holds the count less one, so 0 still means one substream.
  for (uint32_t i = 0; i <= substreams; ++i) {
    uint32_t fscod = 0, bsid = 0, skip = 0, acmod = 0, lfe = 0, dependents = 0, locations = 0;
    NQ_RETURN_IF_FAILED(r.Bits(2, &fscod));
    NQ_RETURN_IF_FAILED(r.Bits(5, &bsid));
    NQ_RETURN_IF_FAILED(r.Bits(5, &skip));  // reserved, asvc, bsmod
    NQ_RETURN_IF_FAILED(r.Bits(3, &acmod));
    NQ_RETURN_IF_FAILED(r.Bits(1, &lfe));
    NQ_RETURN_IF_FAILED(r.Bits(3, &skip));
    NQ_RETURN_IF_FAILED(r.Bits(4, &dependents));
    NQ_RETURN_IF_FAILED(r.Bits(dependents != 0 ? 9 : 1, &locations));
    // Later substreams are parsed only to prove that the record holds them.
    if (i != 0) continue;
    if (fscod > 2) return MP4_ERROR;
    rate = kRates[fscod];
    channels = kAcmodChannels[acmod] + lfe;
    if (dependents != 0) {
      // Lc/Rc, Lrs/Rrs, Cs, Ts, Lsd/Rsd, Lw/Rw, Lvh/Rvh, Cvh, LFE2 (most
      // significant bit first).
      static const uint32_t kPerBit[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
      for (uint32_t bit = 0; bit < 9; ++bit) {
        // Bit 0 of the loop is the top bit of nine: locations 0x080 matches bit 1 and adds 2,
        // turning 6 channels into 8.
        if ((locations >> (8 - bit)) & 1u) channels += kPerBit[bit];
      }
    }
  }
  out->sample_rate = rate;
  out->channels = channels;
  SetCodecs(out, "ec-3");
  return MP4_OK;
}

}  // namespace nq
