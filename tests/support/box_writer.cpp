#include "box_writer.h"

#include <cstring>
#include <stdexcept>

namespace nqtest {

BoxWriter& BoxWriter::U8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
BoxWriter& BoxWriter::U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
BoxWriter& BoxWriter::U24(uint32_t v) {
  return U8(static_cast<uint8_t>(v >> 16)).U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
}
BoxWriter& BoxWriter::U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
BoxWriter& BoxWriter::U64(uint64_t v) { return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v)); }

BoxWriter& BoxWriter::Tag(const char* fourcc) {
  if (std::strlen(fourcc) != 4) throw std::invalid_argument("four-character code expected");
  return Bytes(fourcc, 4);
}

BoxWriter& BoxWriter::Bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + n);
  return *this;
}

BoxWriter& BoxWriter::Bytes(std::initializer_list<uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

BoxWriter& BoxWriter::Zeros(size_t n) {
  data_.insert(data_.end(), n, 0);
  return *this;
}

BoxWriter& BoxWriter::Open(const char* type, BoxSize size) {
  open_.push_back({data_.size(), size});
  switch (size.kind) {
    case BoxSize::kAuto:
    case BoxSize::kDeclared:
      U32(0).Tag(type);
      break;
    case BoxSize::kToEnd:
      U32(0).Tag(type);
      break;
    case BoxSize::kLarge:
    case BoxSize::kLargeDeclared:
      U32(1).Tag(type).U64(0);
      break;
  }
  return *this;
}

BoxWriter& BoxWriter::OpenFull(const char* type, uint8_t version, uint32_t flags, BoxSize size) {
  return Open(type, size).U8(version).U24(flags);
}

BoxWriter& BoxWriter::End() {
  if (open_.empty()) throw std::logic_error("End without Open");
  OpenBox box = open_.back();
  open_.pop_back();
  uint64_t real = data_.size() - box.start;
  switch (box.size.kind) {
    case BoxSize::kAuto:
      if (real > UINT32_MAX) throw std::length_error("box too large for a 32-bit size");
      Patch32(box.start, static_cast<uint32_t>(real));
      break;
    case BoxSize::kDeclared:
      Patch32(box.start, static_cast<uint32_t>(box.size.value));
      break;
    case BoxSize::kToEnd:
      break;
    case BoxSize::kLarge:
      Patch64(box.start + 8, real);
      break;
    case BoxSize::kLargeDeclared:
      Patch64(box.start + 8, box.size.value);
      break;
  }
  return *this;
}

void BoxWriter::Patch32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void BoxWriter::Patch64(size_t at, uint64_t v) {
  Patch32(at, static_cast<uint32_t>(v >> 32));
  Patch32(at + 4, static_cast<uint32_t>(v));
}

std::vector<uint8_t> BoxWriter::Take() {
  if (!open_.empty()) throw std::logic_error("unclosed box");
  return std::move(data_);
}

}  // namespace nqtest
