/*
 * Parses the payloads of three property boxes into the plain fields of a CodecConfiguration. The
 * functions are independent but follow one pattern: values go into locals through a bounded
 * ByteReader, and the record is written only after the last read has succeeded. A box cut short
 * therefore returns MP4_END_OF_FILE and leaves the record as it was.
 */
#include "entry/entry_property_boxes.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadColourInformation(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint32_t type = 0;
  NQ_RETURN_IF_FAILED(r.U32(&type));
  if (type == FourCC("nclx") || type == FourCC("nclc")) {
    uint16_t primaries = 0, transfer = 0, matrix = 0;
    NQ_RETURN_IF_FAILED(r.U16(&primaries));
    NQ_RETURN_IF_FAILED(r.U16(&transfer));
    NQ_RETURN_IF_FAILED(r.U16(&matrix));
    uint8_t range = 0;
    // Only "nclx" has this byte, so "nclc" always stores a full_range of 0. The flag is the top
    // bit: 0x80 gives 1, 0x7F gives 0.
    if (type == FourCC("nclx")) NQ_RETURN_IF_FAILED(r.U8(&range));
    out->colour_primaries = primaries;
    out->transfer_characteristics = transfer;
    out->matrix_coefficients = matrix;
    out->full_range = range >> 7;
  }
  out->colour_type = type;
  return MP4_OK;
}

Mp4Status ReadPixelAspectRatio(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint32_t h = 0, v = 0;
  NQ_RETURN_IF_FAILED(r.U32(&h));
  NQ_RETURN_IF_FAILED(r.U32(&v));
  out->pixel_aspect_h = h;
  out->pixel_aspect_v = v;
  return MP4_OK;
}

Mp4Status ReadBitRate(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint32_t buffer = 0, max_rate = 0, avg_rate = 0;
  NQ_RETURN_IF_FAILED(r.U32(&buffer));
  NQ_RETURN_IF_FAILED(r.U32(&max_rate));
  NQ_RETURN_IF_FAILED(r.U32(&avg_rate));
  out->buffer_size = buffer;
  out->max_bitrate = max_rate;
  out->avg_bitrate = avg_rate;
  return MP4_OK;
}

}  // namespace nq
