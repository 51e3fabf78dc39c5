// "vexu" (video extended usage) of a visual sample entry: for stereo
// MV-HEVC, its "eyes" box holds "stri" (stereo view information), whose
// flags say which eye views the stream carries.
#ifndef NQMP4CORE_ENTRY_VIDEO_EXTENDED_USAGE_BOX_H
#define NQMP4CORE_ENTRY_VIDEO_EXTENDED_USAGE_BOX_H

#include <cstddef>
#include <cstdint>

#include "box/four_cc.h"
#include "platform/nq_status.h"

namespace nq {

// "stri": a full box and one byte of flags.
class StereoViewInfoBox {
 public:
  static constexpr uint32_t kType = FourCC("stri");
  static constexpr uint8_t kLeftEye = 0x01;
  static constexpr uint8_t kRightEye = 0x02;

  [[nodiscard]] Mp4Status Parse(const uint8_t* payload, size_t size);
  bool HasBothEyes() const { return (flags_ & (kLeftEye | kRightEye)) == (kLeftEye | kRightEye); }

 private:
  uint8_t flags_ = 0;
};

class VideoExtendedUsageBox {
 public:
  static constexpr uint32_t kType = FourCC("vexu");
  static constexpr uint32_t kEyesType = FourCC("eyes");

  // Walks "eyes" for "stri"; the other children (projection, lens and
  // camera boxes) are passed over.
  [[nodiscard]] Mp4Status Parse(const uint8_t* payload, size_t size);
  // Whether a "stri" says the stream holds a left and a right view.
  bool HasTwoViews() const { return found_ && stereo_view_.HasBothEyes(); }

 private:
  bool found_ = false;
  StereoViewInfoBox stereo_view_;
};

}  // namespace nq

#endif
