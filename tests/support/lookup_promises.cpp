#include "support/lookup_promises.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/handles.h"
#include "track/track_reader.h"
#include "support/memory_source.h"

namespace nqtest {

namespace {

// Samples per track whose answers are compared, and tracks compared: enough
// for every table's runs and caches to turn over, little enough to keep an
// execution in the millisecond range.
constexpr uint32_t kComparedSamples = 256;
constexpr uint32_t kComparedTracks = 4;

// Findings beyond the first few add nothing.
struct Findings {
  std::vector<std::string>* list;
  void Add(std::string what) {
    if (list->size() < 8) list->push_back(std::move(what));
  }
};

std::string U64(uint64_t v) { return std::to_string(static_cast<unsigned long long>(v)); }

// Everything the interface tells about the sample a handle stands at after
// seekto_sample.
struct Answer {
  Mp4Status status = MP4_ERROR;
  uint32_t size = 0;
  uint64_t position = 0;
  uint64_t dts = 0;
  uint64_t cts = 0;
  uint32_t random_access_index = 0;

  bool operator==(const Answer& o) const {
    if (status != o.status) return false;
    if (status != MP4_OK) return true;
    return size == o.size && position == o.position && dts == o.dts && cts == o.cts &&
           random_access_index == o.random_access_index;
  }
  std::string Describe() const {
    if (status != MP4_OK) return "status " + std::string(nqmp4_status_string(status));
    return "size " + U64(size) + ", position " + U64(position) + ", dts " + U64(dts) + ", cts " + U64(cts) +
           ", random access point " + U64(random_access_index);
  }
};

Answer Probe(Mp4CoreTrack* t, uint32_t index) {
  Answer a;
  a.status = nqmp4coretrack_seekto_sample(t, index);
  if (a.status != MP4_OK) return a;
  a.size = nqmp4coretrack_get_next_sample_size(t);
  (void)nqmp4coretrack_get_next_sample_position_in_file(t, &a.position);
  // The point the seek chose is not told through the interface; the
  // handle keeps it for the random access functions.
  a.random_access_index = t->reader->RandomAccessOrdinal();
  // A piece of no bytes and no buffer tells the times and reads nothing.
  Mp4CoreSample piece;
  std::memset(&piece, 0, sizeof piece);
  if (nqmp4coretrack_get_next_sample(t, &piece, 0) == MP4_OK) {
    a.dts = (uint64_t{piece.dts_high} << 32) | piece.dts_low;
    a.cts = (uint64_t{piece.cts_high} << 32) | piece.cts_low;
  }
  return a;
}

// Steps over random access points without reading bytes, so that the
// tables' caches stand somewhere unrelated to the next lookup.
void Stir(Mp4CoreTrack* t, int steps, bool forward) {
  for (int i = 0; i < steps; ++i) {
    Mp4CoreSample piece;
    std::memset(&piece, 0, sizeof piece);
    Mp4Status s = forward ? nqmp4coretrack_get_next_random_access_point(t, &piece, UINT32_MAX)
                          : nqmp4coretrack_get_prev_random_access_point(t, &piece, UINT32_MAX);
    if (s != MP4_OK) break;
  }
}

void CompareOrders(Mp4CoreTrack* t, uint32_t id, uint64_t mix, Findings* findings) {
  uint32_t count = std::min(nqmp4coretrack_get_sample_count(t), kComparedSamples);
  if (count == 0) return;
  // Seeks to 0, 1, 2, ...: each table is asked for the entry after the one
  // it gave last, the sequential path of its cache.
  std::vector<Answer> in_order(count);
  for (uint32_t i = 0; i < count; ++i) in_order[i] = Probe(t, i);

  auto compare = [&](uint32_t i, const char* how) {
    Answer again = Probe(t, i);
    if (again == in_order[i]) return true;
    findings->Add("track " + U64(id) + " sample " + U64(i) + ": in order " + in_order[i].Describe() + "; " + how +
                  " " + again.Describe());
    return false;
  };

  // Jumps, each after the caches were moved elsewhere: the ends, the middle,
  // and a few indices drawn from the input.
  std::vector<uint32_t> jumps = {count - 1, 0, count / 2, 1 % count, count / 3, count - 1 - (count - 1) / 4,
                                 2 * count / 3};
  uint64_t x = mix | 1;
  for (int k = 0; k < 6; ++k) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    jumps.push_back(static_cast<uint32_t>((x >> 33) % count));
  }
  (void)nqmp4coretrack_seekto_sample(t, 0);
  Stir(t, 8, true);
  for (size_t k = 0; k < jumps.size(); ++k) {
    if (!compare(jumps[k], "by a jump")) return;
    Stir(t, 2, k % 2 == 0);
  }
  // Backwards over the last samples compared.
  for (uint32_t i = count; i > 0 && count - i < 64; --i) {
    if (!compare(i - 1, "backwards")) return;
  }
}

}  // namespace

void CheckDeliveredBytes(const uint8_t* file, size_t file_size, const PieceView& p, std::vector<std::string>* problems) {
  Findings findings{problems};
  if (p.status != MP4_OK || p.bytes == nullptr || p.sample->size == 0) return;
  uint32_t n = p.sample->size;
  bool inside = p.position <= file_size && n <= file_size - p.position;
  if (inside && std::memcmp(p.bytes, file + p.position, n) == 0) return;
  findings.Add("track " + U64(p.track_id) + " delivered " + U64(n) + " bytes with MP4_OK that " +
               (inside ? "differ from the file's bytes at " : "lie beyond the file at ") + U64(p.position));
}

void CheckLookupOrder(const uint8_t* file, size_t file_size, std::vector<std::string>* problems) {
  Findings findings{problems};
  MemorySource source(std::vector<uint8_t>(file, file + file_size));
  Mp4CoreFile* handle = nullptr;
  if (source.Open(&handle) != MP4_OK) return;
  uint64_t mix = 1469598103934665603ull;
  for (size_t i = 0; i < file_size; i += 97) mix = (mix ^ file[i]) * 1099511628211ull;
  std::vector<uint32_t> ids = {nqmp4corefile_get_video_trackid(handle), nqmp4corefile_get_audio_trackid(handle)};
  for (uint32_t id = 0; id <= 8; ++id) ids.push_back(id);
  std::vector<uint32_t> compared;
  for (uint32_t id : ids) {
    if (compared.size() == kComparedTracks || std::count(compared.begin(), compared.end(), id) != 0) continue;
    Mp4CoreTrack* t = nqmp4coretrack_open(handle, id);
    if (t == nullptr) continue;
    compared.push_back(id);
    CompareOrders(t, id, mix + id, &findings);
    nqmp4coretrack_close(t);
  }
  nqmp4corefile_close(handle);
}

bool IsPlainSource(const SourceBehaviour& b) {
  return b.max_piece == 0 && !b.hide_size && b.fail_reads_after == UINT64_MAX && b.fail_seeks_after == UINT64_MAX &&
         b.fail_allocations_after == 0;
}

}  // namespace nqtest
