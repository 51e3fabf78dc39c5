/*
 * Reads big-endian numbers, strings and raw bytes from a shared byte source through a window
 * buffered in memory. An open call hands a source to Attach; after that Seek and Skip only move
 * position_, and the source is touched when bytes are needed. The multi-byte reads here end in
 * ReadRaw, which copies from the window and calls Fill to refill it at position_. Source failures
 * stay in last_error_, the first one winning, so that a short read can be told from the end of the
 * data.
 */
#include "platform/nq_file_stream.h"

#include <cstring>

#include "platform/nq_memory.h"
#include "platform/nq_raw_file.h"

NQfileStream::NQfileStream() : NQobject("NQfileStream") {}

NQfileStream::~NQfileStream() {
  NQFree(buffer_);
  if (source_ != nullptr) source_->Release();
}

// Takes over the caller's reference to `source`: no Acquire here, one Release in the destructor. A
// null source leaves the stream as it was and never reports MP4_OK. Zeroing buffer_length_ is what
// discards the old source's bytes; the allocated buffer is kept.
Mp4Status NQfileStream::Attach(NQsource* source, Mp4Status status) {
  if (source == nullptr) return status == MP4_OK ? MP4_ERROR : status;
  if (source_ != nullptr) source_->Release();
  source_ = source;
  position_ = 0;
  buffer_length_ = 0;
  return MP4_OK;
}

Mp4Status NQfileStream::Open(const char* name, uint32_t /*arg*/, uint32_t /*mode*/) {
  Mp4Status status;
  NQsource* source = NQsource::OpenLocal(name, &status);
  return Attach(source, status);
}

Mp4Status NQfileStream::OpenExternal(uintptr_t a, uintptr_t b, uint32_t /*mode*/) {
  Mp4Status status;
  NQsource* source = NQsource::OpenExternal(reinterpret_cast<const Mp4ExternalSource*>(a),
                                            reinterpret_cast<void*>(b), &status);
  return Attach(source, status);
}

Mp4Status NQfileStream::OpenWithOps(void* handle, uint32_t /*arg*/, uint32_t /*mode*/, const NQsourceOps* ops) {
  Mp4Status status;
  NQsource* source = NQsource::OpenWithOps(handle, ops, &status);
  if (source == nullptr) {
    // The source never took the handle: give it back here.
    if (handle != nullptr && ops != nullptr && ops->close != nullptr) ops->close(handle);
    return status == MP4_OK ? MP4_ERROR : status;
  }
  return Attach(source, status);
}

NQfileStream* NQfileStream::Clone() {
  if (source_ == nullptr) return nullptr;
  auto* clone = new NQfileStream();
  if (clone == nullptr) return nullptr;
  // The clone releases the source in its own destructor, so it needs a reference of its own.
  source_->Acquire();
  clone->source_ = source_;
  clone->position_ = position_;
  // Must be set before the clone's first Fill, which allocates capacity_ bytes once and never
  // resizes them.
  clone->capacity_ = kCloneBufferSize;
  return clone;
}

uint64_t NQfileStream::Tell() { return position_; }

// No check against the source's size: a position past the end is accepted, and the reads that
// follow deliver nothing.
Mp4Status NQfileStream::Seek(uint64_t position) {
  if (source_ == nullptr) return MP4_ERROR;
  if (position != position_) ++counters_.seeks;
  position_ = position;
  return MP4_OK;
}

Mp4Status NQfileStream::SeekToEnd() {
  if (source_ == nullptr) return MP4_ERROR;
  uint64_t size;
  if (!source_->GetSize(&size)) {
    // Unknown length: read forward until the source runs dry.
    while (Fill(capacity_) != 0) position_ = buffer_start_ + buffer_length_;
    // Fill returns 0 for the end and for a failure alike; only without a recorded failure is the
    // place reached the size.
    if (last_error_ != MP4_OK) return last_error_;
    size = position_;
  }
  return Seek(size);
}

bool NQfileStream::GetSourceSize(uint64_t* size) { return source_ != nullptr && source_->GetSize(size); }

