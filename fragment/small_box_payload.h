// The small boxes of movie fragments ("mfhd", "tfhd", "tfdt", the header of
// "trun", "mehd") are read from a copy of their payload held here: a box too
// small for the fields its flags announce then fails to read instead of
// reading into the box after it.
#ifndef NQMP4CORE_FRAGMENT_SMALL_BOX_PAYLOAD_H
#define NQMP4CORE_FRAGMENT_SMALL_BOX_PAYLOAD_H

#include <cstddef>
#include <cstdint>

#include "api/nqmp4core_types.h"
#include "entry/config_reader.h"

class Box;

class SmallBoxPayload {
 public:
  // The largest of those payloads: a "tfhd" with every optional field.
  static constexpr size_t kCapacity = 32;

  // Copies the start of the payload of `box`, whose header was just read
  // (the stream stands after it): at most kCapacity bytes, and none at or
  // after `limit` (the end of the box that holds it; UINT64_MAX: none). The
  // stream is left after the bytes copied.
  [[nodiscard]] Mp4Status Read(Box& box, uint64_t limit);

  // A reader over the bytes copied.
  nq::ByteReader Reader() const { return nq::ByteReader(bytes_, length_); }
  // File position of the first payload byte.
  uint64_t Position() const { return position_; }

 private:
  uint8_t bytes_[kCapacity] = {};
  size_t length_ = 0;
  uint64_t position_ = 0;
};

// The version and flags that begin a full box's payload. MP4_END_OF_FILE
// when the payload is shorter than that.
[[nodiscard]] Mp4Status ReadVersionAndFlags(nq::ByteReader& reader, uint8_t* version, uint32_t* flags);

#endif
