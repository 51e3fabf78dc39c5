/*
 * Walks the metadata blocks up to the one flagged as last, which proves that each lies inside the
 * payload, then takes the audio format from the first.
 */
#include "entry/flac_specific_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadFlacConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  const uint8_t* info = nullptr;
  bool last = false;
  for (uint32_t block = 0; !last; ++block) {
    uint8_t head = 0;
    uint32_t length = 0;
    NQ_RETURN_IF_FAILED(r.U8(&head));
    NQ_RETURN_IF_FAILED(r.U24(&length));
    last = (head & 0x80u) != 0;
    uint32_t type = head & 0x7Fu;
    if (block == 0 && (type != 0 || length != 34)) return MP4_ERROR;
    const uint8_t* bytes = nullptr;
    NQ_RETURN_IF_FAILED(r.Bytes(length, &bytes));
    if (block == 0) info = bytes;
  }
  // The loop runs at least once, so info points at 34 checked bytes and 10 + 8 stays inside them.
  // Channels and bits are stored less one: 1 and 15 mean 2 channels of 16 bits.
  BitReader b(info + 10, 8);  // after the block and frame size bounds
  uint32_t rate = 0, channels = 0, bits = 0;
  NQ_RETURN_IF_FAILED(b.Bits(20, &rate));
  NQ_RETURN_IF_FAILED(b.Bits(3, &channels));
  NQ_RETURN_IF_FAILED(b.Bits(5, &bits));
  out->sample_rate = rate;
  out->channels = channels + 1;
  out->bits_per_sample = bits + 1;
  SetCodecs(out, "fLaC");
  return MP4_OK;
}

}  // namespace nq
