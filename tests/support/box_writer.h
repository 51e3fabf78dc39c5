// Builds box trees in memory for tests: nested boxes whose sizes are filled
// in when each closes, full-box headers, big-endian fields, labels for
// positions that are patched later, and deliberately wrong sizes on request.
#ifndef NQMP4CORE_TESTS_SUPPORT_BOX_WRITER_H
#define NQMP4CORE_TESTS_SUPPORT_BOX_WRITER_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nqtest {

// How a box's size is written.
struct BoxSize {
  enum Kind { kAuto, kDeclared, kLarge, kLargeDeclared, kToEnd };
  Kind kind = kAuto;
  uint64_t value = 0;

  static BoxSize Auto() { return {}; }
  // The 32-bit size field holds `v`, whatever the box really holds.
  static BoxSize Declared(uint32_t v) { return {kDeclared, v}; }
  // Size field 1 and the real size in the 64-bit field.
  static BoxSize Large() { return {kLarge, 0}; }
  // Size field 1 and `v` in the 64-bit field.
  static BoxSize LargeDeclared(uint64_t v) { return {kLargeDeclared, v}; }
  // Size field 0: the box runs to the end of the file.
  static BoxSize ToEnd() { return {kToEnd, 0}; }
};

// A file position written into the bytes: a number, or a label (named with
// BoxWriter::Label, before or after the reference) plus an addend, filled in
// when the label's position is known.
struct Offset {
  Offset(uint64_t v) : value(v) {}  // NOLINT: a plain number is an offset
  Offset(const char* name, uint64_t add = 0) : label(name), value(add) {}  // NOLINT
  std::string label;
  uint64_t value = 0;  // the position, or the addend to the label's
};

// One "stsc" entry.
struct ChunkRun {
  uint32_t first_chunk;
  uint32_t samples_per_chunk;
  uint32_t description_index;
};

// The entry count a table writer writes: the entries written unless a count
// is given (one that claims more or fewer entries than the box holds).
using EntryCount = std::optional<uint32_t>;

class BoxWriter {
 public:
  BoxWriter& U8(uint8_t v);
  BoxWriter& U16(uint16_t v);
  BoxWriter& U24(uint32_t v);
  BoxWriter& U32(uint32_t v);
  BoxWriter& U64(uint64_t v);
  BoxWriter& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  BoxWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  // Four characters, e.g. a type or a brand.
  BoxWriter& Tag(const char* fourcc);
  BoxWriter& Bytes(const void* data, size_t n);
  BoxWriter& Bytes(std::initializer_list<uint8_t> bytes);
  BoxWriter& Bytes(const std::vector<uint8_t>& bytes) { return Bytes(bytes.data(), bytes.size()); }
  // The characters of `s`, without a terminating zero.
  BoxWriter& Str(const std::string& s) { return Bytes(s.data(), s.size()); }
  // The characters of `s` and a zero byte.
  BoxWriter& CStr(const std::string& s) { return Str(s).U8(0); }
  BoxWriter& Zeros(size_t n);

  // Opens a box (its size is written when End closes it).
  BoxWriter& Open(const char* type, BoxSize size = BoxSize::Auto());
  // Opens a full box: header, version and 24 flag bits.
  BoxWriter& OpenFull(const char* type, uint8_t version, uint32_t flags, BoxSize size = BoxSize::Auto());
  BoxWriter& End();

  template <class Body>
  BoxWriter& Box(const char* type, Body&& body, BoxSize size = BoxSize::Auto()) {
    Open(type, size);
    body(*this);
    return End();
  }
  template <class Body>
  BoxWriter& FullBox(const char* type, uint8_t version, uint32_t flags, Body&& body,
                     BoxSize size = BoxSize::Auto()) {
    OpenFull(type, version, flags, size);
    body(*this);
    return End();
  }
  // A box with nothing in it.
  BoxWriter& Empty(const char* type, BoxSize size = BoxSize::Auto()) { return Open(type, size).End(); }

  // Sample tables, as full boxes of version 0 (ctts: as given). Each writes
  // `count` in place of the number of entries when given.
  // "stts": (sample_count, sample_delta) runs.
  BoxWriter& Stts(const std::vector<std::pair<uint32_t, uint32_t>>& runs, EntryCount count = {});
  // "ctts": (sample_count, sample_offset) runs; version 1 offsets are signed.
  BoxWriter& Ctts(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint8_t version = 0,
                  EntryCount count = {});
  BoxWriter& Stsc(const std::vector<ChunkRun>& runs, EntryCount count = {});
  // "stsz" with one size per sample (sample_size 0).
  BoxWriter& Stsz(const std::vector<uint32_t>& sizes, EntryCount count = {});
  // "stsz" whose samples all have `size` bytes: no table follows the count.
  BoxWriter& StszConstant(uint32_t size, uint32_t sample_count);
  BoxWriter& Stco(const std::vector<Offset>& chunks, EntryCount count = {});
  BoxWriter& Co64(const std::vector<Offset>& chunks, EntryCount count = {});
  // "stss": sample numbers counted from 1.
  BoxWriter& Stss(const std::vector<uint32_t>& samples, EntryCount count = {});

  // Names the current write position.
  BoxWriter& Label(const std::string& name);
  // The position a label names; throws when it is not defined yet.
  uint64_t LabelPosition(const std::string& name) const;
  // A 32- or 64-bit file position; a label's is filled in once known.
  BoxWriter& U32At(const Offset& at);
  BoxWriter& U64At(const Offset& at);

  // The current write position (the offset in the file being built).
  size_t Here() const { return data_.size(); }
  // Overwrites bytes written earlier (for chunk offsets that point forward).
  void Patch32(size_t at, uint32_t v);
  void Patch64(size_t at, uint64_t v);

  const std::vector<uint8_t>& Data() const { return data_; }
  // The bytes; every box must be closed and every label referred to named.
  std::vector<uint8_t> Take();

 private:
  struct OpenBox {
    size_t start;
    BoxSize size;
  };
  struct LabelUse {
    size_t at;
    int bytes;  // 4 or 8
    Offset offset;
  };
  BoxWriter& Position(const Offset& at, int bytes);
  void Fill(const LabelUse& use, uint64_t label_position);
  std::vector<uint8_t> data_;
  std::vector<OpenBox> open_;
  std::map<std::string, uint64_t> labels_;
  std::vector<LabelUse> pending_;
};

}  // namespace nqtest

#endif
