#include "entry/opus_specific_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadOpusConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t version = 0, channels = 0, family = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  if (version != 0) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(r.U8(&channels));
  if (channels == 0) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(r.Skip(2 + 4 + 2));  // pre-skip, input rate, output gain
  NQ_RETURN_IF_FAILED(r.U8(&family));
  if (family != 0) NQ_RETURN_IF_FAILED(r.Skip(2u + channels));
  out->channels = channels;
  // Opus always decodes at 48 kHz; the input rate only says what the source was.
  out->sample_rate = 48000;
  out->bits_per_sample = 0;
  SetCodecs(out, "opus");
  return MP4_OK;
}

}  // namespace nq
