// The runtime layer's stream, its clones and the raw handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "platform/nq_raw_file.h"
#include "platform/nq_string.h"
#include "support/memory_source.h"

namespace {

using nqtest::MemorySource;

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// A stream opened on a memory source, released at the end of the scope.
struct StreamOn {
  explicit StreamOn(MemorySource& src) : stream(new NQfileStream()) {
    status = stream->OpenExternal(reinterpret_cast<uintptr_t>(&MemorySource::kOps), reinterpret_cast<uintptr_t>(&src),
                                  1);
  }
  ~StreamOn() { stream->Release(); }
  NQfileStream* operator->() { return stream; }
  NQfileStream* stream;
  Mp4Status status;
};

class PieceSizes : public ::testing::TestWithParam<uint32_t> {};

// Whatever piece sizes the source delivers, the typed reads see the same
// big-endian values.
TEST_P(PieceSizes, TypedReadsAreBigEndian) {
  MemorySource src({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28,
                    0x39, 'a', 'b', 0, 'z'});
  src.max_piece = GetParam();
  StreamOn s(src);
  ASSERT_EQ(s.status, MP4_OK);
  uint64_t v64 = 0;
  uint32_t v32 = 0, v24 = 0;
  uint16_t v16 = 0;
  uint8_t v8 = 0;
  EXPECT_EQ(s->ReadUInt64(&v64), 8u);
  EXPECT_EQ(v64, 0x0102030405060708ull);
  EXPECT_EQ(s->ReadUInt32(&v32), 4u);
  EXPECT_EQ(v32, 0xA1B2C3D4u);
  EXPECT_EQ(s->ReadUInt24(&v24), 3u);
  EXPECT_EQ(v24, 0xE5F617u);
  EXPECT_EQ(s->ReadUInt16(&v16), 2u);
  EXPECT_EQ(v16, 0x2839u);
  char text[8];
  uint32_t length = sizeof text;
  EXPECT_EQ(s->ReadString(text, &length), MP4_OK);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(s->ReadUInt8(&v8), 1u);
  EXPECT_EQ(v8, 'z');
  EXPECT_NE(s->IsEOF(), 0);
  // At the end a read delivers fewer bytes than its width.
  EXPECT_EQ(s->ReadUInt32(&v32), 0u);
  EXPECT_EQ(s->Tell(), 21u);
  // The typed reads, served from the buffer when it holds the bytes and read
  // through otherwise, give the same values; at the end they fail untouched.
  ASSERT_EQ(s->Seek(0), MP4_OK);
  EXPECT_EQ(s->ReadU64(&v64), MP4_OK);
  EXPECT_EQ(v64, 0x0102030405060708ull);
  EXPECT_EQ(s->ReadU32(&v32), MP4_OK);
  EXPECT_EQ(v32, 0xA1B2C3D4u);
  ASSERT_EQ(s->Seek(18), MP4_OK);
  v32 = 7;
  EXPECT_EQ(s->ReadU32(&v32), MP4_END_OF_FILE);
  EXPECT_EQ(v32, 7u);
  ASSERT_EQ(s->Seek(14), MP4_OK);
  EXPECT_EQ(s->ReadU64(&v64), MP4_END_OF_FILE);
}

INSTANTIATE_TEST_SUITE_P(Stream, PieceSizes, ::testing::Values(0u, 1u, 3u, 7u));

// The reads that return a status: signed values as two's complement, and a
// read the data cannot fill leaves its value as it was.
TEST(FileStream, SignedReadsAndTheEndOfTheData) {
  MemorySource src({0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6, 0x7F});
  StreamOn s(src);
  ASSERT_EQ(s.status, MP4_OK);
  int8_t s8 = 0;
  int16_t s16 = 0;
  int32_t s32 = 0;
  int64_t s64 = 0;
  EXPECT_EQ(s->ReadS8(&s8), MP4_OK);
  EXPECT_EQ(s8, -1);
  EXPECT_EQ(s->ReadS16(&s16), MP4_OK);
  EXPECT_EQ(s16, -2);
  EXPECT_EQ(s->ReadS32(&s32), MP4_OK);
  EXPECT_EQ(s32, INT32_MIN);
  EXPECT_EQ(s->ReadS64(&s64), MP4_OK);
  EXPECT_EQ(s64, -10);
  uint16_t u16 = 0xBEEF;
  EXPECT_EQ(s->ReadU16(&u16), MP4_END_OF_FILE) << "one byte left";
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(s->ReadS8(&s8), MP4_END_OF_FILE);
  EXPECT_EQ(s8, -1) << "the value of the last read that succeeded";
}

TEST(FileStream, ShortReadsReportTheBytesTheyGot) {
  MemorySource src({1, 2, 3});
  StreamOn s(src);
  uint32_t v = 0xDEADBEEF;
  EXPECT_EQ(s->ReadUInt32(&v), 3u);
  EXPECT_EQ(v, 0xDEADBEEFu) << "a short read leaves the value alone";
  ASSERT_EQ(s->Seek(1), MP4_OK);
  uint8_t bytes[4];
  EXPECT_EQ(s->ReadBytes(4, bytes), MP4_END_OF_FILE);
}

TEST(FileStream, ConsecutiveFieldsCostOneSourceReadAndSeeksInsideTheWindowCostNone) {
  MemorySource src(Counting(3000));
  StreamOn s(src);
  uint32_t v;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(s->ReadUInt32(&v), 4u);
  ASSERT_EQ(s->Seek(8), MP4_OK);
  ASSERT_EQ(s->ReadUInt32(&v), 4u);
  ASSERT_EQ(s->Seek(2000), MP4_OK);
  ASSERT_EQ(s->ReadUInt32(&v), 4u);
  EXPECT_EQ(s->GetCounters().source_reads, 1u);
  EXPECT_EQ(s->GetCounters().seeks, 2u);
  EXPECT_EQ(s->GetCounters().bytes_read, 408u);
  // Seeking to where the stream already stands is not counted.
  ASSERT_EQ(s->Seek(s->Tell()), MP4_OK);
  EXPECT_EQ(s->GetCounters().seeks, 2u);
}

// Skipping a large box to read the next header costs a small refill; reading
// on from there grows the refills back to the whole buffer.
TEST(FileStream, ARefillAfterASkipIsSmallAndGrowsWhileReadingGoesOn) {
  MemorySource src(Counting(400000));
  StreamOn s(src);
  uint64_t v;
  ASSERT_EQ(s->ReadUInt64(&v), 8u);
  uint64_t delivered = src.bytes_delivered;
  ASSERT_EQ(s->Seek(200000), MP4_OK);
  ASSERT_EQ(s->ReadUInt64(&v), 8u);
  EXPECT_LE(src.bytes_delivered - delivered, NQfileStream::kCloneBufferSize);
  uint64_t reads = s->GetCounters().source_reads;
  for (int i = 0; i < 12000; ++i) ASSERT_EQ(s->ReadUInt64(&v), 8u);  // 96000 bytes on
  // 8, 16 and then 32 KiB refills: five reads, not 24 of 4 KiB.
  EXPECT_LE(s->GetCounters().source_reads - reads, 6u);
}

// A table's stream (a clone) that jumps keeps a little of what lies before
// the new place: stepping back a few entries from there reads nothing more.
TEST(FileStream, AJumpOfATableStreamKeepsTheBytesJustBeforeIt) {
  std::vector<uint8_t> data = Counting(100000);
  MemorySource src(data);
  StreamOn s(src);
  NQfileStream* table = s->Clone();
  ASSERT_NE(table, nullptr);
  auto u32_at = [&data](size_t at) {
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
  };
  uint32_t v = 0;
  ASSERT_EQ(table->Seek(20000), MP4_OK);
  ASSERT_EQ(table->ReadU32(&v), MP4_OK);
  for (size_t at : {size_t{60000}, size_t{5000}}) {
    ASSERT_EQ(table->Seek(at), MP4_OK);
    uint64_t reads = table->GetCounters().source_reads;
    ASSERT_EQ(table->ReadU32(&v), MP4_OK);
    EXPECT_EQ(v, u32_at(at));
    for (size_t back = at - 64; back < at; back += 4) {
      ASSERT_EQ(table->Seek(back), MP4_OK);
      ASSERT_EQ(table->ReadU32(&v), MP4_OK);
      EXPECT_EQ(v, u32_at(back));
    }
    EXPECT_EQ(table->GetCounters().source_reads - reads, 1u) << "at " << at;
  }
  // Near the start of the data there is less to keep.
  ASSERT_EQ(table->Seek(100), MP4_OK);
  ASSERT_EQ(table->ReadU32(&v), MP4_OK);
  EXPECT_EQ(v, u32_at(100));
  ASSERT_EQ(table->Seek(0), MP4_OK);
  ASSERT_EQ(table->ReadU32(&v), MP4_OK);
  EXPECT_EQ(v, u32_at(0));
  table->Release();
}

TEST(FileStream, LargeReadsBypassTheBuffer) {
  std::vector<uint8_t> data = Counting(200000);
  MemorySource src(data);
  StreamOn s(src);
  std::vector<uint8_t> out(150000);
  ASSERT_EQ(s->Seek(1000), MP4_OK);
  ASSERT_EQ(s->ReadBytes(static_cast<uint32_t>(out.size()), out.data()), MP4_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 1000));
  EXPECT_EQ(s->GetCounters().source_reads, 1u);
  EXPECT_EQ(s->Tell(), 151000u);
}

