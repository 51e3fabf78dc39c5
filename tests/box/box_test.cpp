// Box headers, positioning, the query defaults and the container loop.
#include <gtest/gtest.h>

#include <vector>

#include "box/box.h"
#include "box/container.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/memory_source.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;
using nqtest::MemorySource;

// Puts an NQfileStream on a byte vector by passing OpenExternal the addresses of MemorySource's
// callback table and of `src`. The stream works on that address, so `src` must stay in place while
// the stream is open. The object must not be copied either, since both copies would release one
// stream.
struct StreamOn {
  explicit StreamOn(std::vector<uint8_t> bytes) : src(std::move(bytes)), stream(new NQfileStream()) {
    EXPECT_EQ(stream->OpenExternal(reinterpret_cast<uintptr_t>(&MemorySource::kOps),
                                   reinterpret_cast<uintptr_t>(&src), 1),
              MP4_OK);
  }
  // Runs before the members are destroyed, so the stream is let go while `src` still exists.
  ~StreamOn() { stream->Release(); }
  MemorySource src;
  NQfileStream* stream;
};

// What a header leaves behind. Size, header size and stream position are checked for failing reads
// too, so those rows fix how far a failed read gets.
struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  Mp4Status status;
  uint64_t size;
  uint32_t header_size;
  uint64_t position_after;
};

TEST(BoxHeader, ReadTypeTakesEachHeaderForm) {
  // In the failing rows the fields hold whatever was read before the data ran out. With six bytes
  // the size 8 is known and the stream stops at 6. With the 64-bit size cut short, the size stays
  // at the marker 1, the header size stays 8, and the position is 8 + 3 = 11.
  const HeaderCase cases[] = {
      {"32-bit size", BoxWriter().Box("free", [](BoxWriter& b) { b.Zeros(4); }).Take(), MP4_OK, 12, 8, 8},
      {"size 1 with a 64-bit size", BoxWriter().Box("mdat", [](BoxWriter& b) { b.Zeros(4); }, BoxSize::Large()).Take(),
       MP4_OK, 20, 16, 16},
      {"size 0 runs to the end", BoxWriter().Box("mdat", [](BoxWriter& b) { b.Zeros(4); }, BoxSize::ToEnd()).Take(),
       MP4_OK, 0, 8, 8},
      {"64-bit size of 0", BoxWriter().Box("mdat", [](BoxWriter& b) { b.Zeros(4); }, BoxSize::LargeDeclared(0)).Take(),
       MP4_OK, 0, 16, 16},
      {"uuid: the extended type is not read", BoxWriter().Box("uuid", [](BoxWriter& b) { b.Zeros(16); }).Take(),
       MP4_OK, 24, 8, 8},
      {"size smaller than the header is kept", {0, 0, 0, 3, 'a', 'b', 'c', 'd'}, MP4_OK, 3, 8, 8},
      {"fewer than 8 bytes", {0, 0, 0, 8, 'f', 'r'}, MP4_END_OF_FILE, 8, 8, 6},
      {"64-bit size cut short", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0}, MP4_END_OF_FILE, 1, 8, 11},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamOn s(c.bytes);
    Box box;
    uint32_t type = 0;
    EXPECT_EQ(box.ReadType(s.stream, &type), c.status);
    EXPECT_EQ(box.GetSize(), c.size);
    EXPECT_EQ(box.GetHeaderSize(), c.header_size);
    EXPECT_EQ(s.stream->Tell(), c.position_after);
    if (c.status == MP4_OK) {
      // The expected type comes from bytes 4 to 7 of the input, so the table need not repeat it.
      EXPECT_EQ(type, BoxID(reinterpret_cast<const char*>(c.bytes.data() + 4)));
    }
  }
}

TEST(BoxHeader, SkipAndInsideBoxFollowTheSize) {
  // A box of 20 bytes at offset 4, then 10 more bytes.
  std::vector<uint8_t> bytes = BoxWriter().Zeros(4).Box("free", [](BoxWriter& b) { b.Zeros(12); }).Zeros(10).Take();
  StreamOn s(bytes);
  ASSERT_EQ(s.stream->Seek(4), MP4_OK);
  Box box;
  uint32_t type;
  ASSERT_EQ(box.ReadType(s.stream, &type), MP4_OK);
  // The box covers offsets 4 to 23. Its start counts as inside and its end, 4 + 20 = 24, does not.
  EXPECT_EQ(box.InsideBox(3), 0);
  EXPECT_EQ(box.InsideBox(4), 1);
  EXPECT_EQ(box.InsideBox(23), 1);
  EXPECT_EQ(box.InsideBox(24), 0);
  // Positions count from the end of the header: 4 + 8 + 2 = 14. InitReadPos is the same with 0,
  // which gives 12.
  ASSERT_EQ(box.GoToPosition(2), MP4_OK);
  EXPECT_EQ(s.stream->Tell(), 14u);
  ASSERT_EQ(box.InitReadPos(), MP4_OK);
  EXPECT_EQ(s.stream->Tell(), 12u);
  // The target is the box's start plus its size, 4 + 20, not a distance from the current position
  // 12.
  ASSERT_EQ(box.Skip(), MP4_OK);
  EXPECT_EQ(s.stream->Tell(), 24u);

  // A box that has not read a header has no stream to position, so the call must report an error.
  Box none;
  EXPECT_EQ(none.InitReadPos(), MP4_ERROR);
}

