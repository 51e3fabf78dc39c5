// Small helpers of the sample description tests; the boxes themselves are
// read with the harness of tests/support/box_harness.h.
#ifndef NQMP4CORE_TESTS_ENTRY_ENTRY_SUPPORT_H
#define NQMP4CORE_TESTS_ENTRY_ENTRY_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "entry/sample_description_box.h"
#include "platform/nq_memory.h"
#include "support/box_harness.h"
#include "support/box_writer.h"

namespace entrytest {

// Makes the harness tell an "stsd" its media type between Init and Read,
// as the sample table does.
inline std::function<void(SampleDescriptionBox*)> AsMediaType(uint32_t media_type) {
  return [media_type](SampleDescriptionBox* box) { box->Set(PROP_MEDIA_TYPE, media_type); };
}

// Get of a one-word key; the word starts at `fill` to see what is written.
inline Mp4Status Word(SampleDescriptionBox& box, uint32_t key, uint32_t* out, uint32_t fill = 0xDEADBEEF) {
  *out = fill;
  return box.Get(key, out);
}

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