TEST(FileStream, ClonesMoveIndependentlyAndShareTheSourceUntilTheLastIsGone) {
  std::vector<uint8_t> data = Counting(10000);
  MemorySource src(data);
  auto* stream = new NQfileStream();
  ASSERT_EQ(stream->OpenExternal(reinterpret_cast<uintptr_t>(&MemorySource::kOps), reinterpret_cast<uintptr_t>(&src), 1),
            MP4_OK);
  ASSERT_EQ(stream->Seek(5000), MP4_OK);
  NQfileStream* clone = stream->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Tell(), 5000u);
  uint8_t a = 0, b = 0;
  ASSERT_EQ(clone->ReadUInt8(&a), 1u);
  ASSERT_EQ(stream->Seek(10), MP4_OK);
  ASSERT_EQ(stream->ReadUInt8(&b), 1u);
  EXPECT_EQ(a, data[5000]);
  EXPECT_EQ(b, data[10]);
  EXPECT_EQ(clone->Tell(), 5001u);
  stream->Release();
  EXPECT_FALSE(src.closed);
  ASSERT_EQ(clone->ReadUInt8(&a), 1u);
  EXPECT_EQ(a, data[5001]);
  clone->Release();
  EXPECT_TRUE(src.closed);
}

TEST(FileStream, ReadStringStaysInsideItsBuffer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t capacity;
    Mp4Status status;
    std::string text;
    uint32_t taken;
  };
  const Case cases[] = {
      {"fits", {'a', 'b', 'c', 0, 'x'}, 8, MP4_OK, "abc", 4},
      {"exactly fills", {'a', 'b', 'c', 0}, 4, MP4_OK, "abc", 4},
      {"longer than the buffer", {'a', 'b', 'c', 'd', 'e', 0}, 3, MP4_OK, "ab", 2},
      {"one too long", {'a', 'b', 'c', 'd', 0}, 4, MP4_OK, "abc", 3},
      {"no terminator before the end", {'a', 'b'}, 8, MP4_END_OF_FILE, "ab", 2},
      {"empty", {0}, 1, MP4_OK, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource src(c.bytes);
    StreamOn s(src);
    std::vector<char> buffer(c.capacity + 4, '#');
    uint32_t length = c.capacity;
    EXPECT_EQ(s->ReadString(buffer.data(), &length), c.status);
    EXPECT_EQ(std::string(buffer.data()), c.text);
    EXPECT_EQ(length, c.taken);
    EXPECT_EQ(buffer[c.capacity], '#') << "nothing written past the capacity";
  }
}

