/*
 * Takes level and profile from the H.263 specific payload; the output is written only after every
 * read succeeds, so a short payload leaves it unchanged.
 */
#include "entry/h263_specific_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadH263Configuration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t version = 0, level = 0, profile = 0;
  NQ_RETURN_IF_FAILED(r.Skip(4));  // vendor
  NQ_RETURN_IF_FAILED(r.U8(&version));
  NQ_RETURN_IF_FAILED(r.U8(&level));
  NQ_RETURN_IF_FAILED(r.U8(&profile));
  out->level = level;
  out->profile = profile;
  return MP4_OK;
}

}  // namespace nq
