/*
 * Copies the two static HDR metadata payloads into the codec fields of a video entry, as stored
 * numbers with no scaling. Each reader parses into locals and raises its has_ flag last, so a
 * short payload returns an error with the output unchanged. Bytes after the expected fields are
 * ignored.
 */
#include "entry/hdr_boxes.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadMasteringDisplay(const uint8_t* payload, size_t size, CodecFields* out) {
  ByteReader r(payload, size);
  uint16_t x[3] = {}, y[3] = {}, white_x = 0, white_y = 0;
  uint32_t max_luminance = 0, min_luminance = 0;
  // The primaries keep their file order; index i is the i-th stored pair, not a fixed colour.
  for (int i = 0; i < 3; ++i) {
    NQ_RETURN_IF_FAILED(r.U16(&x[i]));
    NQ_RETURN_IF_FAILED(r.U16(&y[i]));
  }
  NQ_RETURN_IF_FAILED(r.U16(&white_x));
  NQ_RETURN_IF_FAILED(r.U16(&white_y));
  NQ_RETURN_IF_FAILED(r.U32(&max_luminance));
  NQ_RETURN_IF_FAILED(r.U32(&min_luminance));
  for (int i = 0; i < 3; ++i) {
    out->mdcv_primary_x[i] = x[i];
    out->mdcv_primary_y[i] = y[i];
  }
  out->mdcv_white_x = white_x;
  out->mdcv_white_y = white_y;
  out->mdcv_max_luminance = max_luminance;
  out->mdcv_min_luminance = min_luminance;
  out->has_mdcv = true;
  return MP4_OK;
}

Mp4Status ReadContentLightLevel(const uint8_t* payload, size_t size, CodecFields* out) {
  ByteReader r(payload, size);
  uint16_t cll = 0, fall = 0;
  NQ_RETURN_IF_FAILED(r.U16(&cll));
  NQ_RETURN_IF_FAILED(r.U16(&fall));
  out->max_cll = cll;
  out->max_fall = fall;
  out->has_clli = true;
  return MP4_OK;
}

}  // namespace nq
