// Reading one box of the sample description classes straight from bytes, the
// way its container would: a scratch header, Init, the media type, Read.
#ifndef NQMP4CORE_TESTS_ENTRY_ENTRY_SUPPORT_H
#define NQMP4CORE_TESTS_ENTRY_ENTRY_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "box/box.h"
#include "entry/sample_description_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/memory_source.h"

namespace entrytest {

// A stream on bytes in memory; the test's reference is released at the end.
struct StreamOn {
  explicit StreamOn(std::vector<uint8_t> bytes, bool hide_size = false)
      : src(std::move(bytes)), stream(new NQfileStream()) {
    src.hide_size = hide_size;
    EXPECT_EQ(stream->OpenExternal(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                   reinterpret_cast<uintptr_t>(&src), 1),
              MP4_OK);
  }
  ~StreamOn() { stream->Release(); }
  StreamOn(const StreamOn&) = delete;
  StreamOn& operator=(const StreamOn&) = delete;

  nqtest::MemorySource src;
  NQfileStream* stream;
};

// Reads the box at the start of `bytes` as a T (a class with Read()).
template <class T>
struct Parsed {
  explicit Parsed(std::vector<uint8_t> bytes, bool hide_size = false) : on(std::move(bytes), hide_size) {
    Box scratch;
    uint32_t type = 0;
    header_status = scratch.ReadType(on.stream, &type);
    if (header_status != MP4_OK) return;
    nq::ResetAllocationPeak();
    uint64_t live = nq::GetAllocationStats().live_bytes;
    box = new T();
    box->Init(&scratch);
    status = box->Read();
    read_peak = nq::GetAllocationStats().peak_bytes - live;
  }
  ~Parsed() { delete box; }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  uint64_t Position() const { return on.stream->Tell(); }

  StreamOn on;
  T* box = nullptr;
  Mp4Status header_status = MP4_ERROR;
  Mp4Status status = MP4_ERROR;
  // The most memory the box took at once while it was created and read.
  uint64_t read_peak = 0;
};

// An "stsd" of the given media type, read from bytes that begin with it.
struct ParsedStsd {
  ParsedStsd(std::vector<uint8_t> bytes, uint32_t media_type, bool hide_size = false)
      : on(std::move(bytes), hide_size) {
    Box scratch;
    uint32_t type = 0;
    header_status = scratch.ReadType(on.stream, &type);
    if (header_status != MP4_OK) return;
    nq::ResetAllocationPeak();
    uint64_t live = nq::GetAllocationStats().live_bytes;
    box = new SampleDescriptionBox();
    box->Init(&scratch);
    box->Set(PROP_MEDIA_TYPE, media_type);
    status = box->Read();
    read_peak = nq::GetAllocationStats().peak_bytes - live;
  }
  ~ParsedStsd() { delete box; }
  ParsedStsd(const ParsedStsd&) = delete;
  ParsedStsd& operator=(const ParsedStsd&) = delete;

  uint64_t Position() const { return on.stream->Tell(); }
  // Get of a one-word key; the word starts at `fill` to see what is written.
  Mp4Status Word(uint32_t key, uint32_t* out, uint32_t fill = 0xDEADBEEF) {
    *out = fill;
    return box->Get(key, out);
  }

  StreamOn on;
  SampleDescriptionBox* box = nullptr;
  Mp4Status header_status = MP4_ERROR;
  Mp4Status status = MP4_ERROR;
  // The most memory the box took at once while it was created and read.
  uint64_t read_peak = 0;
};

// An "stsd" holding what `entries` writes, with `count` as its entry count.
template <class Body>
std::vector<uint8_t> Stsd(uint32_t count, Body&& entries) {
  nqtest::BoxWriter w;
  w.FullBox("stsd", 0, 0, [&](nqtest::BoxWriter& b) {
    b.U32(count);
    entries(b);
  });
  return w.Take();
}

// The live NQMalloc blocks, for leak checks of one construct-and-destroy.
inline uint64_t LiveBlocks() { return nq::GetAllocationStats().live_blocks; }

inline std::string Hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

}  // namespace entrytest

#endif
