/*
 * Builds JSON text piece by piece in one growing buffer, which can be flushed to a stream midway
 * through a document. Keys and values first pass through BeforeValue, which decides on a comma
 * from a stack holding one flag per open container. A key sets after_key_, so the value behind it
 * gets no comma. Begin and End calls must pair up, since End pops that stack without looking.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace nqmp4tool {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there do not form one.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, and 80..BF are continuation bytes, so none
  // of them may lead a sequence.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Six payload bits per continuation byte: for E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

// Leaves first_ and after_key_ alone, so commas carry on correctly after a flush; the buffer keeps
// its capacity for the next piece.
void JsonWriter::Flush(FILE* to) {
  if (size_ != 0) std::fwrite(buf_.get(), 1, size_, to);
  size_ = 0;
}

// Doubles from at least 4096 until `more` bytes fit behind the held ones: with 4000 of 4096 used,
// a piece of 200 leads to 8192.
void JsonWriter::Grow(size_t more) {
  size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity - size_ < more) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (size_ != 0) std::memcpy(bigger.get(), buf_.get(), size_);
  buf_ = std::move(bigger);
  capacity_ = capacity;
}

std::string EscapeJsonString(const std::string& value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const size_t n = Utf8SequenceLength(value, i);
    if (n == 0) {
      // One U+FFFD per bad byte, moving on by one: E2 followed by 'A' gives U+FFFD and keeps the
      // 'A'.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(value, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  Put('{');
  // 1 means still empty: the first key or element sees it, writes no comma and clears it.
  first_.push_back(1);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  Put('}');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  Put('[');
  first_.push_back(1);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  Put(']');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(const char* name) {
  BeforeValue();
  // Keys are the tool's own plain names: written as they are when nothing in
  // them needs escaping (a row of samples writes a dozen).
  size_t n = 0;
  bool plain = true;
  for (; name[n] != '\0'; ++n) {
    const unsigned char c = static_cast<unsigned char>(name[n]);
    plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  }
  if (plain) {
    Put('"');
    Put(name, n);
    Put("\":", 2);
  } else {
    Put(EscapeJsonString(name));
    Put(':');
  }
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
  BeforeValue();
  Put(EscapeJsonString(value));
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t value) {
  BeforeValue();
  // 20 digits at most; to_chars adds no terminator, so the length comes from the returned pointer.
  char buf[24];
  Put(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  char buf[24];
  Put(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    Put("null", 4);
    return *this;
  }
  // The characters of printf's "%.6f", without its cost (a row of samples
  // writes three times).
  char buf[400];
  // The largest double has 309 digits before the point, so sign, point and six decimals fit well
  // within 400.
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) {
    Put("null", 4);
    return *this;
  }
  Put(buf, static_cast<size_t>(r.ptr - buf));
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  if (value) {
    Put("true", 4);
  } else {
    Put("false", 5);
  }
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  Put("null", 4);
  return *this;
}

}  // namespace nqmp4tool