// Never moves position_. Returns 0 at the end, on a source failure, without a source or when the
// buffer cannot be allocated. It may return less than `want` before the end too, so ReadRaw calls
// it in a loop.
uint32_t NQfileStream::Fill(uint32_t want) {
  if (source_ == nullptr) return 0;
  if (buffer_length_ != 0 && position_ >= buffer_start_ && position_ - buffer_start_ < buffer_length_) {
    uint32_t available = buffer_length_ - static_cast<uint32_t>(position_ - buffer_start_);
    if (available >= want) return available;
    // Keep what is there and read the rest behind it.
    std::memmove(buffer_, buffer_ + (position_ - buffer_start_), available);
    buffer_start_ = position_;
    buffer_length_ = available;
    // Needing more than the window holds counts as reading on, so the next request grows.
    if (fill_size_ < capacity_) fill_size_ *= 2;
  } else {
    uint64_t end = buffer_start_ + buffer_length_;
    // An empty window says nothing about where the last read ended, so a first fill at position
    // 9000 is neither a jump nor a skip.
    bool jumped = buffer_length_ != 0 && position_ != end;
    if (buffer_length_ != 0 && position_ > end) {
      fill_size_ = kCloneBufferSize;  // skipped forward over a box
    } else if (position_ == end && fill_size_ < capacity_) {
      // After a skip the refills ask for 4, 8, 16, then 32 KiB in a primary stream. A jump
      // backwards leaves the size alone.
      fill_size_ *= 2;
    }
    // A table's stream that jumps keeps a little of what lies before the new
    // place: lookups out of order (a time search, the sizes before a sample
    // in its chunk) step back a few entries as often as forward.
    uint32_t back = 0;
    if (jumped && capacity_ <= kCloneBufferSize) {
      back = position_ < kJumpMargin ? static_cast<uint32_t>(position_) : kJumpMargin;
    }
    buffer_start_ = position_ - back;
    buffer_length_ = 0;
    // `want` now counts from buffer_start_, so the margin is added. A clone that jumps to 10000
    // for 4 bytes starts its window at 9488, wants 516, asks for 4096 and has 3584 available from
    // position_.
    want = want < capacity_ - back ? want + back : capacity_;
  }
  if (buffer_ == nullptr) {
    buffer_ = static_cast<unsigned char*>(NQMalloc(capacity_));
    if (buffer_ == nullptr) return 0;
  }
  uint32_t ask = fill_size_ < capacity_ ? fill_size_ : capacity_;
  if (ask < want) ask = want < capacity_ ? want : capacity_;
  if (ask <= buffer_length_) ask = capacity_;
  uint32_t got = 0;
  ++counters_.source_reads;
  Mp4Status status = source_->ReadAt(buffer_start_ + buffer_length_, buffer_ + buffer_length_,
                                     ask - buffer_length_, &got);
  if (status != MP4_OK && last_error_ == MP4_OK) last_error_ = status;
  buffer_length_ += got;
  uint64_t at = position_ - buffer_start_;
  // With a margin, the data may end before position_; the comparison then gives 0 where the
  // subtraction would wrap.
  return buffer_length_ > at ? buffer_length_ - static_cast<uint32_t>(at) : 0;
}

uint32_t NQfileStream::ReadRaw(void* out, uint32_t count) {
  auto* dst = static_cast<unsigned char*>(out);
  uint32_t done = 0;
  while (done < count) {
    uint32_t left = count - done;
    bool buffered = buffer_length_ != 0 && position_ >= buffer_start_ && position_ - buffer_start_ < buffer_length_;
    // Only once the window has nothing left at position_, so buffered bytes are delivered first.
    // One ReadAt settles the rest: a short count ends the read.
    if (!buffered && left >= capacity_ && source_ != nullptr) {
      // Large reads bypass the buffer.
      uint32_t got = 0;
      ++counters_.source_reads;
      Mp4Status status = source_->ReadAt(position_, dst + done, left, &got);
      if (status != MP4_OK && last_error_ == MP4_OK) last_error_ = status;
      done += got;
      position_ += got;
      break;
    }
    uint32_t available = Fill(left < capacity_ ? left : capacity_);
    if (available == 0) break;
    uint32_t n = available < left ? available : left;
    std::memcpy(dst + done, buffer_ + (position_ - buffer_start_), n);
    done += n;
    position_ += n;
  }
  counters_.bytes_read += done;
  return done;
}

// As in the narrower reads below, a short read leaves *value alone, but position_ has already
// moved past the bytes that were there.
uint32_t NQfileStream::ReadUInt64(uint64_t* value) {
  unsigned char b[8];
  uint32_t n = ReadRaw(b, 8);
  if (n == 8) {
    uint64_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    *value = v;
  }
  return n;
}

uint32_t NQfileStream::ReadUInt32(uint32_t* value) {
  unsigned char b[4];
  uint32_t n = ReadRaw(b, 4);
  // The bytes 00 00 01 02 give 258.
  if (n == 4) *value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return n;
}

