#include "entry/vvc_configuration_box.h"

#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadVvcConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  // The first byte: five reserved bits, LengthSizeMinusOne (2 bits), then
  // ptl_present_flag.
  BitReader r(payload, size);
  uint32_t reserved = 0, length_size_minus_one = 0;
  NQ_RETURN_IF_FAILED(r.Bits(5, &reserved));
  NQ_RETURN_IF_FAILED(r.Bits(2, &length_size_minus_one));
  out->nal_length_size = length_size_minus_one + 1;
  return MP4_OK;
}

}  // namespace nq
