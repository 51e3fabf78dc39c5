#include "entry/alac_specific_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadAlacConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t bits = 0, channels = 0;
  uint32_t rate = 0;
  NQ_RETURN_IF_FAILED(r.Skip(4 + 1));  // frame length, compatible version
  NQ_RETURN_IF_FAILED(r.U8(&bits));
  NQ_RETURN_IF_FAILED(r.Skip(3));  // rice parameters
  NQ_RETURN_IF_FAILED(r.U8(&channels));
  NQ_RETURN_IF_FAILED(r.Skip(2 + 4 + 4));  // max run, max frame bytes, average bit rate
  NQ_RETURN_IF_FAILED(r.U32(&rate));
  if (channels == 0) return MP4_ERROR;
  out->bits_per_sample = bits;
  out->channels = channels;
  out->sample_rate = rate;
  SetCodecs(out, "alac");
  return MP4_OK;
}

}  // namespace nq