uint32_t NQfileStream::ReadUInt24(uint32_t* value) {
  unsigned char b[3];
  uint32_t n = ReadRaw(b, 3);
  if (n == 3) *value = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
  return n;
}

uint32_t NQfileStream::ReadUInt16(uint16_t* value) {
  unsigned char b[2];
  uint32_t n = ReadRaw(b, 2);
  if (n == 2) *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return n;
}

uint32_t NQfileStream::ReadUInt8(uint8_t* value) {
  unsigned char b;
  uint32_t n = ReadRaw(&b, 1);
  if (n == 1) *value = b;
  return n;
}

Mp4Status NQfileStream::ReadS64(int64_t* value) {
  uint64_t v;
  NQ_RETURN_IF_FAILED(ReadU64(&v));
  *value = static_cast<int64_t>(v);
  return MP4_OK;
}

Mp4Status NQfileStream::ReadS32(int32_t* value) {
  uint32_t v;
  NQ_RETURN_IF_FAILED(ReadU32(&v));
  *value = static_cast<int32_t>(v);
  return MP4_OK;
}

// The bytes FF FE are read as 65534 and become -2.
Mp4Status NQfileStream::ReadS16(int16_t* value) {
  uint16_t v;
  NQ_RETURN_IF_FAILED(ReadU16(&v));
  *value = static_cast<int16_t>(v);
  return MP4_OK;
}

Mp4Status NQfileStream::ReadS8(int8_t* value) {
  uint8_t v;
  NQ_RETURN_IF_FAILED(ReadU8(&v));
  *value = static_cast<int8_t>(v);
  return MP4_OK;
}

Mp4Status NQfileStream::Skip(uint64_t count) {
  uint64_t here = Tell();
  // Keeps a huge count, such as a damaged box size, from wrapping to an earlier position.
  if (count > UINT64_MAX - here) return MP4_ERROR;
  return Seek(here + count);
}

Mp4Status NQfileStream::ReadString(char* buffer, uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length == 0) return MP4_ERROR;
  uint32_t capacity = *length;
  uint32_t stored = 0;
  uint32_t taken = 0;
  for (;;) {
    // One place is always left for the zero. With capacity 4, "abcd" stores "abc", puts the 'd'
    // back and reports 3 bytes taken; "abc" with its zero reports 4.
    if (stored + 1 == capacity) {
      // The buffer is full: take the terminator too when it comes next.
      buffer[stored] = '\0';
      unsigned char next;
      uint64_t at = position_;
      if (ReadRaw(&next, 1) == 1 && next == '\0') {
        ++taken;
      } else {
        position_ = at;
      }
      *length = taken;
      return MP4_OK;
    }
    unsigned char c;
    if (ReadRaw(&c, 1) != 1) {
      buffer[stored] = '\0';
      *length = taken;
      return last_error_ != MP4_OK ? last_error_ : MP4_END_OF_FILE;
    }
    ++taken;
    buffer[stored] = static_cast<char>(c);
    if (c == '\0') {
      *length = taken;
      return MP4_OK;
    }
    ++stored;
  }
}

Mp4Status NQfileStream::ReadBytes(uint32_t count, void* buffer) {
  if (count == 0) return MP4_OK;
  if (buffer == nullptr) return MP4_ERROR;
  // last_error_ keeps only the first failure, so its earlier value shows whether this call was the
  // one that met it.
  Mp4Status before = last_error_;
  uint32_t n = ReadRaw(buffer, count);
  if (n == count) return MP4_OK;
  if (last_error_ != MP4_OK && before == MP4_OK) return last_error_;
  return MP4_END_OF_FILE;
}

int NQfileStream::IsEOF() {
  if (source_ == nullptr) return 1;
  uint64_t size;
  if (source_->GetSize(&size)) return position_ >= size ? 1 : 0;
  // Without a known size, only trying to read tells. The bytes fetched stay in the window for the
  // next read, and a failing source also counts as the end.
  return Fill(1) == 0 ? 1 : 0;
}

Mp4Status NQfileStream::GetHandle(void** handle) {
  if (handle == nullptr || source_ == nullptr) return MP4_ERROR;
  // May be nullptr for a source with no raw file; *handle is then set to nullptr and MP4_ERROR
  // returned.
  NQrawFile* raw = source_->RawHandle();
  *handle = raw;
  return raw != nullptr ? MP4_OK : MP4_ERROR;
}