// With size 0 the end has to come from the stream: 8 header bytes and 30 payload bytes put it at
// 38, the first position that is outside.
TEST(BoxHeader, SizeZeroIsInsideUntilTheEndOfTheStream) {
  std::vector<uint8_t> bytes = BoxWriter().Box("mdat", [](BoxWriter& b) { b.Zeros(30); }, BoxSize::ToEnd()).Take();
  StreamOn s(bytes);
  Box box;
  uint32_t type;
  ASSERT_EQ(box.ReadType(s.stream, &type), MP4_OK);
  EXPECT_EQ(box.InsideBox(s.stream->Tell()), 1);
  ASSERT_EQ(box.Skip(), MP4_OK);
  EXPECT_EQ(s.stream->Tell(), bytes.size());
  EXPECT_EQ(box.InsideBox(s.stream->Tell()), 0);
}

// A 64-bit size whose end lies beyond 2^64: the box is taken to run to the
// end of the stream, so a skip moves forward and not back.
TEST(BoxHeader, AWrappingSizeRunsToTheEndOfTheStream) {
  // The box starts at 100 and declares 2^64 - 51 bytes, so its end computed in 64 bits would be
  // 49, in front of the box. A skip that trusted that sum would go back and meet the same header
  // again.
  std::vector<uint8_t> bytes =
      BoxWriter().Zeros(100).Box("mdat", [](BoxWriter& b) { b.Zeros(8); }, BoxSize::LargeDeclared(UINT64_MAX - 50)).Take();
  StreamOn s(bytes);
  ASSERT_EQ(s.stream->Seek(100), MP4_OK);
  Box box;
  uint32_t type;
  ASSERT_EQ(box.ReadType(s.stream, &type), MP4_OK);
  EXPECT_TRUE(box.EndWraps());
  // 116 is the first payload byte, 100 plus the 16-byte header.
  EXPECT_EQ(box.InsideBox(116), 1);
  ASSERT_EQ(box.Skip(), MP4_OK);
  EXPECT_EQ(s.stream->Tell(), bytes.size());
}

TEST(FourCC, BuildsAndWritesCodesMostSignificantFirst) {
  EXPECT_EQ(BoxID("moov"), 0x6D6F6F76u);
  EXPECT_EQ(FourCC("moov"), 0x6D6F6F76u);
  // Bytes of 0x80 and above must be taken as unsigned. Sign extension of a plain char would spill
  // ones into the higher bytes.
  EXPECT_EQ(BoxID("\xFF\x80\x01\x00"), 0xFF800100u);
  // Filled with x so that the zero at out[4] can only come from BoxStrID.
  char out[6] = "xxxxx";
  BoxStrID(0x6D6F6F76u, out);
  EXPECT_STREQ(out, "moov");
  EXPECT_EQ(out[4], '\0');
}

