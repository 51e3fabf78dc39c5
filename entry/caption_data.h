// CEA-608/708 caption data carried with the samples: A/53 cc_data in the
// SEI of H.264 and HEVC samples (user_data_registered_itu_t_t35 with
// "GA94"), and the boxes of "c608" and "c708" samples ("cdat"/"cdt2" byte
// pairs, "ccdp" caption distribution packets). Read from a sample held in
// memory; nothing is read past a NAL unit, a message or a box.
#ifndef NQMP4CORE_ENTRY_CAPTION_DATA_H
#define NQMP4CORE_ENTRY_CAPTION_DATA_H

#include <cstddef>
#include <cstdint>

#include "platform/nq_status.h"

namespace nq {

enum class CaptionCarrier { kNone, kAvc, kHevc, kCea608, kCea708 };

// From the coded format of the sample entry ("avc1", "hev1", "c608", ...).
CaptionCarrier CaptionCarrierOf(uint32_t format);

// Collects triples: the first `capacity` into `out` (3 bytes each), all of
// them counted.
struct CcTriples {
  uint8_t* out = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;

  void Add(uint8_t flags, uint8_t data1, uint8_t data2) {
    if (count < capacity && out != nullptr) {
      out[3 * size_t{count}] = flags;
      out[3 * size_t{count} + 1] = data1;
      out[3 * size_t{count} + 2] = data2;
    }
    if (count < UINT32_MAX) ++count;
  }
};

// The triples of one sample. `nal_length_size` (1 to 4) is that of the
// configuration, for kAvc and kHevc. MP4_END_OF_FILE when a NAL unit, SEI
// message or box runs past its container (the triples before it kept);
// MP4_ERROR for kNone or a NAL length size outside 1 to 4.
[[nodiscard]] Mp4Status ReadSampleCaptions(CaptionCarrier carrier, uint32_t nal_length_size, const uint8_t* data,
                                           size_t size, CcTriples* triples);

}  // namespace nq

#endif
