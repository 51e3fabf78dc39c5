// The single-box harness the box tests read with: what it reports of a box's
// Read must be right, or every test built on it is blind.
#include <gtest/gtest.h>

#include "box/box.h"
#include "platform/nq_memory.h"
#include "support/box_harness.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxWriter;
using nqtest::HarnessOptions;
using nqtest::OneBox;

// Reads `read_bytes` of its payload (Set(99, n) before Read says how many),
// holding `hold` bytes of NQMalloc memory while it does.
struct Probe : FullBox {
  Probe() : FullBox("probe") {}
  uint32_t Set(uint32_t key, uint32_t value) override {
    if (key == 99) read_bytes = value;
    return 0;
  }
  Mp4Status Read() override {
    NQ_RETURN_IF_FAILED(FullBox::Read());
    void* held = NQMalloc(hold);
    uint8_t b = 0;
    Mp4Status status = MP4_OK;
    for (uint32_t i = 0; i < read_bytes && status == MP4_OK; ++i) {
      if (stream_->ReadUInt8(&b) != 1) status = MP4_END_OF_FILE;
    }
    NQFree(held);
    return status;
  }
  uint32_t read_bytes = 0;
  size_t hold = 0;
};

std::vector<uint8_t> ProbeBox(uint32_t payload) {
  return BoxWriter().FullBox("prob", 0, 0, [&](BoxWriter& b) { b.Zeros(payload); }).Take();
}

TEST(BoxHarness, TellsWhereReadLeftTheStreamAndHowMuchItHeld) {
  struct Case {
    const char* name;
    uint32_t payload, read;
    bool filler;
    Mp4Status status;
    bool stopped_at_end;
  } cases[] = {
      {"reads its payload exactly", 6, 6, false, MP4_OK, true},
      {"stops short", 6, 2, false, MP4_OK, false},
      {"reads past its end into the filler", 6, 9, true, MP4_OK, false},
      // Without the filler the file ends where the box ends: an overread
      // shows only as a failure, not in the position.
      {"reads past its end and the file's", 6, 9, false, MP4_END_OF_FILE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneBox<Probe> p(ProbeBox(c.payload), HarnessOptions{c.filler, false}, [&](Probe* box) {
      box->hold = 5000;
      EXPECT_EQ(box->Set(99, c.read), 0u);
    });
    ASSERT_EQ(p.HeaderStatus(), MP4_OK);
    EXPECT_EQ(p.ReadStatus(), c.status);
    EXPECT_EQ(p.BoxEnd(), 12u + c.payload);
    EXPECT_EQ(p.StoppedAtBoxEnd(), c.stopped_at_end);
    if (c.status == MP4_OK) {
      EXPECT_EQ(p.PositionAfterRead(), 12u + c.read);
    }
    EXPECT_GE(p.ReadPeak(), 5000u);
    EXPECT_LT(p.ReadPeak(), 5000u + 4096u);
  }
}

TEST(BoxHarness, ReportsAHeaderThatCannotBeRead) {
  OneBox<Probe> p({0, 0, 0, 40, 'p'});
  EXPECT_EQ(p.HeaderStatus(), MP4_END_OF_FILE);
  EXPECT_EQ(p.get(), nullptr);
  BoxHarness h(ProbeBox(2), HarnessOptions{false, true});
  EXPECT_TRUE(h.source().hide_size);
  Mp4Status status = MP4_ERROR;
  auto box = h.Read<Probe>(&status);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(status, MP4_OK);
  EXPECT_EQ(h.Read<Probe>(&status), nullptr) << "the stream holds one box";
  EXPECT_NE(status, MP4_OK);
}

}  // namespace
