/*
 * Keeps pushed media until it is read, in three containers built on NQMalloc. StreamBytes is a
 * growable buffer, and ByteStore strings such buffers together as pieces found by stream offset.
 * SampleQueue holds the samples and keeps the lowest position they need up to date as they come
 * and go. Allocation failures are reported as false, with the contents held before still in place.
 */
#include "stream/stream_buffers.h"

#include <cstring>
#include <new>

#include "platform/nq_memory.h"

namespace nq {

StreamBytes::~StreamBytes() { Release(); }

void StreamBytes::Release() {
  NQFree(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void StreamBytes::Swap(StreamBytes& other) {
  uint8_t* d = data_;
  size_t s = size_, c = capacity_;
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = d;
  other.size_ = s;
  other.capacity_ = c;
}

bool StreamBytes::Reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  auto* grown = static_cast<uint8_t*>(NQMalloc(capacity));
  if (grown == nullptr) return false;
  // The old block is freed only after the copy, so a failed allocation leaves the buffer as it
  // was.
  if (size_ != 0) std::memcpy(grown, data_, size_);
  NQFree(data_);
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool StreamBytes::Append(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  if (size > SIZE_MAX - size_) return false;
  size_t want = size_ + size;
  if (want > capacity_) {
    // Grows by half again, so that appends in small pieces stay linear
    // while the slack stays a fraction of what is held.
    size_t next = capacity_ + capacity_ / 2;
    // With 256 bytes of capacity, 250 held and 10 more to add, 260 are wanted and 384 reserved.
    // Should the growth sum wrap, it falls below the wanted size, which then applies.
    if (next < want) next = want;
    if (next < 256) next = 256;
    if (!Reserve(next)) return false;
  }
  std::memcpy(data_ + size_, data, size);
  size_ += size;
  return true;
}

void StreamBytes::DropFront(size_t count) {
  if (count >= size_) {
    size_ = 0;
    return;
  }
  // Source and target overlap, hence memmove. The capacity stays as it was.
  std::memmove(data_, data_ + count, size_ - count);
  size_ -= count;
}

SampleQueue::~SampleQueue() { NQFree(items_); }

bool SampleQueue::Push(const StreamSample& sample) {
  if (head_ + count_ == capacity_) {
    // PopFront leaves free slots at the front. They are reclaimed here before the array is allowed
    // to grow.
    if (head_ != 0) {
      std::memmove(items_, items_ + head_, count_ * sizeof(StreamSample));
      head_ = 0;
    }
    if (count_ == capacity_) {
      size_t next = capacity_ < 16 ? 16 : capacity_ * 2;
      if (next > SIZE_MAX / sizeof(StreamSample)) return false;
      auto* grown = static_cast<StreamSample*>(NQMalloc(next * sizeof(StreamSample)));
      if (grown == nullptr) return false;
      if (count_ != 0) std::memcpy(grown, items_, count_ * sizeof(StreamSample));
      NQFree(items_);
      items_ = grown;
      capacity_ = next;
    }
  }
  StreamSample& added = items_[head_ + count_];
  added = sample;
  // need_from never decreases from front to back, so the walk may stop at the first value not
  // above the new position. After positions 100 and 300, pushing 200 lowers the second sample's
  // value to 200 and leaves the first at 100.
  added.need_from = sample.position;
  // Samples mostly come in position order: the walk back stops at once.
  for (size_t i = count_; i > 0 && items_[head_ + i - 1].need_from > sample.position; --i) {
    items_[head_ + i - 1].need_from = sample.position;
  }
  uint64_t end = sample.position + sample.size;
  if (count_ == 0 || end > need_to_) need_to_ = end;
  ++count_;
  return true;
}

void SampleQueue::PopFront() {
  if (count_ == 0) return;
  ++head_;
  --count_;
  if (count_ == 0) head_ = 0;
}

void SampleQueue::RemoveIf(bool (*drop)(const StreamSample&, void*), void* context) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    // Survivors move down in place and keep their order. kept never passes i, so no sample is
    // overwritten before it has been tested.
    if (!drop(items_[head_ + i], context)) items_[head_ + kept++] = items_[head_ + i];
  }
  count_ = kept;
  if (count_ == 0) head_ = 0;
  RecomputeNeeds();
}

void SampleQueue::RecomputeNeeds() {
  uint64_t low = UINT64_MAX;
  need_to_ = 0;
  // Goes backwards because each value is the minimum over the sample and those behind it.
  for (size_t i = count_; i > 0; --i) {
    StreamSample& s = items_[head_ + i - 1];
    if (s.position < low) low = s.position;
    s.need_from = low;
    if (s.position + s.size > need_to_) need_to_ = s.position + s.size;
  }
}

void SampleQueue::Clear() {
  count_ = head_ = 0;
  need_to_ = 0;
}

ByteStore::~ByteStore() { Clear(); }

void ByteStore::Clear() {
  for (size_t i = 0; i < count_; ++i) {
    // Pieces are built by placement new in NQMalloc memory, so the destructor has to be run by
    // hand before the block is freed.
    pieces_[i]->~Piece();
    NQFree(pieces_[i]);
    pieces_[i] = nullptr;
  }
  count_ = 0;
}

bool ByteStore::Add(uint64_t offset, const uint8_t* data, size_t size) {
  if (size == 0) return true;
  if (count_ != 0) {
    Piece* last = pieces_[count_ - 1];
    // Only the last piece can grow: bytes that follow an earlier one start a new piece.
    if (last->offset + last->bytes.Size() == offset) return last->bytes.Append(data, size);
  }
  if (count_ == kMaxPieces) return false;
  void* memory = NQMalloc(sizeof(Piece));
  if (memory == nullptr) return false;
  auto* piece = new (memory) Piece{offset, {}};
  if (!piece->bytes.Append(data, size)) {
    piece->~Piece();
    NQFree(piece);
    return false;
  }
  pieces_[count_++] = piece;
  return true;
}

const uint8_t* ByteStore::Find(uint64_t offset, uint32_t size) const {
  for (size_t i = 0; i < count_; ++i) {
    const Piece* p = pieces_[i];
    // The first test keeps the subtraction from wrapping. A piece at 100 with 50 bytes answers
    // offset 140 for 10 bytes but not for 11.
    if (offset < p->offset || offset - p->offset > p->bytes.Size()) continue;
    uint64_t from = offset - p->offset;
    if (size > p->bytes.Size() - from) continue;
    return p->bytes.Data() + from;
  }
  return nullptr;
}

bool ByteStore::Holds(uint64_t offset, uint32_t size) const { return Find(offset, size) != nullptr; }

bool ByteStore::Copy(uint64_t offset, uint32_t size, uint8_t* out) const {
  const uint8_t* at = Find(offset, size);
  if (at == nullptr) return false;
  if (size != 0) std::memcpy(out, at, size);
  return true;
}

void ByteStore::DropBefore(uint64_t offset) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    Piece* p = pieces_[i];
    uint64_t end = p->offset + p->bytes.Size();
    if (end <= offset) {
      p->~Piece();
      NQFree(p);
      continue;
    }
    // Dropping before 120 turns a piece of 50 bytes at 100 into one of 30 bytes at 120. The offset
    // must move with the bytes, or Find would return the wrong ones.
    if (p->offset < offset) {
      p->bytes.DropFront(static_cast<size_t>(offset - p->offset));
      p->offset = offset;
    }
    pieces_[kept++] = p;
  }
  for (size_t i = kept; i < count_; ++i) pieces_[i] = nullptr;
  count_ = kept;
}

uint64_t ByteStore::HeldBytes() const {
  uint64_t total = 0;
  for (size_t i = 0; i < count_; ++i) total += pieces_[i]->bytes.Size();
  return total;
}

}  // namespace nq
