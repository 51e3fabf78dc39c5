// Helpers shared by the two comparison programs: clock, memory figures,
// medians, the seek targets and the raw-read limit.
#ifndef NQMP4CORE_BENCH_COMPARE_BENCH_COMMON_H
#define NQMP4CORE_BENCH_COMPARE_BENCH_COMMON_H

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace nqbench {

inline uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), 0 when absent.
inline uint64_t StatusKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kb = 0;
  size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
      kb = std::strtoull(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

inline uint64_t Median(std::vector<uint64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seek targets: `count` composition times in [0, duration), fixed seed,
// the same in both programs.
inline std::vector<uint64_t> SeekTargets(uint64_t duration, uint32_t count) {
  std::mt19937_64 rng(20240611);
  std::vector<uint64_t> t(count);
  for (auto& x : t) x = duration == 0 ? 0 : rng() % duration;
  return t;
}

// One sequential pass over the whole file in 1 MiB reads; returns the bytes.
inline uint64_t ReadWholeFile(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(1 << 20);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0) total += static_cast<uint64_t>(n);
  close(fd);
  return total;
}

}  // namespace nqbench

#endif
