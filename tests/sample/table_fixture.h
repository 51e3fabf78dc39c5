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

// The orders every table test looks its samples up in.
enum class Order { kForward, kReverse, kShuffled };

inline const char* OrderName(Order order) {
  switch (order) {
    case Order::kForward:
      return "forward";
    case Order::kReverse:
      return "reverse";
    default:
      return "shuffled";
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
  return v;
}

constexpr Order kOrders[] = {Order::kForward, Order::kReverse, Order::kShuffled};

}  // namespace tables

#endif
