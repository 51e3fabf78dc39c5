// The libavformat side of the comparison (benchmark only: the library never
// links libavformat).
//   av_compare open FILE          avformat_open_input, no avformat_find_stream_info
//   av_compare first FILE         the same, then the first av_read_frame
//   av_compare read FILE REPS     av_read_frame until the end
//   av_compare seek FILE REPS N   N x (av_seek_frame backward on the video stream + av_read_frame)
// Output as nq_compare's.
#include <cinttypes>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench_common.h"

namespace {

using nqbench::Median;
using nqbench::NowNs;

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "av_compare: %s failed on %s\n", what, path);
  return 1;
}

// Passing a null context makes avformat_open_input allocate one, and on failure it leaves nothing
// to free. A non-null result belongs to the caller, who ends it with avformat_close_input.
AVFormatContext* Open(const char* path) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path, nullptr, nullptr) < 0) return nullptr;
  return ctx;
}

// The packet is allocated before the base RSS and the clock are read, so its cost stays out of
// both. VmHWM is the peak of the whole process, so it is read while the context is still open and
// means most beside base_kb.
int DoOpen(const char* path, bool first_sample) {
  AVPacket* pkt = av_packet_alloc();
  uint64_t base = nqbench::StatusKb("VmRSS");
  uint64_t t0 = NowNs();
  AVFormatContext* ctx = Open(path);
  // The short circuit keeps av_read_frame from running on a null context when the open failed.
  bool ok = ctx != nullptr && (!first_sample || av_read_frame(ctx, pkt) >= 0);
  uint64_t t1 = NowNs();
  uint64_t hwm = nqbench::StatusKb("VmHWM");
  av_packet_free(&pkt);
  if (!ok) return Fail("open", path);
  std::printf("open_ns=%" PRIu64 " hwm_kb=%" PRIu64 " base_kb=%" PRIu64 " tracks=%u\n", t1 - t0, hwm, base,
              ctx->nb_streams);
  avformat_close_input(&ctx);
  return 0;
}

int DoRead(const char* path, int reps) {
  std::vector<uint64_t> times;
  uint64_t samples = 0, bytes = 0, sum = 0;
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < reps; ++i) {
    AVFormatContext* ctx = Open(path);
    if (ctx == nullptr) return Fail("open", path);
    // Totals restart with each repetition, so the printed counts describe one pass, the last,
    // while `times` keeps every pass for the median.
    samples = bytes = sum = 0;
    // The clock starts after the open, so read_ns covers demuxing only.
    uint64_t t0 = NowNs();
    while (av_read_frame(ctx, pkt) >= 0) {
      ++samples;
      bytes += static_cast<uint64_t>(pkt->size);
      // Touches both ends of the payload and gives a checksum to compare between programs. A
      // one-byte packet counts its byte twice: 5 adds 10. Empty packets are skipped, since size -
      // 1 would index before the data.
      if (pkt->size > 0) sum += pkt->data[0] + pkt->data[pkt->size - 1];
      // Drops the packet's data reference before the next read reuses the packet; without it each
      // frame's buffer would leak.
      av_packet_unref(pkt);
    }
    times.push_back(NowNs() - t0);
    avformat_close_input(&ctx);
  }
  av_packet_free(&pkt);
  std::printf("read_ns=%" PRIu64 " samples=%" PRIu64 " bytes=%" PRIu64 " sum=%" PRIu64 "\n", Median(times),
              samples, bytes, sum);
  return 0;
}

int DoSeek(const char* path, int reps, uint32_t count) {
  std::vector<uint64_t> times, firsts;
  AVPacket* pkt = av_packet_alloc();
  for (int rep = 0; rep < reps; ++rep) {
    AVFormatContext* ctx = Open(path);
    if (ctx == nullptr) return Fail("open", path);
    int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) video = 0;
    AVStream* st = ctx->streams[video];
    // The stream's duration is in its own time base, the unit av_seek_frame expects when given a
    // stream index, so targets need no rescaling.
    std::vector<uint64_t> targets = nqbench::SeekTargets(static_cast<uint64_t>(st->duration), count);
    uint64_t t0 = NowNs();
    uint64_t first = 0;
    for (uint32_t k = 0; k < count; ++k) {
      if (av_seek_frame(ctx, video, static_cast<int64_t>(targets[k]), AVSEEK_FLAG_BACKWARD) < 0) {
        return Fail("seek", path);
      }
      if (av_read_frame(ctx, pkt) < 0) return Fail("read after seek", path);
      av_packet_unref(pkt);
      // Covers the first seek and the read after it, including any index work libavformat put off
      // until then.
      if (k == 0) first = NowNs() - t0;
    }
    times.push_back(NowNs() - t0);
    firsts.push_back(first);
    avformat_close_input(&ctx);
  }
  av_packet_free(&pkt);
  std::printf("seek_ns=%" PRIu64 " first_seek_ns=%" PRIu64 " seeks=%u\n", Median(times), Median(firsts), count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: av_compare open|first|read|seek FILE [REPS [SEEKS]]\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  const char* mode = argv[1];
  const char* path = argv[2];
  int reps = argc > 3 ? std::atoi(argv[3]) : 3;
  // atoi yields 0 for text that is no number, so this also guarantees one timed pass.
  if (reps < 1) reps = 1;
  if (std::strcmp(mode, "open") == 0) return DoOpen(path, false);
  if (std::strcmp(mode, "first") == 0) return DoOpen(path, true);
  if (std::strcmp(mode, "read") == 0) return DoRead(path, reps);
  if (std::strcmp(mode, "seek") == 0) {
    return DoSeek(path, reps, argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 1000u);
  }
  std::fprintf(stderr, "av_compare: unknown mode %s\n", mode);
  return 2;
}