TEST(BoxQueries, DefaultsAnswerNothing) {
  StreamOn s(BoxWriter().Empty("free").Take());
  Box box;
  uint32_t type;
  ASSERT_EQ(box.ReadType(s.stream, &type), MP4_OK);
  // A marker value: a failed Get must leave the caller's variable as it was.
  uint32_t out = 12345;
  EXPECT_EQ(box.Get(PROP_TRACK_ID, &out), MP4_ERROR);
  EXPECT_EQ(out, 12345u);
  EXPECT_EQ(box.Set(PROP_MEDIA_TYPE, 2), 0u);
  // Starts non-null, so the null check after the miss proves that RequestBox clears the pointer. A
  // box answers only for its own type here.
  Box* found = &box;
  EXPECT_EQ(box.RequestBox(FourCC("moov"), &found), 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(box.RequestBox(FourCC("free"), &found), 1u);
  EXPECT_EQ(found, &box);
  EXPECT_STREQ(box.GetBoxName(), "mp4Box");
  EXPECT_STREQ(box.GetObjectName(), "mp4Box");
}

TEST(FullBoxHeader, ReadsVersionAndFlags) {
  StreamOn s(BoxWriter().FullBox("mvhd", 1, 0xABCDEF, [](BoxWriter&) {}).Take());
  Box scratch;
  uint32_t type;
  ASSERT_EQ(scratch.ReadType(s.stream, &type), MP4_OK);
  // Init takes over the header that `scratch` read, and Read continues with the version and flags.
  // Those four bytes raise the header size from 8 to 12.
  FullBox box;
  box.Init(&scratch);
  ASSERT_EQ(box.Read(), MP4_OK);
  EXPECT_EQ(box.GetVersion(), 1);
  EXPECT_EQ(box.GetFlags(), 0xABCDEFu);
  EXPECT_EQ(box.GetHeaderSize(), 12u);
  EXPECT_STREQ(box.GetBoxName(), "mp4FullBox");

  // Declares 12 bytes but ends after 10, in the middle of the flags.
  StreamOn cut({0, 0, 0, 12, 'm', 'v', 'h', 'd', 1, 0});
  Box scratch2;
  ASSERT_EQ(scratch2.ReadType(cut.stream, &type), MP4_OK);
  FullBox short_box;
  short_box.Init(&scratch2);
  EXPECT_EQ(short_box.Read(), MP4_END_OF_FILE);
}

// A test container: knows "kid1" (reads `read_bytes` of it) and "kid2".
struct Kid : FullBox {
  Kid() : FullBox("kid") {}
  Mp4Status Read() override {
    NQ_RETURN_IF_FAILED(FullBox::Read());
    uint8_t b;
    // Not limited by the box's own size, which lets a test make the child overrun its end.
    for (uint32_t i = 0; i < read_bytes; ++i)
      if (stream_->ReadUInt8(&b) != 1) return MP4_END_OF_FILE;
    return MP4_OK;
  }
  // Static because the child loop creates the Kid itself, leaving a test no instance to set up
  // beforehand. The value carries over between tests, so one that reads a "kid1" has to set it
  // first.
  static uint32_t read_bytes;
};
uint32_t Kid::read_bytes = 0;

// Owns `kid` and logs each child type in `seen` before deciding what to do with it, so skipped and
// stopping children are listed as well.
struct TestContainer : Box {
  TestContainer() : Box("test") {}
  ~TestContainer() override { delete kid; }
  // `initial` is the result when the container has no child at all.
  Mp4Status Read(Mp4Status initial = MP4_OK) {
    return nq::ReadChildren(
        *this,
        [this](Box& scratch, uint32_t type) -> Mp4Status {
          seen.push_back(type);
          if (type == FourCC("kid1")) return nq::ReadChildInto(kid, scratch);
          if (type == FourCC("stop")) return nq::kStopChildren;
          return nq::kSkipChild;
        },
        initial);
  }
  Kid* kid = nullptr;
  std::vector<uint32_t> seen;
};

// Reads the outer header and hands it to `box`, which leaves the stream at the first child. The
// stream is declared first and so destroyed last, after the boxes that use it.
struct Opened {
  explicit Opened(std::vector<uint8_t> bytes) : s(std::move(bytes)) {
    uint32_t type;
    EXPECT_EQ(scratch.ReadType(s.stream, &type), MP4_OK);
    box.Init(&scratch);
  }
  StreamOn s;
  Box scratch;
  TestContainer box;
};

TEST(ContainerLoop, SkipsUnknownChildrenWholeAndReplacesRepeatedOnes) {
  Kid::read_bytes = 2;
  // Taken before anything is opened and compared after the inner block has destroyed it all, so a
  // first "kid1" that was not freed would show as an extra live block.
  nq::AllocationStats before = nq::GetAllocationStats();
  {
    Opened o(BoxWriter()
                 .Box("cont", [](BoxWriter& b) {
                   b.FullBox("kid1", 0, 0, [](BoxWriter& k) { k.U16(1); });
                   b.Box("junk", [](BoxWriter& j) { j.Zeros(50); });
                   b.FullBox("kid1", 0, 0, [](BoxWriter& k) { k.U16(2); });
                 })
                 .Empty("next")
                 .Take());
    EXPECT_EQ(o.box.Read(), MP4_OK);
    EXPECT_EQ(o.box.seen, (std::vector<uint32_t>{FourCC("kid1"), FourCC("junk"), FourCC("kid1")}));
    ASSERT_NE(o.box.kid, nullptr);
    // The second "kid1" starts after the container header (8), the first "kid1" (12 + 2) and
    // "junk" (8 + 50), at 80.
    EXPECT_EQ(o.box.kid->GetStartPosition(), 8u + 14 + 58);
    EXPECT_EQ(o.s.stream->Tell(), o.box.GetSize()) << "the loop ends at the container's end";
  }
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, before.live_blocks) << "the replaced child was destroyed";
}

