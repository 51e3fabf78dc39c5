// A small streaming JSON writer: objects, arrays, numbers, booleans, null and strings. Strings are
// escaped and made valid UTF-8 (bytes that do not form UTF-8 become U+FFFD), since titles and names
// come from untrusted files.
#ifndef NQMP4_TOOL_JSON_WRITER_H
#define NQMP4_TOOL_JSON_WRITER_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nqmp4tool {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(const char* name);
  JsonWriter& String(const std::string& value);
  JsonWriter& Uint(uint64_t value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Double(double value);  // non-finite values are written as null
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // Key and value in one call.
  template <typename T>
  JsonWriter& Field(const char* name, const T& value);

  std::string Text() const { return size_ != 0 ? std::string(buf_.get(), size_) : std::string(); }
  // Writes the text so far to `to` and forgets it; what follows continues the same document. A
  // long array is written element by element this way without being held whole.
  void Flush(FILE* to);

 private:
  // A row of samples is some forty small pieces: they go straight into the
  // buffer, without a call each.
  void Put(const char* s, size_t n) {
    if (n > capacity_ - size_) Grow(n);
    std::memcpy(buf_.get() + size_, s, n);
    size_ += n;
  }
  void Put(char c) { Put(&c, 1); }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Grow(size_t more);
  void BeforeValue() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (first_.back() == 0) Put(',');
      first_.back() = 0;
    }
  }
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0, capacity_ = 0;
  std::vector<char> first_;  // per open container: nothing written into it yet
  bool after_key_ = false;
};

template <>
inline JsonWriter& JsonWriter::Field(const char* name, const std::string& value) {
  return Key(name).String(value);
}
template <>
inline JsonWriter& JsonWriter::Field(const char* name, const bool& value) {
  return Key(name).Bool(value);
}
template <>
inline JsonWriter& JsonWriter::Field(const char* name, const double& value) {
  return Key(name).Double(value);
}
template <>
inline JsonWriter& JsonWriter::Field(const char* name, const uint64_t& value) {
  return Key(name).Uint(value);
}
template <>
inline JsonWriter& JsonWriter::Field(const char* name, const uint32_t& value) {
  return Key(name).Uint(value);
}
template <>
inline JsonWriter& JsonWriter::Field(const char* name, const int64_t& value) {
  return Key(name).Int(value);
}

std::string EscapeJsonString(const std::string& value);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_JSON_WRITER_H
