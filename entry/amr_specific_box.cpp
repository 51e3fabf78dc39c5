/*
 * Checks that nine bytes are present, then derives all its results from the entry format; anything
 * other than "sawb" counts as narrow band.
 */
#include "entry/amr_specific_box.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadAmrConfiguration(const uint8_t* payload, size_t size, uint32_t format, CodecConfiguration* out) {
  ByteReader r(payload, size);
  NQ_RETURN_IF_FAILED(r.Skip(9));
  bool wide = format == FourCC("sawb");
  out->sample_rate = wide ? 16000 : 8000;
  out->channels = 1;
  SetCodecs(out, "%s", wide ? "sawb" : "samr");
  return MP4_OK;
}

}  // namespace nq
