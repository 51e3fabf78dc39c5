/*
 * Unpacks a Dolby Vision record into plain fields, then builds its codecs string from them and the
 * entry's coded format, so the naming must run after both are set.
 */
#include "entry/dolby_vision_box.h"

#include <cstdio>

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

Mp4Status ReadDolbyVisionConfiguration(const uint8_t* payload, size_t size, CodecFields* out) {
  BitReader r(payload, size);
  uint32_t major = 0, minor = 0, profile = 0, level = 0, rpu = 0, el = 0, bl = 0, compatibility = 0;
  NQ_RETURN_IF_FAILED(r.Bits(8, &major));
  NQ_RETURN_IF_FAILED(r.Bits(8, &minor));
  // Level straddles a byte boundary: bytes 10 35 give profile 8 (0001000), level 6 (000110), then
  // rpu 1, el 0, bl 1.
  NQ_RETURN_IF_FAILED(r.Bits(7, &profile));
  NQ_RETURN_IF_FAILED(r.Bits(6, &level));
  NQ_RETURN_IF_FAILED(r.Bits(1, &rpu));
  NQ_RETURN_IF_FAILED(r.Bits(1, &el));
  NQ_RETURN_IF_FAILED(r.Bits(1, &bl));
  NQ_RETURN_IF_FAILED(r.Bits(4, &compatibility));
  // Stored only after the last read succeeds, so a record cut short leaves the fields untouched.
  out->has_dv = true;
  out->dv_version_major = major;
  out->dv_version_minor = minor;
  out->dv_profile = profile;
  out->dv_level = level;
  out->dv_rpu_present = rpu;
  out->dv_el_present = el;
  out->dv_bl_present = bl;
  out->dv_bl_signal_compatibility_id = compatibility;
  return MP4_OK;
}

bool IsDolbyVisionEntry(uint32_t type) {
  return type == FourCC("dvh1") || type == FourCC("dvhe") || type == FourCC("dva1") || type == FourCC("dvav") ||
         type == FourCC("dav1");
}

void NameDolbyVision(CodecFields* out) {
  // Cleared first, so both early returns leave an empty string.
  out->dv_codecs[0] = '\0';
  if (!out->has_dv) return;
  const char* name = nullptr;
  switch (out->format) {
    case FourCC("hvc1"): name = "dvh1"; break;
    case FourCC("hev1"): name = "dvhe"; break;
    case FourCC("avc1"): name = "dva1"; break;
    case FourCC("avc3"): name = "dvav"; break;
    case FourCC("av01"): name = "dav1"; break;
    case FourCC("dvh1"): name = "dvh1"; break;
    case FourCC("dvhe"): name = "dvhe"; break;
    case FourCC("dva1"): name = "dva1"; break;
    case FourCC("dvav"): name = "dvav"; break;
    case FourCC("dav1"): name = "dav1"; break;
    default: return;
  }
  // Two digits are a minimum: profile 8, level 6 under "hvc1" gives "dvh1.08.06", while a 7-bit
  // profile can take three.
  std::snprintf(out->dv_codecs, sizeof out->dv_codecs, "%s.%02u.%02u", name, out->dv_profile, out->dv_level);
}

}  // namespace nq
