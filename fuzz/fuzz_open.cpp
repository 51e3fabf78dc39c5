// libFuzzer target: each input is a file (plus a trailer that chooses how
// the memory source behaves) opened from memory and put through everything
// a player does. Any crash, sanitizer report, leak, broken interface promise
// or allocation beyond the bound is a finding, and so is a break of either
// promise of support/lookup_promises.h: delivered bytes are the file's bytes
// at the position the track reported, and a sample's answers do not depend
// on the order of lookups, nor do the facts of fragment samples. So is a
// break of the growth promise of support/growth_property.h: the file fed in
// pieces, with a refresh after each, answers as a fresh open of the whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/growth_property.h"
#include "support/lookup_promises.h"
#include "support/memory_source.h"
#include "support/player_sequence.h"

namespace {

// No input of N bytes may make the library hold more than this at once.
uint64_t AllocationBound(size_t size) { return 64 * uint64_t{size} + (1u << 20); }

// The facts of fragment samples must not depend on the questions asked
// before them (the fragments walked so far): per track, a fresh file asked
// in order and another asked for the count first and then backwards answer
// alike. At most kSamples samples per track.
void CheckFragmentFactsOrder(const uint8_t* data, size_t size, std::vector<std::string>* findings) {
  constexpr uint32_t kSamples = 256;
  constexpr uint32_t kTracks = 4;
  std::vector<uint8_t> bytes(data, data + size);
  nqtest::MemorySource first(bytes), second(bytes);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  auto open = [&](nqtest::MemorySource& source) {
    Mp4CoreFile* file = nullptr;
    if (nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                 reinterpret_cast<uintptr_t>(&source), &options, &file) != MP4_OK) {
      return nqtest::FilePtr();
    }
    return nqtest::FilePtr(file);
  };
  nqtest::FilePtr a = open(first), b = open(second);
  if (a == nullptr || b == nullptr) return;
  for (uint32_t id = 1; id <= kTracks; ++id) {
    nqtest::TrackPtr in_order(nqmp4coretrack_open(a.get(), id));
    nqtest::TrackPtr counted(nqmp4coretrack_open(b.get(), id));
    if (in_order == nullptr || counted == nullptr) continue;
    std::vector<Mp4SampleInfo> forward;
    std::vector<Mp4Status> forward_status;
    for (uint32_t i = 0; i < kSamples; ++i) {
      Mp4SampleInfo info{};
      Mp4Status status = nqmp4coretrack_get_sample_info(in_order.get(), i, &info);
      if (status == MP4_ERROR && i >= nqmp4coretrack_get_sample_count(in_order.get())) break;
      forward.push_back(info);
      forward_status.push_back(status);
    }
    (void)nqmp4coretrack_get_sample_count(counted.get());
    for (uint32_t i = static_cast<uint32_t>(forward.size()); i-- > 0;) {
      Mp4SampleInfo info{};
      Mp4Status status = nqmp4coretrack_get_sample_info(counted.get(), i, &info);
      bool same = status == forward_status[i] &&
                  (status != MP4_OK || std::memcmp(&info, &forward[i], sizeof info) == 0);
      if (!same) {
        findings->push_back("track " + std::to_string(id) + " sample " + std::to_string(i) +
                            ": get_sample_info differs between a pass in order and one after the count");
        return;
      }
    }
  }
}

}  // namespace

// The input pushed into a stream in pieces whose sizes its own bytes choose,
// every sample taken as it becomes available; everything it held is given
// back on close.
void FeedStream(const uint8_t* data, size_t size) {
  uint64_t live = nq::GetAllocationStats().live_bytes;
  Mp4Stream* stream = nullptr;
  if (nqmp4_stream_open(nullptr, &stream) != MP4_OK) return;
  (void)nqmp4_stream_set_limit(stream, 1u << 20);
  std::vector<uint8_t> buffer;
  auto take = [&] {
    for (int guard = 0; guard < 100000; ++guard) {
      Mp4StreamSample s{};
      s.size = sizeof s;
      if (nqmp4_stream_next_sample(stream, &s, nullptr, 0) != MP4_OK) return;
      buffer.resize(s.sample_size + 1);
      if (nqmp4_stream_next_sample(stream, &s, buffer.data(), s.sample_size) != MP4_OK) return;
    }
  };
  size_t at = 0;
  for (size_t k = 0; at < size; ++k) {
    size_t n = 1 + (data[k % size] * 37u) % 4096;
    if (n > size - at) n = size - at;
    if (nqmp4_stream_append(stream, data + at, n) != MP4_OK && data[at] % 3 == 0) (void)nqmp4_stream_reset(stream);
    at += n;
    take();
  }
  (void)nqmp4_stream_end(stream);
  take();
  nqmp4_stream_close(stream);
  if (nq::GetAllocationStats().live_bytes != live) {
    std::fprintf(stderr, "the stream left %lld bytes of NQMalloc memory live\n",
                 static_cast<long long>(nq::GetAllocationStats().live_bytes - live));
    std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t file_size = 0;
  nqtest::SourceBehaviour behaviour = nqtest::DecodeTrailer(data, size, &file_size);
  std::vector<std::string> findings;
  nqtest::PlayerOptions options;
  options.on_every_piece = [&](const nqtest::PieceView& p) {
    nqtest::CheckDeliveredBytes(data, file_size, p, &findings);
  };
  // The strict open, and a player's (fragments, tolerance, empty tracks).
  for (uint32_t open_flags : {0u, MP4_OPEN_PLAYER}) {
    behaviour.open_flags = open_flags;
    nqtest::InputResult r = nqtest::RunInput(data, file_size, behaviour, options);
    for (const std::string& p : r.report.problems) std::fprintf(stderr, "interface promise broken: %s\n", p.c_str());
    if (!r.report.problems.empty()) std::abort();
    if (r.leaked_bytes != 0) {
      std::fprintf(stderr, "%llu bytes of NQMalloc memory still live after closing\n",
                   static_cast<unsigned long long>(r.leaked_bytes));
      std::abort();
    }
    if (r.peak_bytes > AllocationBound(size)) {
      std::fprintf(stderr, "allocation peak %llu bytes for an input of %zu bytes (bound %llu)\n",
                   static_cast<unsigned long long>(r.peak_bytes), size,
                   static_cast<unsigned long long>(AllocationBound(size)));
      std::abort();
    }
  }
  behaviour.open_flags = 0;
  FeedStream(data, file_size);
  // The order check reads through a plain source of its own: for an input
  // whose trailer asks for a difficult source it would repeat the check of
  // the same file with the plain trailer.
  if (nqtest::IsPlainSource(behaviour)) {
    nqtest::CheckLookupOrder(data, file_size, &findings);
    std::string growth = nqtest::CheckGrowthInPieces(data, file_size);
    if (!growth.empty()) findings.push_back("growth: " + growth);
    CheckFragmentFactsOrder(data, file_size, &findings);
  }
  for (const std::string& f : findings) std::fprintf(stderr, "position and bytes or lookup order: %s\n", f.c_str());
  if (!findings.empty()) std::abort();
  return 0;
}
