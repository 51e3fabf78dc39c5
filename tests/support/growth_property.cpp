/*
 * Checks that a file opened early and refreshed as it grows gives the same answers as a fresh open
 * of the same bytes. The data never moves: a source shows a prefix of one buffer, and growth is
 * just a larger `visible`. CheckGrowth picks the cuts, opens at the first one whose track ids
 * match the whole file's, then widens, refreshes and compares. Both sides are turned into text and
 * compared line by line, so a mismatch names the track or sample line that differs. The caller's
 * buffer must stay alive throughout, since the sources only point into it.
 */
#include "support/growth_property.h"

#include <memory>
#include <sstream>

#include "support/memory_source.h"

namespace nqtest {

namespace {

// A source over a prefix of `full` that can be made longer.
struct GrowingSource {
  const uint8_t* full;
  size_t visible;
  uint64_t position = 0;
};

int64_t GrowRead(void* context, void* buffer, uint32_t size) {
  auto* g = static_cast<GrowingSource*>(context);
  // A position at or past the visible end leaves 0 bytes, so the read returns 0 and the unsigned
  // subtraction cannot wrap.
  uint64_t left = g->position < g->visible ? g->visible - g->position : 0;
  uint64_t n = size < left ? size : left;
  for (uint64_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = g->full[g->position + i];
  g->position += n;
  return static_cast<int64_t>(n);
}
// Accepts a position beyond the visible end; GrowRead then delivers nothing until the prefix grows
// past it.
int GrowSeek(void* context, uint64_t position) {
  static_cast<GrowingSource*>(context)->position = position;
  return 0;
}
// Gives the length at the time of the call, so a larger `visible` shows through a handle that is
// already open.
int64_t GrowSize(void* context) { return static_cast<int64_t>(static_cast<GrowingSource*>(context)->visible); }
void GrowClose(void*) {}
const Mp4ExternalSource kGrowOps = {GrowRead, GrowSeek, GrowSize, GrowClose};

struct Opened {
  std::unique_ptr<GrowingSource> source;
  FilePtr file;
  std::vector<uint32_t> ids;
  std::vector<TrackPtr> tracks;
  // The track handles first, the source last.
  void Close() {
    tracks.clear();
    ids.clear();
    file.reset();
    source.reset();
  }
};

// Expects `out` to be empty or closed, because the first step replaces the source an older file
// would still be using. On failure the new source stays in `out` until Close or destruction.
bool Open(const uint8_t* data, size_t visible, uint32_t flags, Opened* out) {
  out->source.reset(new GrowingSource{data, visible});
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  Mp4CoreFile* raw = nullptr;
  if (nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&kGrowOps),
                                               reinterpret_cast<uintptr_t>(out->source.get()), &options,
                                               &raw) != MP4_OK) {
    return false;
  }
  out->file.reset(raw);
  for (MediaTypeCode type = 0; type <= MEDIA_TYPE_TEXT; ++type) {
    uint32_t count = nqmp4corefile_count_tracks_of_type(raw, type);
    for (uint32_t k = 1; k <= count && k <= 16; ++k) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(raw, static_cast<int32_t>(k), type, &id) != MP4_OK) continue;
      out->ids.push_back(id);
      // A null handle is kept too, so that `tracks` and `ids` stay parallel; Answers reports it as
      // "not opened".
      out->tracks.emplace_back(nqmp4coretrack_open(raw, id));
    }
  }
  return true;
}

// Every answer compared, as text.
std::string Answers(Opened& o, const GrowthOptions& options) {
  std::ostringstream out;
  std::vector<uint8_t> buffer(options.max_bytes);
  for (size_t t = 0; t < o.tracks.size(); ++t) {
    Mp4CoreTrack* track = o.tracks[t].get();
    out << "track " << o.ids[t];
    if (track == nullptr) {
      out << " not opened\n";
      continue;
    }
    uint32_t count = nqmp4coretrack_get_sample_count(track);
    out << " samples " << count << "\n";
    for (uint32_t i = 0; i < count && i < options.max_samples; ++i) {
      Mp4SampleInfo info{};
      Mp4Status status = nqmp4coretrack_get_sample_info(track, i, &info);
      out << " " << i << ": " << status;
      if (status == MP4_OK) {
        out << " dts " << info.dts << " cts " << info.cts << " pts " << info.pts << " at " << info.position
            << " size " << info.size << " duration " << info.duration << " flags " << info.flags;
      }
      Mp4Status seek = nqmp4coretrack_seekto_sample(track, i);
      Mp4CoreSample piece{};
      piece.buffer = buffer.data();
      // When the seek fails its status stands in for the read's, and `piece` stays zeroed, so no
      // bytes are hashed.
      Mp4Status read = seek == MP4_OK ? nqmp4coretrack_get_next_sample(track, &piece, options.max_bytes) : seek;
      out << " read " << read;
      // The bytes of a first piece: a sample followed by one that cannot be
      // looked up is still delivered, with that status.
      if (read == MP4_OK || piece.size != 0) {
        uint64_t hash = 1469598103934665603ull;
        // Folding each byte in turn makes the hash depend on order as well as content, and keeps a
        // large sample to one short line.
        for (uint32_t j = 0; j < piece.size; ++j) hash = (hash ^ buffer[j]) * 1099511628211ull;
        out << " bytes " << piece.size << "/" << hash;
      }
      out << "\n";
    }
  }
  return out.str();
}

