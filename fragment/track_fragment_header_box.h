// "tfhd" (the track fragment header: base data offset and the defaults of a
// track fragment's samples) and "tfdt" (its base decoding time).
#ifndef NQMP4CORE_FRAGMENT_TRACK_FRAGMENT_HEADER_BOX_H
#define NQMP4CORE_FRAGMENT_TRACK_FRAGMENT_HEADER_BOX_H

#include "box/box.h"

class TrackFragmentHeaderBox : public FullBox {
 public:
  static constexpr uint32_t kBaseDataOffset = 0x000001;
  static constexpr uint32_t kDescriptionIndex = 0x000002;
  static constexpr uint32_t kDefaultDuration = 0x000008;
  static constexpr uint32_t kDefaultSize = 0x000010;
  static constexpr uint32_t kDefaultFlags = 0x000020;
  static constexpr uint32_t kDurationIsEmpty = 0x010000;
  static constexpr uint32_t kDefaultBaseIsMoof = 0x020000;

  TrackFragmentHeaderBox();
  [[nodiscard]] Mp4Status Read() override { return Read(UINT64_MAX); }
  // Reads no byte at or after `limit` (the end of the box holding it).
  // MP4_ERROR when the box is too small for the fields its flags announce.
  [[nodiscard]] Mp4Status Read(uint64_t limit);

  bool Has(uint32_t flag) const { return (flags_ & flag) != 0; }

  uint32_t track_id = 0;
  uint64_t base_data_offset = 0;
  uint32_t description_index = 0;
  uint32_t default_duration = 0;
  uint32_t default_size = 0;
  uint32_t default_flags = 0;
};

class TrackFragmentDecodeTimeBox : public FullBox {
 public:
  TrackFragmentDecodeTimeBox();
  [[nodiscard]] Mp4Status Read() override { return Read(UINT64_MAX); }
  // As TrackFragmentHeaderBox::Read(limit).
  [[nodiscard]] Mp4Status Read(uint64_t limit);

  uint64_t base_decode_time = 0;
};

#endif