TEST(FileStream, SourceFailuresAreReportedAsSuch) {
  MemorySource src(Counting(100));
  src.fail_reads_after = 10;
  StreamOn s(src);
  uint8_t out[32];
  EXPECT_EQ(s->ReadBytes(32, out), MP4_ERROR);
  EXPECT_EQ(s->LastError(), MP4_ERROR);
}

TEST(FileStream, EndOfStreamWithKnownAndUnknownSize) {
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "size unknown" : "size known");
    MemorySource src(Counting(5000));
    src.hide_size = hide;
    StreamOn s(src);
    EXPECT_EQ(s->IsEOF(), 0);
    ASSERT_EQ(s->SeekToEnd(), MP4_OK);
    EXPECT_EQ(s->Tell(), 5000u);
    EXPECT_NE(s->IsEOF(), 0);
    ASSERT_EQ(s->Seek(4999), MP4_OK);
    EXPECT_EQ(s->IsEOF(), 0);
    // A position beyond the end is allowed; reads there deliver nothing.
    ASSERT_EQ(s->Seek(1u << 30), MP4_OK);
    EXPECT_NE(s->IsEOF(), 0);
    uint8_t b;
    EXPECT_EQ(s->ReadUInt8(&b), 0u);
  }
}

TEST(RawFile, SmallReadsComeFromTheWindowLargeOnesGoStraightThrough) {
  std::vector<uint8_t> data = Counting(300000);
  MemorySource src(data);
  StreamOn s(src);
  void* handle = nullptr;
  ASSERT_EQ(s->GetHandle(&handle), MP4_OK);
  uint64_t before = src.read_calls;
  std::vector<uint8_t> out(NQrawFile::kWindowSize * 2);
  uint32_t got = 0;
  // 400 consecutive small reads (120,000 bytes) cost four source reads: the
  // window starts small and doubles while reading goes on (8 + 16 + 32 KiB
  // hold 57,344 bytes, then one window of 64 KiB).
  uint64_t position = 100;
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(NQSeekFile(handle, position, 0), MP4_OK);
    ASSERT_EQ(NQReadFile(handle, out.data(), 300, &got), MP4_OK);
    ASSERT_EQ(got, 300u);
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + 300, data.begin() + position));
    position += 300;
  }
  EXPECT_EQ(src.read_calls - before, 4u);
  // A jump elsewhere (a seek) reads only its own bytes; reading on from there
  // starts again with a small window, not a whole one.
  before = src.read_calls;
  uint64_t bytes_before = src.bytes_delivered;
  ASSERT_EQ(NQSeekFile(handle, 250000, 0), MP4_OK);
  ASSERT_EQ(NQReadFile(handle, out.data(), 300, &got), MP4_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 300, data.begin() + 250000));
  EXPECT_EQ(src.read_calls - before, 1u);
  EXPECT_EQ(src.bytes_delivered - bytes_before, 300u);
  ASSERT_EQ(NQReadFile(handle, out.data(), 300, &got), MP4_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 300, data.begin() + 250300));
  EXPECT_EQ(src.read_calls - before, 2u);
  EXPECT_EQ(src.bytes_delivered - bytes_before, 300u + NQrawFile::kJumpWindowSize);
  // A read of a whole window or more is not copied through the window.
  before = src.read_calls;
  ASSERT_EQ(NQSeekFile(handle, 150000, 0), MP4_OK);
  ASSERT_EQ(NQReadFile(handle, out.data(), NQrawFile::kWindowSize, &got), MP4_OK);
  EXPECT_EQ(got, NQrawFile::kWindowSize);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin() + 150000));
  EXPECT_EQ(src.read_calls - before, 1u);
  // At the end the count says how much there was.
  ASSERT_EQ(NQSeekFile(handle, data.size() - 10, 0), MP4_OK);
  ASSERT_EQ(NQReadFile(handle, out.data(), 100, &got), MP4_OK);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(NQSeekFile(nullptr, 0, 0), MP4_ERROR);
  EXPECT_EQ(NQSeekFile(handle, 0, 1), MP4_ERROR);
}

