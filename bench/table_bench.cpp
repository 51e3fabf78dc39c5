// Writes synthetic files of 10k to 10M samples and measures, per file, in a
// fresh process each: the open time, the peak resident memory and library
// heap, the cost per sample of a sequential GetSample pass and of reading
// every sample's bytes, and 1000 random seeks by composition time.
//
//   table_bench [--max N] [directory]
//
// Table shapes: stsc with a new run every few chunks (1 to 8 samples per
// chunk), sizes that vary per sample, a sync sample every 30th, a "ctts",
// and "stts" once as a single run and once as one run per sample.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "sample/sample_table_box.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Keeps the stack of open boxes itself: Close takes no position and ends the box opened last, so
// each Open or OpenFull needs exactly one Close, innermost first.
class Writer {
 public:
  void U8(uint8_t v) { data_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Tag(const char* t) { data_.insert(data_.end(), t, t + 4); }
  void Zeros(size_t n) { data_.insert(data_.end(), n, 0); }
  // Opens a box; Close writes its size.
  void Open(const char* type) {
    open_.push_back(data_.size());
    U32(0);
    Tag(type);
  }
  void OpenFull(const char* type) {
    Open(type);
    U32(0);
  }
  void Close() {
    size_t at = open_.back();
    open_.pop_back();
    Patch32(at, static_cast<uint32_t>(data_.size() - at));
  }
  // Overwrites four bytes written earlier and never grows the buffer. Close uses it for box sizes,
  // WriteFile for chunk offsets that are known only later.
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  size_t Here() const { return data_.size(); }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  std::vector<size_t> open_;
};

// The product wraps at 32 bits and its top six bits are added to 8: sample 1 has 39 there and so
// 47 bytes. The layout pass and the "stsz" loop both call this and need the same answer.
uint32_t SizeOf(uint32_t i) { return 8 + (i * 2654435761u >> 26); }  // 8 .. 71 bytes
// Runs 0 to 7 get 1, 6, 3, 8, 5, 2, 7, 4 samples per chunk, then the cycle repeats. Neighbouring
// runs always differ, so none could be merged.
uint32_t PerChunkOfRun(uint32_t run) { return 1 + (run * 5) % 8; }
constexpr uint32_t kChunksPerRun = 3;
constexpr uint32_t kDelta = 1000;

// Writes the file; returns its size.
uint64_t WriteFile(const std::string& path, uint32_t n, bool run_per_sample) {
  // Chunk layout first: runs of kChunksPerRun chunks.
  std::vector<uint32_t> chunk_first_sample;
  std::vector<uint64_t> chunk_start;  // relative to the mdat payload
  uint64_t payload = 0;
  uint32_t runs = 0;
  // Each level tests s < n, so the last run may have fewer chunks and the last chunk fewer
  // samples. Run 0 starts its chunks at samples 0, 1, 2; run 1, with 6 samples per chunk, at 3, 9,
  // 15.
  for (uint32_t s = 0; s < n; ++runs) {
    uint32_t per = PerChunkOfRun(runs);
    for (uint32_t c = 0; c < kChunksPerRun && s < n; ++c) {
      chunk_first_sample.push_back(s);
      chunk_start.push_back(payload);
      for (uint32_t k = 0; k < per && s < n; ++k, ++s) payload += SizeOf(s);
    }
  }
  uint32_t chunks = static_cast<uint32_t>(chunk_start.size());

  Writer w;
  w.Open("ftyp");
  w.Tag("isom");
  w.U32(0x200);
  w.Tag("isom");
  w.Tag("mp41");
  w.Close();
  w.Open("moov");
  w.OpenFull("mvhd");
  w.U32(0);
  w.U32(0);
  w.U32(1000);
  w.U32(0);
  w.U32(0x00010000);
  w.U16(0x0100);
  w.Zeros(10);
  for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) w.U32(m);
  w.Zeros(24);
  w.U32(2);
  w.Close();
  w.Open("trak");
  // Laid out by hand because OpenFull sets the flags to zero. The box is not on the open stack, so
  // its size is a literal: 12 bytes here, 20 for five fields, 16 zeros, 36 for the matrix and 8
  // for the dimensions make 92. Adding a field means changing it.
  w.Data().insert(w.Data().end(), {0, 0, 0, 92, 't', 'k', 'h', 'd', 0, 0, 0, 7});
  w.U32(0);
  w.U32(0);
  w.U32(1);
  w.U32(0);
  w.U32(0);
  w.Zeros(16);
  for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) w.U32(m);
  w.U32(640u << 16);
  w.U32(480u << 16);
  w.Open("mdia");
  w.OpenFull("mdhd");
  w.U32(0);
  w.U32(0);
  w.U32(30000);
  w.U32(static_cast<uint32_t>(uint64_t{n} * kDelta));
  w.U16(0x55C4);
  w.U16(0);
  w.Close();
  w.OpenFull("hdlr");
  w.U32(0);
  w.Tag("vide");
  w.Zeros(12);
  w.U8(0);
  w.Close();
  w.Open("minf");
  w.OpenFull("vmhd");
  w.Zeros(8);
  w.Close();
  w.Open("stbl");
  w.OpenFull("stsd");
  w.U32(1);
  w.Open("mp4v");
  w.Zeros(6);
  w.U16(1);
  w.Zeros(16);
  w.U16(640);
  w.U16(480);
  w.U32(0x00480000);
  w.U32(0x00480000);
  w.U32(0);
  w.U16(1);
  w.Zeros(32);
  w.U16(24);
  w.U16(0xFFFF);
  w.OpenFull("esds");
  for (uint8_t b : {0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00}) w.U8(b);
  w.Close();
  w.Close();
  w.Close();
  w.OpenFull("stts");
  // Both forms describe the same timing and differ only in the number of entries: 10000 samples
  // take 80000 bytes of runs here against 8 below.
  if (run_per_sample) {
    w.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
      w.U32(1);
      w.U32(kDelta);
    }
  } else {
    w.U32(1);
    w.U32(n);
    w.U32(kDelta);
  }
  w.Close();
  w.OpenFull("ctts");  // I P B B pattern as runs of one
  w.U32(n);
  for (uint32_t i = 0; i < n; ++i) {
    w.U32(1);
    // Samples decoded at 0, 1000, 2000, 3000 are shown at 2000, 5000, 3000, 4000, and the next
    // group starts at 6000, so no two share a composition time.
    w.U32((i % 4 == 0 ? 2 : i % 4 == 1 ? 4 : 1) * kDelta);
  }
  w.Close();
  w.OpenFull("stsc");
  w.U32(runs);
  for (uint32_t r = 0; r < runs; ++r) {
    // First chunk of the run, counted from 1. Runs before the last have exactly kChunksPerRun
    // chunks, so it can be computed: run 2 starts at chunk 7.
    w.U32(1 + r * kChunksPerRun);
    w.U32(PerChunkOfRun(r));
    w.U32(1);
  }
  w.Close();
  w.OpenFull("stsz");
  w.U32(0);
  w.U32(n);
  for (uint32_t i = 0; i < n; ++i) w.U32(SizeOf(i));
  w.Close();
  w.OpenFull("stco");
  w.U32(chunks);
  // The offsets need the size of the finished movie box, so zeros hold their place until base is
  // known.
  size_t offsets_at = w.Here();
  for (uint32_t c = 0; c < chunks; ++c) w.U32(0);
  w.Close();
  w.OpenFull("stss");
  w.U32((n + 29) / 30);
  for (uint32_t i = 0; i < n; i += 30) w.U32(i + 1);
  w.Close();
  w.Close();  // stbl
  w.Close();  // minf
  w.Close();  // mdia
  w.Close();  // trak
  w.Close();  // moov
  uint64_t base = w.Here() + 8;
  // 32-bit offsets suffice for the counts main uses: 10 million samples of at most 71 bytes are
  // 710 MB of payload, plus a few hundred MB of tables.
  for (uint32_t c = 0; c < chunks; ++c) w.Patch32(offsets_at + 4 * size_t{c}, static_cast<uint32_t>(base + chunk_start[c]));
  w.U32(static_cast<uint32_t>(8 + payload));
  w.Tag("mdat");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(w.Data().data(), 1, w.Data().size(), f);
  // The sample bytes are a hole: their content does not matter here.
  if (ftruncate(fileno(f), static_cast<off_t>(base + payload)) != 0) payload = 0;
  std::fclose(f);
  return base + payload;
}

