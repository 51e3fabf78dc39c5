// What extract writes: the framing chosen for a track, and the output file it goes to. Shared by
// extract of a file and of segments.
#ifndef NQMP4_TOOL_OUTPUT_H
#define NQMP4_TOOL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "elementary.h"
#include "stream_writers.h"

namespace nqmp4tool {

enum class Format { kAnnexB, kHevcAnnexB, kAdts, kAv1Ivf, kVp8Ivf, kVp9Ivf, kFlac, kOggOpus, kAmr, kAmrWb, kSrt, kWebVtt, kRaw };

inline const char* FormatName(Format f) {
  switch (f) {
    case Format::kAnnexB:
      return "h264-annexb";
    case Format::kHevcAnnexB:
      return "hevc-annexb";
    case Format::kAdts:
      return "adts";
    case Format::kAv1Ivf:
      return "av1-ivf";
    case Format::kVp8Ivf:
      return "vp8-ivf";
    case Format::kVp9Ivf:
      return "vp9-ivf";
    case Format::kFlac:
      return "flac";
    case Format::kOggOpus:
      return "ogg-opus";
    case Format::kAmr:
      return "amr";
    case Format::kAmrWb:
      return "amr-wb";
    case Format::kSrt:
      return "srt";
    case Format::kWebVtt:
      return "webvtt";
    case Format::kRaw:
      return "raw";
  }
  return "raw";
}

class Output {
 public:
  static constexpr size_t kWriteBuffer = size_t{1} << 20;

  explicit Output(const std::string& name) : name_(name) {
    file_ = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
    // Samples are written one by one: a large buffer of our own (the C library
    // ignores the size without one) makes that a few large writes.
    if (file_ != nullptr && file_ != stdout) {
      buffer_.reset(new (std::nothrow) char[kWriteBuffer]);
      if (buffer_ != nullptr) std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBuffer);
    }
  }
  ~Output() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr && !failed_; }
  void Write(const uint8_t* data, size_t size) {
    if (size == 0 || !ok()) return;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
    written_ += size;
  }
  bool Close() {
    if (file_ == nullptr) return false;
    const bool flushed = std::fflush(file_) == 0;
    if (file_ != stdout) {
      const bool closed = std::fclose(file_) == 0;
      file_ = nullptr;
      return flushed && closed && !failed_;
    }
    return flushed && !failed_;
  }
  uint64_t written() const { return written_; }

 private:
  std::string name_;
  std::unique_ptr<char[]> buffer_;  // outlives file_: the destructor closes it first
  FILE* file_ = nullptr;
  bool failed_ = false;
  uint64_t written_ = 0;
};

// What sample `index` becomes in `format` (NAL lengths to start codes, an ADTS header, an IVF frame
// header, an Ogg page; the bytes as they are for the other formats), into *converted; `sample` may be
// taken over. *fault says why a sample cannot be written, and is left alone otherwise.
void FrameSample(Format format, std::vector<uint8_t>& sample, uint32_t index, uint32_t length_size,
                 const AdtsParams& adts, int64_t pts, uint64_t opus_duration, bool last, OggOpusWriter& ogg,
                 std::vector<uint8_t>* converted, std::string* fault);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_OUTPUT_H