TEST(LocalFile, OpensRegularFilesOnly) {
  std::string path = ::testing::TempDir() + "nq_stream_local.bin";
  std::vector<uint8_t> data = Counting(1000);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  auto* stream = new NQfileStream();
  ASSERT_EQ(stream->Open(path.c_str(), 0, 1), MP4_OK);
  uint64_t size = 0;
  EXPECT_TRUE(stream->GetSourceSize(&size));
  EXPECT_EQ(size, 1000u);
  ASSERT_EQ(stream->Seek(996), MP4_OK);
  uint32_t v = 0;
  EXPECT_EQ(stream->ReadUInt32(&v), 4u);
  EXPECT_EQ(v, (uint32_t{data[996]} << 24) | (uint32_t{data[997]} << 16) | (uint32_t{data[998]} << 8) | data[999]);
  stream->Release();
  std::remove(path.c_str());

  for (const char* bad : {"/nonexistent/nq.mp4", "/tmp", ""}) {
    SCOPED_TRACE(bad);
    auto* s = new NQfileStream();
    EXPECT_EQ(s->Open(bad, 0, 1), MP4_ERROR);
    s->Release();
  }
}

TEST(Memory, FailedAllocationsYieldNullAndAreCounted) {
  nq::AllocationStats before = nq::GetAllocationStats();
  void* p = NQMalloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(nq::GetAllocationStats().live_bytes, before.live_bytes + 100);
  nq::FailAllocationsAfter(1);
  EXPECT_EQ(NQMalloc(10), nullptr);
  EXPECT_EQ(new NQfileStream(), nullptr) << "a failed object allocation gives nullptr, not an exception";
  nq::FailAllocationsAfter(0);
  NQFree(p);
  NQFree(nullptr);
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, before.live_blocks);
}

TEST(Strings, CaseInsensitivePrefixAndAsciiCopy) {
  EXPECT_NE(NQNCompareAsciiCaseInsensitively("HtTp://x", "http://", 7), 0);
  EXPECT_EQ(NQNCompareAsciiCaseInsensitively("http:/x", "http://", 7), 0);
  EXPECT_EQ(NQNCompareAsciiCaseInsensitively("http", "http://", 7), 0);
  char* ascii = NQnonAsciiToAscii("caf\xC3\xA9.mp4");
  ASSERT_NE(ascii, nullptr);
  EXPECT_STREQ(ascii, "caf??.mp4");
  NQFree(ascii);
}

}  // namespace