// Where the first top-level "moov" ends (0: none found whole). A refresh
// does not read the movie again, so the promise holds from there on: a
// tolerant open of a movie box cut short reads what it can of it.
size_t MovieBoxEnd(const uint8_t* data, size_t size) {
  uint64_t at = 0;
  // Testing `size >= 8` first keeps `size - 8` from wrapping on tiny inputs.
  while (size >= 8 && at <= size - 8) {
    uint64_t box = (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) | (uint64_t{data[at + 2]} << 8) |
                   data[at + 3];
    uint64_t header = 8;
    // A 32-bit size of 1 means the real size follows the type as 64 bits, making the header 16
    // bytes.
    if (box == 1) {
      if (at > size - 16) return 0;
      box = 0;
      for (int i = 0; i < 8; ++i) box = (box << 8) | data[at + 8 + i];
      header = 16;
    }
    if (box == 0) box = size - at;
    // Rejecting a box smaller than its header guarantees the walk advances. With size 100 and a
    // box at 40, a length of 60 just fits, while 61 counts as cut short and gives 0.
    if (box < header || box > size - at) return 0;
    if (data[at + 4] == 'm' && data[at + 5] == 'o' && data[at + 6] == 'o' && data[at + 7] == 'v')
      return static_cast<size_t>(at + box);
    at += box;
  }
  return 0;
}

// A side that runs out of lines first reads as "(nothing)", so a missing track or sample is
// reported as a difference too.
std::string FirstDifference(const std::string& grown, const std::string& fresh) {
  std::istringstream a(grown), b(fresh);
  std::string la, lb;
  while (true) {
    bool ga = static_cast<bool>(std::getline(a, la));
    bool gb = static_cast<bool>(std::getline(b, lb));
    if (!ga && !gb) return "";
    if (!ga) la = "(nothing)";
    if (!gb) lb = "(nothing)";
    if (la != lb) return "after growth: " + la + " | fresh open: " + lb;
  }
}

}  // namespace

std::string CheckGrowth(const uint8_t* data, size_t size, const std::vector<size_t>& cuts,
                        const GrowthOptions& options) {
  Opened grown;
  size_t step = 0;
  std::vector<size_t> points;
  const size_t movie_end = MovieBoxEnd(data, size);
  // Cuts keep the caller's order, so they must be ascending for the file to grow. When no whole
  // movie box is found `movie_end` is 0 and only cuts beyond `size` are dropped.
  for (size_t c : cuts)
    if (c <= size && c >= movie_end) points.push_back(c);
  points.push_back(size);
  Opened whole;
  if (!Open(data, size, options.open_flags, &whole)) return "";
  // `step` carries over into the next loop, which therefore begins with a refresh at the opening
  // length, before any growth.
  for (; step < points.size(); ++step) {
    grown.Close();
    if (Open(data, points[step], options.open_flags, &grown) && grown.ids == whole.ids) break;
  }
  if (step == points.size()) return "";
  const size_t opened_at = points[step];
  for (; step < points.size(); ++step) {
    // Only the length changes here; the file and track handles from the first open are kept, as
    // they are what is being tested.
    grown.source->visible = points[step];
    // Without fragments there is nothing to refresh (MP4_ERROR).
    (void)nqmp4corefile_refresh(grown.file.get());
    if (!options.compare_each_cut && step + 1 != points.size()) continue;
    Opened fresh;
    if (!Open(data, points[step], options.open_flags, &fresh)) {
      std::ostringstream why;
      why << "at " << points[step] << " of " << size << " bytes: a fresh open fails";
      return why.str();
    }
    if (grown.ids != fresh.ids) {
      std::ostringstream why;
      why << "at " << points[step] << " of " << size << " bytes: the tracks differ";
      return why.str();
    }
    std::string difference = FirstDifference(Answers(grown, options), Answers(fresh, options));
    if (!difference.empty()) {
      std::ostringstream why;
      why << "at " << points[step] << " of " << size << " bytes (opened at " << opened_at << "): " << difference;
      return why.str();
    }
  }
  return "";
}

std::string CheckGrowthInPieces(const uint8_t* data, size_t size) {
  std::vector<size_t> cuts;
  // The division rounds down: 1003 bytes give cuts at 200, 401, 601 and 802, and CheckGrowth adds
  // the full size as the fifth point.
  for (size_t k = 1; k < 5; ++k) cuts.push_back(size * k / 5);
  GrowthOptions options;
  options.compare_each_cut = false;
  options.max_samples = 256;
  options.max_bytes = 256;
  return CheckGrowth(data, size, cuts, options);
}

}  // namespace nqtest
