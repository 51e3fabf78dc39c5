// "SA3D" (spatial audio) of an audio sample entry: the ambisonic order and
// the number of channels, with the channel map after them.
#ifndef NQMP4CORE_ENTRY_SPATIAL_AUDIO_BOX_H
#define NQMP4CORE_ENTRY_SPATIAL_AUDIO_BOX_H

#include <cstddef>
#include <cstdint>

#include "box/four_cc.h"
#include "platform/nq_status.h"

namespace nq {

class SpatialAudioBox {
 public:
  static constexpr uint32_t kType = FourCC("SA3D");

  // Version 0 only (another version: nothing taken, MP4_OK).
  // MP4_END_OF_FILE, nothing taken, when the fields or the channel map
  // (one 32-bit entry per channel) run past the payload.
  [[nodiscard]] Mp4Status Parse(const uint8_t* payload, size_t size);
  uint32_t GetOrder() const { return order_; }
  uint32_t GetChannelCount() const { return channels_; }

 private:
  uint32_t order_ = 0;
  uint32_t channels_ = 0;
};

}  // namespace nq

#endif
