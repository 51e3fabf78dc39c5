/*
 * Turns a source read by offset into a file with a current position, buffering small sequential
 * reads in one window. Read copies what the window holds, then refills it, or goes straight to the
 * source for large reads and jumps. The NQ functions at the end check their arguments and forward
 * to the object behind the handle.
 */
#include "platform/nq_raw_file.h"

#include <cstring>

#include "platform/nq_memory.h"
#include "platform/nq_source.h"

NQrawFile::NQrawFile(NQsource* source) : source_(source) {}

NQrawFile::~NQrawFile() { NQFree(window_); }

void* NQrawFile::operator new(std::size_t size) noexcept { return NQMalloc(size); }
void NQrawFile::operator delete(void* pointer) noexcept { NQFree(pointer); }

Mp4Status NQrawFile::Read(void* buffer, uint32_t count, uint32_t* read) {
  *read = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  const uint64_t start = position_;
  const bool jump = start < last_end_ || start - last_end_ > kWindowSize;
  // The destructor runs on every return, so last_end_ is right after short and failed reads too,
  // and the next call can tell a jump from reading on.
  struct EndNote {
    NQrawFile* self;
    ~EndNote() { self->last_end_ = self->position_; }
  } note{this};
  while (*read < count) {
    uint64_t at = position_;
    // With a window of 50 bytes at 100, a read of 40 at 130 copies 20 here, then comes round again
    // at 150 for the rest.
    if (window_length_ != 0 && at >= window_start_ && at - window_start_ < window_length_) {
      uint32_t offset = static_cast<uint32_t>(at - window_start_);
      uint32_t n = window_length_ - offset;
      if (n > count - *read) n = count - *read;
      std::memcpy(out + *read, window_ + offset, n);
      *read += n;
      position_ += n;
      continue;
    }
    uint32_t left = count - *read;
    if (left >= kWindowSize || jump) {
      uint32_t got = 0;
      Mp4Status status = source_->ReadAt(at, out + *read, left, &got);
      *read += got;
      position_ += got;
      return status;
    }
    if (window_ == nullptr) {
      window_ = static_cast<unsigned char*>(NQMalloc(kWindowSize));
      if (window_ == nullptr) {
        // Without a window, read straight through.
        uint32_t got = 0;
        Mp4Status status = source_->ReadAt(at, out + *read, left, &got);
        *read += got;
        position_ += got;
        return status;
      }
    }
    // Reading on where the window ended (or just past it) doubles the next
    // window; a jump (a seek) starts small again, since after it a player may
    // read one sample before seeking again.
    uint64_t end = window_start_ + window_length_;
    if (window_length_ != 0 && at >= end && at - end < kWindowSize) {
      if (fill_ < kWindowSize) fill_ *= 2;
    } else {
      fill_ = kJumpWindowSize;
    }
    // Asks for more than `left`, which is below kWindowSize here, so one full answer finishes the
    // read.
    uint32_t ask = fill_ > left ? fill_ : kWindowSize;
    uint32_t got = 0;
    // The source overwrites the buffer, so the old range is dropped first; a failed read then
    // leaves an empty window, not wrong bytes.
    window_length_ = 0;
    Mp4Status status = source_->ReadAt(at, window_, ask, &got);
    if (status != MP4_OK) return status;
    window_start_ = at;
    window_length_ = got;
    // No bytes means the end of the data: the caller gets MP4_OK and a short count.
    if (got == 0) break;
  }
  return MP4_OK;
}

bool NQrawFile::Holds(uint64_t end) {
  if (end == 0) return true;
  uint64_t size;
  if (source_->GetSize(&size)) return end <= size;
  // Without a known size, the last byte needed is probed: for `end` 10, the one at 9.
  uint8_t byte;
  uint32_t got = 0;
  return source_->ReadAt(end - 1, &byte, 1, &got) == MP4_OK && got == 1;
}

Mp4Status NQSeekFile(void* handle, uint64_t position, int whence) {
  if (handle == nullptr || whence != 0) return MP4_ERROR;
  static_cast<NQrawFile*>(handle)->Seek(position);
  return MP4_OK;
}

Mp4Status NQReadFile(void* handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
  uint32_t dummy = 0;
  if (bytesRead == nullptr) bytesRead = &dummy;
  *bytesRead = 0;
  if (handle == nullptr || (buffer == nullptr && count != 0)) return MP4_ERROR;
  return static_cast<NQrawFile*>(handle)->Read(buffer, count, bytesRead);
}
