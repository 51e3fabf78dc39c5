// Reads one table box straight from bytes: the box, then a trailing box of
// filler, so that a read past the table's end would find bytes to read.
#ifndef NQMP4CORE_TESTS_SAMPLE_TABLE_FIXTURE_H
#define NQMP4CORE_TESTS_SAMPLE_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "box/box.h"
#include "platform/nq_file_stream.h"
#include "support/box_writer.h"
#include "support/memory_source.h"

namespace tables {

template <class T>
class Loaded {
 public:
  explicit Loaded(std::vector<uint8_t> bytes, bool add_filler = true,
                  const std::function<void(T*)>& before_read = {}) {
    if (add_filler) {
      nqtest::BoxWriter filler;
      filler.Box("free", [](nqtest::BoxWriter& b) {
        for (int i = 0; i < 64; ++i) b.U32(0x7F7F7F7F);
      });
      std::vector<uint8_t> tail = filler.Take();
      bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
    source_ = std::make_unique<nqtest::MemorySource>(std::move(bytes));
    stream_ = new NQfileStream();
    open_status_ = stream_->OpenExternal(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                         reinterpret_cast<uintptr_t>(source_.get()), 1);
    if (open_status_ != MP4_OK) return;
    Box scratch;
    uint32_t type = 0;
    open_status_ = scratch.ReadType(stream_, &type);
    if (open_status_ != MP4_OK) return;
    box_ = new T();
    box_->Init(&scratch);
    if (before_read) before_read(box_);
    read_status_ = box_->Read();
    end_after_read_ = stream_->Tell();
  }
  ~Loaded() {
    delete box_;
    if (stream_ != nullptr) stream_->Release();
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  T* operator->() const { return box_; }
  T& operator*() const { return *box_; }
  Mp4Status OpenStatus() const { return open_status_; }
  Mp4Status ReadStatus() const { return read_status_; }
  // Where the shared stream stood after Read (the container's next header).
  uint64_t SharedPositionAfterRead() const { return end_after_read_; }
  NQfileStream* Shared() const { return stream_; }
  NQfileStream::Counters Counters() const { return box_->GetStream()->GetCounters(); }
  void ResetCounters() const { box_->GetStream()->ResetCounters(); }

 private:
  std::unique_ptr<nqtest::MemorySource> source_;
  NQfileStream* stream_ = nullptr;
  T* box_ = nullptr;
  Mp4Status open_status_ = MP4_ERROR;
  Mp4Status read_status_ = MP4_ERROR;
  uint64_t end_after_read_ = 0;
};

// The orders every table test looks its samples up in. "probing" is the
// order of a time search: for random targets, the midpoints of a bisection
// closing in on each (far apart first, then back and forth close together),
// then the target and a few samples read on from it.
enum class Order { kForward, kReverse, kShuffled, kProbing };

inline const char* OrderName(Order order) {
  switch (order) {
    case Order::kForward:
      return "forward";
    case Order::kReverse:
      return "reverse";
    case Order::kShuffled:
      return "shuffled";
    default:
      return "probing";
  }
}

inline std::vector<uint32_t> Indices(uint32_t n, Order order) {
  std::vector<uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  if (order == Order::kReverse) std::reverse(v.begin(), v.end());
  if (order == Order::kShuffled) {
    std::mt19937 rng(12345);
    std::shuffle(v.begin(), v.end(), rng);
  }
  if (order == Order::kProbing && n > 0) {
    std::mt19937 rng(54321);
    std::vector<uint32_t> probes;
    while (probes.size() < n) {
      uint32_t target = static_cast<uint32_t>(rng() % n);
      uint32_t lo = 0, hi = n - 1;
      while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        probes.push_back(mid);
        (mid > target ? hi : lo) = mid;
      }
      for (uint32_t k = target; k < n && k < target + 3; ++k) probes.push_back(k);
    }
    v = probes;
  }
  return v;
}

constexpr Order kOrders[] = {Order::kForward, Order::kReverse, Order::kShuffled, Order::kProbing};

}  // namespace tables

#endif
