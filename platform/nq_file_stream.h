// A buffered, big-endian reading stream over a file's byte source.
#ifndef NQMP4CORE_PLATFORM_NQ_FILE_STREAM_H
#define NQMP4CORE_PLATFORM_NQ_FILE_STREAM_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "platform/nq_object.h"
#include "platform/nq_source.h"
#include "platform/nq_status.h"

// Each stream has its own position and read buffer; clones share the source.
// Seeking only moves the position (nothing is read until the next read), so a
// seek within the buffered window costs nothing. The numeric reads return the
// number of bytes they read: fewer than the width means failure.
class NQfileStream : public NQobject {
 public:
  // Buffer of a stream opened by name or source; clones get a smaller one,
  // since every table box of a track keeps one for its whole life.
  static constexpr uint32_t kPrimaryBufferSize = 32 * 1024;
  static constexpr uint32_t kCloneBufferSize = 4 * 1024;
  // What a table's stream keeps before the place it jumped to.
  static constexpr uint32_t kJumpMargin = 512;

  NQfileStream();
  ~NQfileStream() override;

  // A new stream on the same source, at the same position; the caller holds
  // its one reference. nullptr when memory runs out or no source is open.
  virtual NQfileStream* Clone();
  // A local file by path; `arg` is passed on and unused here; `mode` 1.
  virtual Mp4Status Open(const char* name, uint32_t arg, uint32_t mode);
  // A caller's source: `a` is the address of an Mp4ExternalSource, `b` the
  // caller's context pointer (see api/nqmp4core.h).
  virtual Mp4Status OpenExternal(uintptr_t a, uintptr_t b, uint32_t mode);
  // A handle read through an operations table (the HTTP source). On failure
  // the handle is given back through ops->close.
  virtual Mp4Status OpenWithOps(void* handle, uint32_t arg, uint32_t mode, const NQsourceOps* ops);

  virtual uint64_t Tell();
  virtual Mp4Status Seek(uint64_t position);
  virtual Mp4Status SeekToEnd();

  virtual uint32_t ReadUInt64(uint64_t* value);
  virtual uint32_t ReadUInt32(uint32_t* value);
  virtual uint32_t ReadUInt24(uint32_t* value);
  virtual uint32_t ReadUInt16(uint16_t* value);
  virtual uint32_t ReadUInt8(uint8_t* value);

  // Typed reads: MP4_OK with the value stored, or MP4_END_OF_FILE (value
  // untouched) when the data ends first. A box reader says
  // NQ_RETURN_IF_FAILED(stream->ReadU32(&v)) instead of comparing counts.
  // The two widths the sample tables read are served inline from the buffer
  // when it holds them (one lookup reads many entries).
  [[nodiscard]] Mp4Status ReadU64(uint64_t* value) {
    if (const unsigned char* b = Buffered(8)) {
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
      *value = v;
      return MP4_OK;
    }
    return ReadUInt64(value) == 8 ? MP4_OK : MP4_END_OF_FILE;
  }
  [[nodiscard]] Mp4Status ReadU32(uint32_t* value) {
    if (const unsigned char* b = Buffered(4)) {
      *value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
      return MP4_OK;
    }
    return ReadUInt32(value) == 4 ? MP4_OK : MP4_END_OF_FILE;
  }
  [[nodiscard]] Mp4Status ReadU24(uint32_t* value) { return ReadUInt24(value) == 3 ? MP4_OK : MP4_END_OF_FILE; }
  [[nodiscard]] Mp4Status ReadU16(uint16_t* value) { return ReadUInt16(value) == 2 ? MP4_OK : MP4_END_OF_FILE; }
  [[nodiscard]] Mp4Status ReadU8(uint8_t* value) { return ReadUInt8(value) == 1 ? MP4_OK : MP4_END_OF_FILE; }
  // Signed forms of the same widths (two's complement as stored).
  [[nodiscard]] Mp4Status ReadS64(int64_t* value);
  [[nodiscard]] Mp4Status ReadS32(int32_t* value);
  [[nodiscard]] Mp4Status ReadS16(int16_t* value);
  [[nodiscard]] Mp4Status ReadS8(int8_t* value);
  // Moves the position forward by `count` bytes without reading them.
  [[nodiscard]] Mp4Status Skip(uint64_t count);
  // Reads a zero-terminated string. On entry *length is the capacity of
  // `buffer` (at least 1); at most capacity - 1 characters are stored, always
  // followed by a zero byte. On exit *length is the number of bytes taken
  // from the stream, the terminating zero included. MP4_END_OF_FILE when the
  // data ends before a zero byte and before the buffer is full.
  virtual Mp4Status ReadString(char* buffer, uint32_t* length);
  // Reads exactly `count` bytes: MP4_END_OF_FILE when fewer remain, the
  // source's failure status when it fails.
  virtual Mp4Status ReadBytes(uint32_t count, void* buffer);
  // Nonzero once the position is at (or past) the end of the source.
  virtual int IsEOF();
  // Stores the raw handle for NQSeekFile/NQReadFile.
  virtual Mp4Status GetHandle(void** handle);

  // The total size when the source knows it.
  bool GetSourceSize(uint64_t* size);
  // The first failure (other than the end of the data) that the source
  // reported to this stream; MP4_OK when none.
  Mp4Status LastError() const { return last_error_; }
  NQsource* Source() const { return source_; }

  // Counters for tests and benchmarks.
  struct Counters {
    uint64_t seeks;         // Seek/SeekToEnd calls that moved the position
    uint64_t bytes_read;    // bytes delivered by the read operations
    uint64_t source_reads;  // reads this stream made from its source
  };
  Counters GetCounters() const { return counters_; }
  void ResetCounters() { counters_ = Counters{}; }

 private:
  // Makes at least `want` bytes (fewer at the end) available at position_;
  // returns how many are.
  uint32_t Fill(uint32_t want);
  // The next `count` bytes when the buffer holds them all (the position
  // moves past them), else nullptr and nothing moves.
  const unsigned char* Buffered(uint32_t count) {
    uint64_t at = position_ - buffer_start_;  // wraps when before the buffer
    if (at >= buffer_length_ || buffer_length_ - at < count) return nullptr;
    position_ += count;
    counters_.bytes_read += count;
    return buffer_ + at;
  }
  uint32_t ReadRaw(void* out, uint32_t count);
  Mp4Status Attach(NQsource* source, Mp4Status status);

  NQsource* source_ = nullptr;
  unsigned char* buffer_ = nullptr;
  uint32_t capacity_ = kPrimaryBufferSize;
  // How much the next refill asks of the source: small after a skip forward,
  // so that passing a large box to read the next header costs a few KiB, and
  // doubled up to the capacity while reading goes on where the last refill
  // ended.
  uint32_t fill_size_ = kPrimaryBufferSize;
  uint64_t buffer_start_ = 0;
  uint32_t buffer_length_ = 0;
  uint64_t position_ = 0;
  Mp4Status last_error_ = MP4_OK;
  Counters counters_{};
};

#endif
