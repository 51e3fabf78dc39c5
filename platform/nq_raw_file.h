// Raw access to a file's bytes for sample data, beside the box streams.
#ifndef NQMP4CORE_PLATFORM_NQ_RAW_FILE_H
#define NQMP4CORE_PLATFORM_NQ_RAW_FILE_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "platform/nq_object.h"

class NQsource;

// The raw handle of a source. Reads smaller than its read-ahead window are
// served from the window, so that consecutive small samples cost one source
// read per window; larger reads go straight into the caller's buffer. A read
// that jumps (starts before the end of the last one, or more than a window
// after it) asks the source for its own bytes only: after a seek, reading
// ahead would mostly fetch what nobody reads (dear over a network).
class NQrawFile {
 public:
  static constexpr uint32_t kWindowSize = 64 * 1024;
  // The first window after a jump; it doubles while reading goes on.
  static constexpr uint32_t kJumpWindowSize = 8 * 1024;

  explicit NQrawFile(NQsource* source);
  ~NQrawFile();
  NQrawFile(const NQrawFile&) = delete;
  NQrawFile& operator=(const NQrawFile&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;

  void Seek(uint64_t position) { position_ = position; }
  uint64_t Tell() const { return position_; }
  // True when the source holds data up to (not including) `end`: the byte at
  // end - 1 exists. Asks the source for its size, or reads that one byte
  // when the size is unknown; the handle's position and window stay.
  bool Holds(uint64_t end);
  // Reads up to `count` bytes; *read < count only at the end of the data.
  // Advances by the bytes read.
  Mp4Status Read(void* buffer, uint32_t count, uint32_t* read);

 private:
  NQsource* source_;  // not owned: the source owns its raw handle
  unsigned char* window_ = nullptr;
  uint64_t window_start_ = 0;
  uint32_t window_length_ = 0;
  uint32_t fill_ = kJumpWindowSize;  // what the next window asks of the source
  uint64_t position_ = 0;
  uint64_t last_end_ = 0;  // where the latest read ended
};

// The raw file functions on a handle from NQfileStream::GetHandle.
// `whence` must be 0 (absolute); the result is MP4_OK or MP4_ERROR.
Mp4Status NQSeekFile(void* handle, uint64_t position, int whence);
// Reads `count` bytes at the handle's position. *bytesRead receives what was
// read, fewer than `count` only at the end of the data.
Mp4Status NQReadFile(void* handle, void* buffer, uint32_t count, uint32_t* bytesRead);

#endif
