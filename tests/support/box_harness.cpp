/*
 * Puts the bytes of a test, with a filler box behind them if asked, into a memory source and opens
 * a stream on it.
 */
#include "support/box_harness.h"

#include "support/box_writer.h"

namespace nqtest {

BoxHarness::BoxHarness(std::vector<uint8_t> bytes, HarnessOptions options) {
  if (options.filler_after) {
    BoxWriter filler;
    filler.Box("free", [](BoxWriter& b) {
      for (int i = 0; i < 64; ++i) b.U32(0x7F7F7F7F);
    });
    std::vector<uint8_t> tail = filler.Take();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
  }
  source_ = std::make_unique<MemorySource>(std::move(bytes));
  source_->hide_size = options.hide_size;
  stream_ = new NQfileStream();
  open_status_ = stream_->OpenExternal(reinterpret_cast<uintptr_t>(&MemorySource::kOps),
                                       reinterpret_cast<uintptr_t>(source_.get()), 1);
}

// The stream holds a raw pointer to the source, so it is released here, before the members are
// destroyed.
BoxHarness::~BoxHarness() { stream_->Release(); }

}  // namespace nqtest
