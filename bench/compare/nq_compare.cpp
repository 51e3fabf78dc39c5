// The nqmp4core side of the comparison, and the raw-read limit.
//   nq_compare open FILE          one open of the file and every track; time and memory
//   nq_compare first FILE         the same, then the first sample of the first track with its bytes
//   nq_compare read FILE REPS     every sample of every track, interleaved by time
//   nq_compare pread FILE REPS    pread of exactly the byte ranges `read` reads, in its order
//   nq_compare seq FILE REPS      one sequential read of the whole file
//   nq_compare seek FILE REPS N   N seeks by time to random points, each with the next sample read
//   nq_compare info FILE REPS     every sample's nqmp4coretrack_get_sample_info in order, against the
//                                 reader's own lookups (get_next_sample without bytes) on another handle
// Each prints one line of key=value pairs; times are medians over REPS, in ns.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <vector>

#include "api/nqmp4core.h"
#include "bench_common.h"
#include "platform/nq_memory.h"

namespace {

using nqbench::Median;
using nqbench::NowNs;

// Seek runs stop after this long and extrapolate from the seeks done.
constexpr uint64_t kSeekBudgetNs = 10ull * 1000 * 1000 * 1000;

struct Opened {
  Mp4CoreFile* file = nullptr;
  std::vector<Mp4CoreTrack*> tracks;
  ~Opened() {
    for (Mp4CoreTrack* t : tracks) nqmp4coretrack_close(t);
    nqmp4corefile_close(file);
  }
};

// Opens the file and every track, as a player does before reading. With
// NQ_OPEN_FLAGS set (MP4_OPEN_* bits, e.g. 15 for a player's open) the file
// is opened with those options, otherwise with the strict open.
bool OpenAll(const char* path, Opened* o) {
  const char* flags = std::getenv("NQ_OPEN_FLAGS");
  if (flags != nullptr && *flags != '\0') {
    Mp4OpenOptions options{sizeof(Mp4OpenOptions), static_cast<uint32_t>(std::strtoul(flags, nullptr, 0))};
    if (nqmp4corefile_open_with_options(path, &options, &o->file) != MP4_OK) return false;
  } else if (nqmp4corefile_open(path, 0, &o->file) != MP4_OK) {
    return false;
  }
  for (MediaTypeCode type = 0; type <= MEDIA_TYPE_TEXT; ++type) {
    uint32_t n = nqmp4corefile_count_tracks_of_type(o->file, type);
    for (uint32_t i = 1; i <= n; ++i) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(o->file, static_cast<int32_t>(i), type, &id) != MP4_OK) {
        continue;
      }
      Mp4CoreTrack* t = nqmp4coretrack_open(o->file, id);
      if (t != nullptr) o->tracks.push_back(t);
    }
  }
  return !o->tracks.empty();
}

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "nq_compare: %s failed on %s\n", what, path);
  return 1;
}

int DoOpen(const char* path, bool first_sample) {
  // Not touched before the open: only the pages the sample fills count.
  std::unique_ptr<unsigned char[]> buffer(first_sample ? new unsigned char[1 << 20] : nullptr);
  uint64_t base = nqbench::StatusKb("VmRSS");
  uint64_t t0 = NowNs();
  Opened* o = new Opened;
  bool ok = OpenAll(path, o);
  if (ok && first_sample) {
    Mp4CoreSample s{};
    s.buffer = buffer.get();
    ok = nqmp4coretrack_get_next_sample(o->tracks[0], &s, 1u << 20) == MP4_OK;
  }
  uint64_t t1 = NowNs();
  uint64_t hwm = nqbench::StatusKb("VmHWM");
  if (!ok) return Fail("open", path);
  std::printf("open_ns=%" PRIu64 " hwm_kb=%" PRIu64 " base_kb=%" PRIu64 " tracks=%zu\n", t1 - t0, hwm, base,
              o->tracks.size());
  delete o;
  return 0;
}

