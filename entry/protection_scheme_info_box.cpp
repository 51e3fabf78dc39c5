/*
 * Walks the child boxes once and sets format and scheme only after the whole walk succeeds, so a
 * failure leaves both untouched.
 */
#include "entry/protection_scheme_info_box.h"

#include "box/four_cc.h"
#include "entry/child_boxes.h"
#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadProtectionSchemeInfo(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  uint32_t format = 0, scheme = 0;
  NQ_RETURN_IF_FAILED(ForEachChild(payload, size, [&](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    ByteReader r(p, n);
    if (type == FourCC("frma")) return r.U32(&format);
    if (type == FourCC("schm")) {
      NQ_RETURN_IF_FAILED(r.Skip(4));  // version, flags
      return r.U32(&scheme);
    }
    return MP4_OK;
  }));
  // A missing "schm" is accepted and gives scheme 0; a "frma" that holds 0 counts as missing.
  if (format == 0) return MP4_ERROR;
  out->format = format;
  out->scheme = scheme;
  return MP4_OK;
}

}  // namespace nq
