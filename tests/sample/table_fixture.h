// The orders the table tests look their samples up in, and how they read a
// table box with the harness of tests/support/box_harness.h.
#ifndef NQMP4CORE_TESTS_SAMPLE_TABLE_FIXTURE_H
#define NQMP4CORE_TESTS_SAMPLE_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "support/box_harness.h"
#include "support/box_writer.h"

namespace tables {

// Table boxes read through a private stream: a "free" box after the table
// makes a read past the table's end find bytes rather than the file's end.
constexpr nqtest::HarnessOptions kFillerAfter{true, false};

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
