/*
 * Unpacks the four fixed bytes of an AV1 configuration record and stores its facts only once all
 * of them have been read.
 */
#include "entry/av1_configuration_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadAv1Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  BitReader r(payload, size);
  uint32_t marker = 0, version = 0, profile = 0, level = 0, tier = 0, high = 0, twelve = 0;
  NQ_RETURN_IF_FAILED(r.Bits(1, &marker));
  NQ_RETURN_IF_FAILED(r.Bits(7, &version));
  if (marker != 1 || version != 1) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(r.Bits(3, &profile));
  NQ_RETURN_IF_FAILED(r.Bits(5, &level));
  NQ_RETURN_IF_FAILED(r.Bits(1, &tier));
  NQ_RETURN_IF_FAILED(r.Bits(1, &high));
  NQ_RETURN_IF_FAILED(r.Bits(1, &twelve));
  uint32_t rest = 0;
  NQ_RETURN_IF_FAILED(r.Bits(5, &rest));  // monochrome, subsampling, sample position
  NQ_RETURN_IF_FAILED(r.Bits(8, &rest));  // presentation delay
  out->profile = profile;
  out->level = level;
  out->tier = tier;
  // The twelve bit matters only in profile 2 with high set: both bits set give 12 there but 10 in
  // profile 0, and high 0 gives 8.
  out->bit_depth = high == 0 ? 8 : (profile == 2 && twelve != 0 ? 12 : 10);
  SetCodecs(out, "av01.%u.%02u%c.%02u", profile, level, tier != 0 ? 'H' : 'M', out->bit_depth);
  return MP4_OK;
}

}  // namespace nq
