// nq_lookup_dump FILE OPS SEED: a random mix of time seeks, sample seeks and
// short sequential reads on every track (two handles per track, used in
// turn), printing every answer. Two builds of the library that must answer
// alike are compared by diffing their dumps; used to check the lookup
// accelerations against the plain scans on large tables.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "api/nqmp4core.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nq_lookup_dump FILE OPS SEED\n");
    return 2;
  }
  Mp4CoreFile* file = nullptr;
  if (nqmp4corefile_open(argv[1], 0, &file) != MP4_OK) return 1;
  uint32_t ops = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  std::vector<Mp4CoreTrack*> handles;
  for (MediaTypeCode type = 0; type <= MEDIA_TYPE_TEXT; ++type) {
    uint32_t n = nqmp4corefile_count_tracks_of_type(file, type);
    for (uint32_t i = 1; i <= n; ++i) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(file, static_cast<int32_t>(i), type, &id) != MP4_OK) continue;
      for (int h = 0; h < 2; ++h) {
        Mp4CoreTrack* t = nqmp4coretrack_open(file, id);
        if (t != nullptr) handles.push_back(t);
      }
    }
  }
  if (handles.empty()) return 1;
  auto show = [](Mp4CoreTrack* t, Mp4Status st, const Mp4CoreSample& s) {
    uint64_t pos = 0;
    nqmp4coretrack_get_next_sample_position_in_file(t, &pos);
    std::printf(" st=%u dts=%" PRIu64 " cts=%" PRIu64 " size=%u flags=%u next=%" PRIu64, st,
                (uint64_t{s.dts_high} << 32) | s.dts_low, (uint64_t{s.cts_high} << 32) | s.cts_low, s.size,
                s.flags, pos);
  };
  for (uint32_t k = 0; k < ops; ++k) {
    size_t h = rng() % handles.size();
    Mp4CoreTrack* t = handles[h];
    uint32_t count = nqmp4coretrack_get_sample_count(t);
    uint64_t duration = nqmp4coretrack_get_duration(t);
    Mp4CoreSample s{};
    switch (rng() % 3) {
      case 0: {
        uint64_t time = duration == 0 ? 0 : rng() % (duration + duration / 10 + 1);
        uint64_t actual = 0;
        Mp4Status st = nqmp4coretrack_seekto_CTS(t, time, &actual);
        std::printf("%u h%zu cts %" PRIu64 " -> %u actual=%" PRIu64 " size=%u\n", k, h, time, st, actual,
                    nqmp4coretrack_get_next_sample_size(t));
        break;
      }
      case 1: {
        uint32_t index = count == 0 ? 0 : static_cast<uint32_t>(rng() % count);
        Mp4Status st = nqmp4coretrack_seekto_sample(t, index);
        std::printf("%u h%zu sample %u -> %u", k, h, index, st);
        st = nqmp4coretrack_get_next_sample(t, &s, 1u << 30);
        show(t, st, s);
        std::printf("\n");
        break;
      }
      default: {
        uint32_t n = 1 + static_cast<uint32_t>(rng() % 40);
        std::printf("%u h%zu next %u:", k, h, n);
        for (uint32_t i = 0; i < n; ++i) {
          Mp4Status st = nqmp4coretrack_get_next_sample(t, &s, 1u << 30);
          show(t, st, s);
        }
        std::printf("\n");
        break;
      }
    }
  }
  for (Mp4CoreTrack* t : handles) nqmp4coretrack_close(t);
  nqmp4corefile_close(file);
  return 0;
}