struct Result {
  double cold_open_ms;
  double open_ms;
  double getsample_ns;
  double read_ns;
  double seek_us;
  long peak_rss_kb;
  uint64_t heap_peak;
  uint64_t checksum;
};

// The high-water mark of this process image (ru_maxrss would carry over the
// forking parent's peak across exec).
long PeakRssKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

// Runs in the child process. The return value becomes its exit code and tells which step failed: 1
// opening the file, 2 opening the track or checking its sample count, 3 GetSample, 4 reading, 5
// seeking. On success it prints the rest of the row that main began.
int Measure(const char* path, uint32_t n) {
  Result r{};
  nq::ResetAllocationPeak();
  // The first open of the process pays for cold caches; the second is the
  // cost of the open itself.
  Mp4CoreFile* file = nullptr;
  Mp4CoreTrack* track = nullptr;
  // The first pass's handles are closed before the clock starts, the track ahead of its file, so
  // closing is not timed. The second pass's handles stay open for the measurements below.
  for (int pass = 0; pass < 2; ++pass) {
    if (track != nullptr) nqmp4coretrack_close(track);
    if (file != nullptr) nqmp4corefile_close(file);
    auto t0 = Clock::now();
    if (nqmp4corefile_open(path, 0, &file) != MP4_OK) return 1;
    track = nqmp4coretrack_open(file, 1);
    auto t1 = Clock::now();
    if (track == nullptr || nqmp4coretrack_get_sample_count(track) != n) return 2;
    (pass == 0 ? r.cold_open_ms : r.open_ms) = Seconds(t0, t1) * 1e3;
  }

  tagBoxSample s{};
  auto t2 = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Status st = track->sampleTable->GetSample(i, &s);
    if (st != MP4_OK) {
      std::fprintf(stderr, "GetSample(%u): %u\n", i, st);
      return 3;
    }
    r.checksum += s.chunkOffset + s.offsetInChunk + s.compositionTime;
  }
  auto t3 = Clock::now();
  r.getsample_ns = Seconds(t2, t3) * 1e9 / n;

  std::vector<uint8_t> buffer(4096);
  Mp4CoreSample piece{};
  piece.buffer = buffer.data();
  auto t4 = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Status status = nqmp4coretrack_get_next_sample(track, &piece, static_cast<uint32_t>(buffer.size()));
    if (status != MP4_OK || piece.flags != 11) return 4;
    r.checksum += piece.size;
  }
  auto t5 = Clock::now();
  r.read_ns = Seconds(t4, t5) * 1e9 / n;

  // A fixed seed gives the same seek targets in every run for a given n.
  std::mt19937_64 rng(7);
  auto t6 = Clock::now();
  for (int k = 0; k < 1000; ++k) {
    uint64_t actual = 0;
    // Targets lie below the sum of the durations, 0 to 9999999 for 10000 samples. The product is
    // taken in 64 bits because 10 million samples span 10 billion units.
    uint64_t time = rng() % (uint64_t{n} * kDelta);
    if (nqmp4coretrack_seekto_CTS(track, time, &actual) != MP4_OK) return 5;
    r.checksum += actual;
  }
  auto t7 = Clock::now();
  r.seek_us = Seconds(t6, t7) * 1e6 / 1000;
  r.heap_peak = nq::GetAllocationStats().peak_bytes;
  nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
  r.peak_rss_kb = PeakRssKb();
  std::printf("%9.3f %9.3f %9.1f %9.1f %9.1f %9ld %10" PRIu64 " %" PRIx64 "\n", r.cold_open_ms, r.open_ms, r.getsample_ns, r.read_ns,
              r.seek_us, r.peak_rss_kb, r.heap_peak, r.checksum & 0xFFFF);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--measure") == 0)
    return Measure(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  uint32_t max = 10000000;
  std::string dir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
      max = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      dir = argv[i];
    }
  }
  std::printf("%-10s %-8s %10s %9s %9s %9s %9s %9s %9s %10s %s\n", "samples", "stts", "file MB", "cold ms",
              "open ms", "get ns/s", "read ns/s", "seek us", "rss KB", "heap B", "check");
  for (uint32_t n : {10000u, 100000u, 1000000u, 10000000u}) {
    // The counts ascend, so the first one above the limit ends the loop.
    if (n > max) break;
    for (bool per_sample : {false, true}) {
      std::string path = dir + "/nq_table_bench_" + std::to_string(n) + (per_sample ? "_runs" : "_one") + ".mp4";
      uint64_t size = WriteFile(path, n, per_sample);
      if (size == 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("%-10u %-8s %10.1f ", n, per_sample ? "per-samp" : "one-run", size / 1e6);
      // The child writes the rest of this row to the same stdout. Without the flush the start of
      // the row could stay in this process's buffer and come out after the child's numbers.
      std::fflush(stdout);
      pid_t child = fork();
      if (child == 0) {
        std::string count = std::to_string(n);
        // Starting the program anew, rather than calling Measure in the fork, gives each file a
        // process without the writer's buffers, so the peaks belong to the measurement.
        execl("/proc/self/exe", argv[0], "--measure", path.c_str(), count.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without flushing the stdio buffers copied from
        // the parent.
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
      // Prints the raw wait status, not the exit code: on Linux a child that returned 3 shows as
      // 768. The benchmark then goes on with the next file.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("failed (%d)\n", status);
      if (std::getenv("NQ_BENCH_KEEP") == nullptr) std::remove(path.c_str());
    }
  }
  return 0;
}