// Reads every sample of every track, always from the track whose last
// delivered decoding time is earliest (in seconds), as a player interleaves.
// When `ranges` is given, records the byte range of every sample instead of
// timing anything.
struct Range {
  uint64_t offset;
  uint32_t size;
};

struct ReadResult {
  uint64_t samples = 0;
  uint64_t bytes = 0;
  uint64_t sum = 0;
  bool ok = true;
};

// `buffer` is the caller's, allocated before the timing starts (as the pread
// pass does), so the pass measures reading and not the buffer's first touch.
ReadResult ReadAll(Opened* o, std::vector<Range>* ranges, std::vector<unsigned char>& buffer) {
  ReadResult r;
  size_t n = o->tracks.size();
  std::vector<uint64_t> last(n, 0);
  std::vector<uint32_t> scale(n);
  std::vector<bool> done(n, false);
  std::vector<bool> started(n, false);
  for (size_t i = 0; i < n; ++i) {
    scale[i] = nqmp4coretrack_get_timescale(o->tracks[i]);
    if (scale[i] == 0) scale[i] = 1;
  }
  Mp4CoreSample s{};
  for (;;) {
    size_t pick = n;
    for (size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      if (!started[i]) {
        pick = i;
        break;
      }
      if (pick == n ||
          static_cast<unsigned __int128>(last[i]) * scale[pick] <
              static_cast<unsigned __int128>(last[pick]) * scale[i]) {
        pick = i;
      }
    }
    if (pick == n) break;
    Mp4CoreTrack* t = o->tracks[pick];
    uint32_t want = nqmp4coretrack_get_next_sample_size(t);
    if (want > buffer.size()) buffer.resize(want);
    if (ranges != nullptr) {
      uint64_t pos = 0;
      nqmp4coretrack_get_next_sample_position_in_file(t, &pos);
      ranges->push_back({pos, want});
    }
    s.buffer = buffer.data();
    Mp4Status st = nqmp4coretrack_get_next_sample(t, &s, static_cast<uint32_t>(buffer.size()));
    if (st != MP4_OK && ranges != nullptr) ranges->pop_back();
    if (st == MP4_NO_MORE_SAMPLES) {
      done[pick] = true;
      continue;
    }
    if (st != MP4_OK) {
      r.ok = false;
      done[pick] = true;
      continue;
    }
    started[pick] = true;
    last[pick] = (uint64_t{s.dts_high} << 32) | s.dts_low;
    ++r.samples;
    r.bytes += s.size;
    if (s.size != 0) r.sum += buffer[0] + buffer[s.size - 1];
  }
  return r;
}

int DoRead(const char* path, int reps) {
  std::vector<uint64_t> times;
  ReadResult r;
  std::vector<unsigned char> buffer(1 << 20);
  for (int i = 0; i < reps; ++i) {
    Opened o;
    if (!OpenAll(path, &o)) return Fail("open", path);
    uint64_t t0 = NowNs();
    r = ReadAll(&o, nullptr, buffer);
    times.push_back(NowNs() - t0);
    if (!r.ok) return Fail("read", path);
  }
  std::printf("read_ns=%" PRIu64 " samples=%" PRIu64 " bytes=%" PRIu64 " sum=%" PRIu64 "\n", Median(times),
              r.samples, r.bytes, r.sum);
  return 0;
}

