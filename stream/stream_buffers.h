// What a stream of pushed segments holds between the appends and the reads:
// the samples announced but not yet taken, and the media bytes they need.
// Everything comes from NQMalloc, so that the allocation counters see it.
#ifndef NQMP4CORE_STREAM_STREAM_BUFFERS_H
#define NQMP4CORE_STREAM_STREAM_BUFFERS_H

#include <cstddef>
#include <cstdint>

namespace nq {

// A growable run of bytes.
class StreamBytes {
 public:
  StreamBytes() = default;
  ~StreamBytes();
  StreamBytes(const StreamBytes&) = delete;
  StreamBytes& operator=(const StreamBytes&) = delete;

  // False when memory runs out (the buffer is then unchanged).
  [[nodiscard]] bool Append(const uint8_t* data, size_t size);
  [[nodiscard]] bool Reserve(size_t capacity);
  // Drops the first `count` bytes.
  void DropFront(size_t count);
  void Clear() { size_ = 0; }
  // Gives the memory back.
  void Release();
  void Swap(StreamBytes& other);

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// One sample of the stream, with where its bytes lie in stream offsets.
struct StreamSample {
  uint64_t position;  // stream offset of the first byte
  uint64_t dts, cts;
  int64_t pts;
  uint64_t segment;
  uint32_t track_id;
  uint32_t size;
  uint32_t duration;
  uint32_t flags;
  // Where its encryption facts are kept: the serial of the fragment's block
  // (0: none, as for a progressive file) and the record in it.
  uint64_t crypto_block;
  uint32_t crypto_index;
  uint64_t need_from;  // the lowest position of this sample and every one after it
};

// The samples not yet taken, in stream order.
class SampleQueue {
 public:
  SampleQueue() = default;
  ~SampleQueue();
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  [[nodiscard]] bool Push(const StreamSample& sample);
  size_t Count() const { return count_; }
  StreamSample& At(size_t i) { return items_[head_ + i]; }
  const StreamSample& At(size_t i) const { return items_[head_ + i]; }
  void PopFront();
  // Removes the samples for which `drop(sample, context)` is true.
  void RemoveIf(bool (*drop)(const StreamSample&, void*), void* context);
  void Clear();
  // The lowest position a sample still queued needs (UINT64_MAX: none), and
  // the end of the furthest one (0: none).
  uint64_t NeedFrom() const { return count_ == 0 ? UINT64_MAX : items_[head_].need_from; }
  uint64_t NeedTo() const { return count_ == 0 ? 0 : need_to_; }

 private:
  void RecomputeNeeds();

  StreamSample* items_ = nullptr;
  size_t head_ = 0;
  size_t count_ = 0;
  size_t capacity_ = 0;
  uint64_t need_to_ = 0;
};

// Media bytes by stream offset, in pieces that each hold a contiguous range
// (one per "mdat" whose samples are not all taken).
class ByteStore {
 public:
  static constexpr size_t kMaxPieces = 1024;

  ByteStore() = default;
  ~ByteStore();
  ByteStore(const ByteStore&) = delete;
  ByteStore& operator=(const ByteStore&) = delete;

  // Adds bytes at `offset`; they continue the last piece when they follow
  // it. False when memory or the pieces run out.
  [[nodiscard]] bool Add(uint64_t offset, const uint8_t* data, size_t size);
  // Copies [offset, offset + size) to `out`; false unless one piece holds it.
  bool Copy(uint64_t offset, uint32_t size, uint8_t* out) const;
  bool Holds(uint64_t offset, uint32_t size) const;
  // Forgets every byte before `offset`.
  void DropBefore(uint64_t offset);
  void Clear();
  uint64_t HeldBytes() const;

 private:
  const uint8_t* Find(uint64_t offset, uint32_t size) const;
  struct Piece {
    uint64_t offset;  // of the first byte held
    StreamBytes bytes;
  };
  Piece* pieces_[kMaxPieces] = {};
  size_t count_ = 0;
};

}  // namespace nq

#endif
