#include "entry/vp_configuration_box.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadVpConfiguration(uint8_t version, const uint8_t* payload, size_t size, uint32_t format,
                              CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t profile = 0, level = 0, b = 0;
  NQ_RETURN_IF_FAILED(r.U8(&profile));
  NQ_RETURN_IF_FAILED(r.U8(&level));
  NQ_RETURN_IF_FAILED(r.U8(&b));
  uint32_t bit_depth = b >> 4;
  uint32_t full_range = 0, primaries = 0, transfer = 0, matrix = 0;
  if (version == 0) {
    // Version 0: colour space in the low nibble, then subsampling, transfer
    // function and the range flag in one byte.
    uint8_t c = 0;
    NQ_RETURN_IF_FAILED(r.U8(&c));
    full_range = c & 1u;
  } else {
    full_range = b & 1u;
    uint8_t p = 0, t = 0, m = 0;
    NQ_RETURN_IF_FAILED(r.U8(&p));
    NQ_RETURN_IF_FAILED(r.U8(&t));
    NQ_RETURN_IF_FAILED(r.U8(&m));
    primaries = p;
    transfer = t;
    matrix = m;
  }
  uint16_t init_size = 0;
  NQ_RETURN_IF_FAILED(r.U16(&init_size));
  NQ_RETURN_IF_FAILED(r.Skip(init_size));
  out->profile = profile;
  out->level = level;
  out->bit_depth = bit_depth;
  // A "colr" box of the entry, read after this one, says the colour better.
  if (out->colour_type == 0 && version != 0) {
    out->colour_primaries = primaries;
    out->transfer_characteristics = transfer;
    out->matrix_coefficients = matrix;
    out->full_range = full_range;
  }
  SetCodecs(out, "%s.%02u.%02u.%02u", format == FourCC("vp08") ? "vp08" : "vp09", profile, level,
           bit_depth);
  return MP4_OK;
}

}  // namespace nq