int DoPread(const char* path, int reps) {
  std::vector<Range> ranges;
  {
    Opened o;
    if (!OpenAll(path, &o)) return Fail("open", path);
    std::vector<unsigned char> scratch(1 << 20);
    if (!ReadAll(&o, &ranges, scratch).ok) return Fail("read", path);
  }
  int fd = open(path, O_RDONLY);
  if (fd < 0) return Fail("open(2)", path);
  std::vector<unsigned char> buffer(1 << 20);
  std::vector<uint64_t> times;
  uint64_t bytes = 0, sum = 0;
  for (int i = 0; i < reps; ++i) {
    bytes = sum = 0;
    uint64_t t0 = NowNs();
    for (const Range& rg : ranges) {
      if (rg.size > buffer.size()) buffer.resize(rg.size);
      ssize_t got = pread(fd, buffer.data(), rg.size, static_cast<off_t>(rg.offset));
      if (got != static_cast<ssize_t>(rg.size)) {
        close(fd);
        return Fail("pread", path);
      }
      bytes += rg.size;
      if (rg.size != 0) sum += buffer[0] + buffer[rg.size - 1];
    }
    times.push_back(NowNs() - t0);
  }
  close(fd);
  std::printf("pread_ns=%" PRIu64 " samples=%zu bytes=%" PRIu64 " sum=%" PRIu64 "\n", Median(times),
              ranges.size(), bytes, sum);
  return 0;
}

int DoSeq(const char* path, int reps) {
  std::vector<uint64_t> times;
  uint64_t bytes = 0;
  for (int i = 0; i < reps; ++i) {
    uint64_t t0 = NowNs();
    bytes = nqbench::ReadWholeFile(path);
    times.push_back(NowNs() - t0);
  }
  std::printf("seq_ns=%" PRIu64 " bytes=%" PRIu64 "\n", Median(times), bytes);
  return 0;
}

// Seeks every track to each target, as a player does: the video track (the
// first one with a sync sample table, else the first track) by the target
// time, the others to the time it reached; then reads the video track's next
// sample. The first seek of each repetition is also reported on its own.
// `seek_ns` is the time of `seeks` seeks, extrapolated from `done` of them
// when the run hit its time budget.
int DoSeek(const char* path, int reps, uint32_t count) {
  std::vector<uint64_t> times, firsts;
  uint64_t check = 0;
  uint32_t last_done = count;
  // The library's own allocations after the open and after the seeks: what
  // seeking keeps (checkpoints, the search's memo, table buffers).
  uint64_t opened_bytes = 0, seeking_bytes = 0;
  for (int rep = 0; rep < reps; ++rep) {
    Opened o;
    if (!OpenAll(path, &o)) return Fail("open", path);
    size_t main = 0;
    for (size_t i = 0; i < o.tracks.size(); ++i) {
      if (nqmp4coretrack_get_media_type(o.tracks[i]) == MEDIA_TYPE_VIDEO) {
        main = i;
        break;
      }
    }
    Mp4CoreTrack* v = o.tracks[main];
    uint32_t vscale = nqmp4coretrack_get_timescale(v);
    std::vector<uint64_t> targets = nqbench::SeekTargets(nqmp4coretrack_get_duration(v), count);
    std::vector<uint32_t> scales(o.tracks.size());
    for (size_t i = 0; i < o.tracks.size(); ++i) scales[i] = nqmp4coretrack_get_timescale(o.tracks[i]);
    std::vector<unsigned char> buffer(1 << 20);
    Mp4CoreSample s{};
    check = 0;
    opened_bytes = nq::GetAllocationStats().live_bytes;
    uint64_t t0 = NowNs();
    uint64_t first = 0;
    uint32_t done = count;
    for (uint32_t k = 0; k < count; ++k) {
      uint64_t actual = 0;
      if (nqmp4coretrack_seekto_CTS(v, targets[k], &actual) != MP4_OK) return Fail("seek", path);
      for (size_t i = 0; i < o.tracks.size(); ++i) {
        if (i == main || vscale == 0) continue;
        uint64_t other = static_cast<uint64_t>(static_cast<unsigned __int128>(actual) * scales[i] / vscale);
        uint64_t ignored = 0;
        (void)nqmp4coretrack_seekto_CTS(o.tracks[i], other, &ignored);
      }
      s.buffer = buffer.data();
      uint32_t want = nqmp4coretrack_get_next_sample_size(v);
      if (want > buffer.size()) buffer.resize(want);
      if (nqmp4coretrack_get_next_sample(v, &s, static_cast<uint32_t>(buffer.size())) != MP4_OK) {
        return Fail("read after seek", path);
      }
      check += actual;
      if (k == 0) first = NowNs() - t0;
      // A bounded run: when seeks are slow, the ones done so far give the figure.
      if (NowNs() - t0 > kSeekBudgetNs) {
        done = k + 1;
        break;
      }
    }
    times.push_back((NowNs() - t0) * count / done);
    seeking_bytes = nq::GetAllocationStats().live_bytes;
    last_done = done;
    firsts.push_back(first);
  }
  std::printf("seek_ns=%" PRIu64 " first_seek_ns=%" PRIu64 " seeks=%u done=%u check=%" PRIu64 " hwm_kb=%" PRIu64
              " opened_bytes=%" PRIu64 " seeking_bytes=%" PRIu64 "\n",
              Median(times), Median(firsts), count, last_done, check, nqbench::StatusKb("VmHWM"), opened_bytes,
              seeking_bytes);
  return 0;
}

