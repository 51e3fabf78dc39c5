// Bounded readers over a configuration record held in memory: big-endian
// bytes and the bit fields inside them. Every read checks what is left, so
// a record whose counts or lengths run past its end gives a status instead
// of reading beyond it.
#ifndef NQMP4CORE_ENTRY_CONFIG_READER_H
#define NQMP4CORE_ENTRY_CONFIG_READER_H

#include <cstddef>
#include <cstdint>

#include "platform/nq_status.h"

namespace nq {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Left() const { return size_ - pos_; }
  size_t Pos() const { return pos_; }
  const uint8_t* Here() const { return data_ + pos_; }

  [[nodiscard]] Mp4Status U8(uint8_t* v) {
    if (Left() < 1) return MP4_END_OF_FILE;
    *v = data_[pos_++];
    return MP4_OK;
  }
  [[nodiscard]] Mp4Status U16(uint16_t* v) {
    uint64_t x = 0;
    NQ_RETURN_IF_FAILED(Big(2, &x));
    *v = static_cast<uint16_t>(x);
    return MP4_OK;
  }
  [[nodiscard]] Mp4Status U24(uint32_t* v) {
    uint64_t x = 0;
    NQ_RETURN_IF_FAILED(Big(3, &x));
    *v = static_cast<uint32_t>(x);
    return MP4_OK;
  }
  [[nodiscard]] Mp4Status U32(uint32_t* v) {
    uint64_t x = 0;
    NQ_RETURN_IF_FAILED(Big(4, &x));
    *v = static_cast<uint32_t>(x);
    return MP4_OK;
  }
  [[nodiscard]] Mp4Status U64(uint64_t* v) { return Big(8, v); }
  [[nodiscard]] Mp4Status Skip(size_t n) {
    if (n > Left()) return MP4_END_OF_FILE;
    pos_ += n;
    return MP4_OK;
  }
  // The next `n` bytes, in place.
  [[nodiscard]] Mp4Status Bytes(size_t n, const uint8_t** out) {
    if (n > Left()) return MP4_END_OF_FILE;
    *out = data_ + pos_;
    pos_ += n;
    return MP4_OK;
  }

 private:
  Mp4Status Big(size_t n, uint64_t* v) {
    if (n > Left()) return MP4_END_OF_FILE;
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) x = (x << 8) | data_[pos_ + i];
    pos_ += n;
    *v = x;
    return MP4_OK;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

  [[nodiscard]] Mp4Status Bits(uint32_t n, uint32_t* v) {
    if (n > 32 || n > bits_ - pos_) return MP4_END_OF_FILE;
    uint32_t x = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos_) x = (x << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
    *v = x;
    return MP4_OK;
  }
  size_t BitsLeft() const { return bits_ - pos_; }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

}  // namespace nq

#endif