TEST(ContainerLoop, AChildThatReadsTooLittleLeavesItsRestToBeReadAsHeaders) {
  Kid::read_bytes = 0;  // reads only version and flags of a 20-byte box
  Opened o(BoxWriter()
               .Box("cont", [](BoxWriter& b) {
                 // The eight unread payload bytes form a valid empty box "kidx". The loop goes on
                 // from where the child's Read stopped, not from the child's declared end.
                 b.FullBox("kid1", 0, 0, [](BoxWriter& k) { k.U32(8).Tag("kidx"); });
                 b.Empty("tail");
               })
               .Take());
  EXPECT_EQ(o.box.Read(), MP4_OK);
  EXPECT_EQ(o.box.seen, (std::vector<uint32_t>{FourCC("kid1"), FourCC("kidx"), FourCC("tail")}));
}

TEST(ContainerLoop, AChildThatReadsTooMuchEndsTheLoop) {
  // The payload starts at 20, so the read ends at 40, past the container's end at 30. The zeros
  // behind the container let the read itself succeed, and "tail" at 22 is never seen.
  Kid::read_bytes = 20;  // reads past its own end and out of the container
  Opened o(BoxWriter()
               .Box("cont", [](BoxWriter& b) {
                 b.FullBox("kid1", 0, 0, [](BoxWriter& k) { k.U16(0); });
                 b.Empty("tail");
               })
               .Zeros(20)
               .Take());
  EXPECT_EQ(o.box.Read(), MP4_OK);
  EXPECT_EQ(o.box.seen, (std::vector<uint32_t>{FourCC("kid1")}));
}

TEST(ContainerLoop, StatusesThatEndTheLoop) {
  Kid::read_bytes = 0;
  {
    SCOPED_TRACE("no child: the initial status");
    Opened o(BoxWriter().Empty("cont").Take());
    EXPECT_EQ(o.box.Read(MP4_ERROR), MP4_ERROR);
  }
  {
    SCOPED_TRACE("a cut-off child header");
    // The container claims 20 bytes but the stream ends at 12, so the loop tries a header and
    // finds four bytes.
    Opened o(BoxWriter().Box("cont", [](BoxWriter& b) { b.Zeros(4); }, BoxSize::Declared(20)).Take());
    EXPECT_EQ(o.box.Read(), MP4_END_OF_FILE);
  }
  {
    SCOPED_TRACE("a child that fails");
    Kid::read_bytes = 10;
    Opened o(BoxWriter().Box("cont", [](BoxWriter& b) { b.FullBox("kid1", 0, 0, [](BoxWriter&) {}); }).Take());
    EXPECT_EQ(o.box.Read(), MP4_END_OF_FILE);
    Kid::read_bytes = 0;
  }
  {
    SCOPED_TRACE("stop");
    // Stopping counts as success, and the "kid1" behind it is not looked at.
    Opened o(BoxWriter().Box("cont", [](BoxWriter& b) { b.Empty("stop").Empty("kid1"); }).Take());
    EXPECT_EQ(o.box.Read(), MP4_OK);
    EXPECT_EQ(o.box.seen.size(), 1u);
  }
}

TEST(ContainerLoop, MovesForwardOnEveryDegenerateChildSize) {
  struct Case {
    const char* name;
    BoxSize size;
  };
  // The wrapping child starts at 8, so its 64-bit end would be 8 + 2^64 - 5, which is 3, before
  // its own start.
  const Case cases[] = {
      {"size 0", BoxSize::ToEnd()},
      {"size smaller than the header", BoxSize::Declared(3)},
      {"64-bit size wrapping past 2^64", BoxSize::LargeDeclared(UINT64_MAX - 4)},
      {"size beyond the container", BoxSize::Declared(100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(BoxWriter()
                 .Box("cont", [&](BoxWriter& b) {
                   b.Box("junk", [](BoxWriter& j) { j.Zeros(8); }, c.size);
                   b.Zeros(16);
                 })
                 .Take());
    Mp4Status status = o.box.Read();
    // Which headers turn up along the way is left open. The rule is that the loop ends after few
    // steps with one of these two statuses.
    EXPECT_TRUE(status == MP4_OK || status == MP4_END_OF_FILE) << status;
    EXPECT_LE(o.box.seen.size(), 20u) << "the loop made progress";
  }
}

}  // namespace