// Each pass runs on freshly opened tracks, so that neither starts from the
// other's caches.
int DoInfo(const char* path, int reps) {
  std::vector<uint64_t> info_times, lookup_times;
  uint64_t samples = 0, check_info = 0, check_lookup = 0;
  for (int rep = 0; rep < reps; ++rep) {
    {
      Opened o;
      if (!OpenAll(path, &o)) return Fail("open", path);
      samples = check_info = 0;
      uint64_t t0 = NowNs();
      for (Mp4CoreTrack* t : o.tracks) {
        uint32_t n = nqmp4coretrack_get_sample_count(t);
        Mp4SampleInfo info{};
        for (uint32_t i = 0; i < n; ++i) {
          if (nqmp4coretrack_get_sample_info(t, i, &info) != MP4_OK) return Fail("get_sample_info", path);
          check_info += info.dts + info.size;
        }
        samples += n;
      }
      info_times.push_back(NowNs() - t0);
    }
    {
      Opened o;
      if (!OpenAll(path, &o)) return Fail("open", path);
      check_lookup = 0;
      uint64_t t0 = NowNs();
      for (Mp4CoreTrack* t : o.tracks) {
        Mp4CoreSample s{};  // no buffer: the lookups without the bytes
        while (nqmp4coretrack_get_next_sample(t, &s, UINT32_MAX) == MP4_OK) {
          check_lookup += ((uint64_t{s.dts_high} << 32) | s.dts_low) + s.size;
        }
      }
      lookup_times.push_back(NowNs() - t0);
    }
  }
  std::printf("info_ns=%" PRIu64 " lookup_ns=%" PRIu64 " samples=%" PRIu64 " same=%d\n", Median(info_times),
              Median(lookup_times), samples, check_info == check_lookup ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: nq_compare open|first|read|pread|seq|seek|info FILE [REPS [SEEKS]]\n");
    return 2;
  }
  const char* mode = argv[1];
  const char* path = argv[2];
  int reps = argc > 3 ? std::atoi(argv[3]) : 3;
  if (reps < 1) reps = 1;
  if (std::strcmp(mode, "open") == 0) return DoOpen(path, false);
  if (std::strcmp(mode, "first") == 0) return DoOpen(path, true);
  if (std::strcmp(mode, "read") == 0) return DoRead(path, reps);
  if (std::strcmp(mode, "pread") == 0) return DoPread(path, reps);
  if (std::strcmp(mode, "seq") == 0) return DoSeq(path, reps);
  if (std::strcmp(mode, "info") == 0) return DoInfo(path, reps);
  if (std::strcmp(mode, "seek") == 0) {
    return DoSeek(path, reps, argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 1000u);
  }
  std::fprintf(stderr, "nq_compare: unknown mode %s\n", mode);
  return 2;
}
