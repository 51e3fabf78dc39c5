/*
 * Descends from the payload through "eyes" to "stri" and keeps its flags byte, from which the
 * two-view answer is worked out.
 */
#include "entry/video_extended_usage_box.h"

#include "entry/child_boxes.h"
#include "entry/config_reader.h"

namespace nq {

Mp4Status StereoViewInfoBox::Parse(const uint8_t* payload, size_t size) {
  flags_ = 0;
  ByteReader r(payload, size);
  NQ_RETURN_IF_FAILED(r.Skip(4));  // version, flags
  return r.U8(&flags_);
}

Mp4Status VideoExtendedUsageBox::Parse(const uint8_t* payload, size_t size) {
  found_ = false;
  return ForEachChild(payload, size, [this](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    if (type != kEyesType) return MP4_OK;
    return ForEachChild(p, n, [this](uint32_t child, const uint8_t* q, size_t m) -> Mp4Status {
      if (child != StereoViewInfoBox::kType) return MP4_OK;
      // A failed read returns before found_ is set, so a box whose flags were never read does not
      // count as found.
      NQ_RETURN_IF_FAILED(stereo_view_.Parse(q, m));
      found_ = true;
      return MP4_OK;
    });
  });
}

}  // namespace nq
