/*
 * Drives an open file through the public interface the way a player would, and records each broken
 * promise as text in the report instead of stopping. Sequence makes the calls: file queries,
 * chapters and tags first, then several reading passes over each track that opens. Its reads go
 * through Piece, which checks the result and charges a byte budget shared by all tracks. RunInput
 * wraps this with a memory source that can be made to fail and with allocation accounting, and
 * RunFuzzInput takes the source's behaviour from the last bytes of the input.
 */
#include "support/player_sequence.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "platform/nq_memory.h"

namespace nqtest {

namespace {

constexpr uint32_t kMediaTypes = 15;
// Bounds both the identifiers tried and the ordinals asked per media type, so a file that claims a
// huge number of tracks cannot stretch the run.
constexpr uint32_t kMaxTracks = 24;
constexpr uint8_t kPoison = 0xA5;


// Serves one run. It borrows the file, options and report, which must stay alive until Run
// returns, and its budget state carries over from one track to the next.
class Sequence {
 public:
  Sequence(Mp4CoreFile* file, const PlayerOptions& options, PlayerReport* report)
      : file_(file), options_(options), report_(report) {}

  void Run() {
    FileQueries();
    Chapters();
    Metadata();
    std::vector<uint32_t> ids = TrackIds();
    std::vector<std::pair<uint32_t, Mp4CoreTrack*>> tracks;
    for (uint32_t id : ids) {
      // Many of the identifiers are guesses, so a null handle is expected here and is not a
      // problem.
      Mp4CoreTrack* t = nqmp4coretrack_open(file_, id);
      if (t != nullptr) tracks.emplace_back(id, t);
    }
    report_->tracks_opened = static_cast<uint32_t>(tracks.size());
    // A second handle on the first track, used in turn with the first, checks
    // that handles sharing the tables' caches stay apart.
    Mp4CoreTrack* twin = tracks.empty() ? nullptr : nqmp4coretrack_open(file_, tracks[0].first);
    // Only the first track is read at first_capacity, one byte by default, which splits its
    // samples into the smallest pieces; the others use large_capacity. The twin joins only the
    // first track's sequential pass.
    for (size_t i = 0; i < tracks.size(); ++i) {
      Mp4CoreTrack* t = tracks[i].second;
      Properties(t);
      uint32_t capacity = i == 0 ? std::max(1u, options_.first_capacity) : options_.large_capacity;
      ReadAll(tracks[i].first, t, capacity, twin != nullptr && i == 0 ? twin : nullptr);
      NullBuffer(t);
      Seeks(t);
      RandomAccess(t, capacity);
      nqmp4coretrack_print(t);
    }
    nqmp4coretrack_close(twin);
    for (auto& entry : tracks) nqmp4coretrack_close(entry.second);
    nqmp4corefile_print(file_);
  }

 private:
  void Problem(const std::string& what) {
    // The cap keeps a fault that repeats on every piece from filling memory with messages.
    if (report_->problems.size() < 32) report_->problems.push_back(what);
  }

  void FileQueries() {
    // The preset value shows whether a call that returned no data still wrote the size.
    uint32_t iod_size = 0xFFFFFFFFu;
    const uint8_t* iod = nqmp4corefile_get_iod(file_, &iod_size);
    if (iod != nullptr) {
      // Touch every byte the library claims to own.
      volatile uint8_t sum = 0;
      // The volatile sum keeps the compiler from dropping the reads, so a sanitizer sees a pointer
      // or size that reaches too far. The loop stops at 16 MiB.
      for (uint32_t i = 0; i < iod_size && i < (1u << 24); ++i) sum = static_cast<uint8_t>(sum + iod[i]);
      (void)sum;
    } else if (iod_size != 0xFFFFFFFFu) {
      Problem("get_iod returned none but wrote the size");
    }
    nqmp4corefile_get_video_trackid(file_);
    nqmp4corefile_get_audio_trackid(file_);
    for (uint32_t type = 0; type <= kMediaTypes; ++type) nqmp4corefile_count_tracks_of_type(file_, type);
    nqmp4corefile_count_tracks_of_type(file_, 0xFFFFFFFFu);
    nqmp4corefile_get_video_width(file_);
    nqmp4corefile_get_video_height(file_);
    nqmp4corefile_is_nero_file(file_);
  }

  void Chapters() {
    // Title buffers hold capacity + 1 bytes; exact heap sizes let the
    // sanitizer see any write beyond them.
    const uint32_t capacities[] = {0, 3, 255};
    // Capacity 0 leaves room for the terminator alone, 3 cuts most titles short, and 255 is the
    // roomy case.
    for (uint32_t capacity : capacities) {
      std::unique_ptr<char[]> title(new char[capacity + 1]);
      for (int32_t index = -1; index < 20; ++index) {
        uint64_t time = 0;
        Mp4Status s = nqmp4corefile_get_chapter_by_index(file_, index, &time, title.get(), capacity);
        // The terminator may be anywhere in the capacity + 1 bytes. The buffer is not cleared
        // between calls, so it is checked only after a success.
        if (s == MP4_OK && std::memchr(title.get(), 0, capacity + 1) == nullptr) {
          Problem("chapter title not terminated within its capacity");
        }
      }
      // Both output pointers are null here while the capacity still claims room, and the index is
      // far out of range.
      nqmp4corefile_get_chapter_by_index(file_, INT32_MAX, nullptr, nullptr, capacity);
      const uint64_t times[] = {0, 1, 10000000ull, 600000000ull, UINT64_MAX};
      // The extreme steps probe for overflow when a step is added to a chapter index.
      const int32_t steps[] = {-1, 0, 1, INT32_MIN, INT32_MAX};
      for (uint64_t t : times) {
        for (int32_t step : steps) {
          uint64_t chapter_time = 0;
          nqmp4corefile_get_closest_chapter(file_, t, &chapter_time, title.get(), capacity, step);
        }
      }
      uint64_t chapter_time = 0;
      nqmp4corefile_get_closest_chapter(file_, 0, &chapter_time, nullptr, capacity, 0);
    }
  }

  // Tags and chapters of either kind, as a player's "now playing" view asks for them.
  void Metadata() {
    const uint32_t tags = nqmp4corefile_get_tag_count(file_);
    for (uint32_t i = 0; i < tags && i < 64; ++i) {
      Mp4Tag tag{};
      if (nqmp4corefile_get_tag(file_, i, &tag) != MP4_OK) continue;
      if (tag.key == nullptr || (tag.data == nullptr && tag.size != 0)) Problem("get_tag gave no key or no data");
      volatile uint8_t sum = 0;
      for (uint32_t b = 0; tag.data != nullptr && b < tag.size && b < (1u << 24); ++b) sum = static_cast<uint8_t>(sum + tag.data[b]);
      (void)sum;
      // The size of a text tag leaves out its terminator, so the zero is looked for one byte past
      // the counted data.
      if (tag.type == MP4_TAG_TEXT && tag.data[tag.size] != 0) Problem("tag text not zero-terminated");
      if (tag.type == MP4_TAG_INTEGER && tag.size != 8) Problem("integer tag not 8 bytes");
    }
    Mp4Tag none{};
    // Valid indexes end at tags - 1, so the count itself must give exactly MP4_ERROR, even when
    // there are no tags and the index is 0.
    if (nqmp4corefile_get_tag(file_, tags, &none) != MP4_ERROR) Problem("get_tag answered past the count");
    const uint32_t chapters = nqmp4corefile_get_chapter_count(file_);
    for (uint32_t capacity : {0u, 3u, 255u}) {
      std::unique_ptr<char[]> title(new char[capacity + 1]);
      for (uint32_t i = 0; i < chapters && i < 20; ++i) {
        uint64_t start = 0, end = 0;
        if (nqmp4corefile_get_chapter(file_, i, &start, &end, title.get(), capacity) != MP4_OK) continue;
        if (std::memchr(title.get(), 0, capacity + 1) == nullptr) Problem("chapter title not terminated");
        if (end < start) Problem("chapter ends before it starts");
      }
    }
  }

  // Collects identifiers in the order found, without duplicates. The order matters: the first one
  // that opens becomes the track read in tiny pieces and paired with the twin. Identifiers the
  // file reports come before the guesses, which are dropped once the list is full.
  std::vector<uint32_t> TrackIds() {
    std::vector<uint32_t> ids;
    std::set<uint32_t> seen;
    auto add = [&](uint32_t id) {
      if (ids.size() < kMaxTracks && seen.insert(id).second) ids.push_back(id);
    };
    for (uint32_t type = 0; type < kMediaTypes; ++type) {
      uint32_t count = nqmp4corefile_count_tracks_of_type(file_, type);
      // One ordinal below the range and two past its end are asked as well: a count of 2 gives -1,
      // 0, 1, 2, 3. Clamping before the cast keeps a huge count from turning negative.
      uint32_t last = std::min<uint32_t>(count, kMaxTracks) + 1;
      for (int32_t ordinal = -1; ordinal <= static_cast<int32_t>(last); ++ordinal) {
        // An identifier that differs from this value after a failure means the call wrote its
        // output anyway.
        uint32_t id = 0xDEADBEEFu;
        Mp4Status s = nqmp4corefile_get_trackid_by_index_and_type(file_, ordinal, type, &id);
        if (s == MP4_OK) {
          add(id);
        } else if (id != 0xDEADBEEFu) {
          Problem("get_trackid_by_index_and_type failed but wrote an identifier");
        }
      }
    }
    add(nqmp4corefile_get_video_trackid(file_));
    add(nqmp4corefile_get_audio_trackid(file_));
    for (uint32_t id = 0; id <= 8; ++id) add(id);
    add(0xFFFFFFFFu);
    return ids;
  }

  // Return values are mostly ignored, because a damaged file may rightly refuse any of these. The
  // point is that each call returns and that the bytes it hands out can be read.
  void Properties(Mp4CoreTrack* t) {
    uint32_t v = 0;
    nqmp4coretrack_get_media_type(t);
    nqmp4coretrack_get_trackid(t);
    nqmp4coretrack_get_timescale(t);
    nqmp4coretrack_get_duration(t);
    nqmp4coretrack_get_sample_type(t);
    nqmp4coretrack_is_esd_with_descriptor(t);
    uint32_t esd_size = 0;
    const uint8_t* esd = nqmp4coretrack_get_ESD(t, &esd_size);
    if (esd != nullptr) {
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < esd_size && i < (1u << 24); ++i) sum = static_cast<uint8_t>(sum + esd[i]);
      (void)sum;
    }
    nqmp4coretrack_get_h264_LengthSize(t, &v);
    nqmp4coretrack_get_h264_level(t, &v);
    nqmp4coretrack_get_h264_profile(t, &v);
    nqmp4coretrack_get_track_sample_rate(t, &v);
    nqmp4coretrack_get_track_channel_count(t, &v);
    nqmp4coretrack_get_track_bit_per_sample(t, &v);
    nqmp4coretrack_get_track_width(t, &v);
    nqmp4coretrack_get_track_height(t, &v);
    uint32_t total = 0, count = 0;
    nqmp4coretrack_get_track_size(t, &total, &count);
    nqmp4coretrack_is_random_seekable(t);
    nqmp4coretrack_get_sample_count(t);
    nqmp4coretrack_get_random_access_sample_count(t);
    nqmp4coretrack_get_next_sample_size(t);
    uint64_t position = 0;
    nqmp4coretrack_get_next_sample_position_in_file(t, &position);
    CodecFacts(t);
  }

  // The codec information, the edit list and the first sample facts; the
  // configuration bytes are read to the last one handed out.
  void CodecFacts(Mp4CoreTrack* t) {
    Mp4CodecInfo codec;
    std::memset(&codec, 0, sizeof codec);
    // The structure carries its own size, which must be set before the call. Zeroing the rest
    // leaves null pointers if the call fails without writing, and the loops below then do nothing.
    codec.size = sizeof codec;
    (void)nqmp4coretrack_get_codec_info(t, &codec);
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; codec.config != nullptr && i < codec.config_size; ++i) sum = static_cast<uint8_t>(sum + codec.config[i]);
    for (uint32_t i = 0; codec.annexb != nullptr && i < codec.annexb_size; ++i) sum = static_cast<uint8_t>(sum + codec.annexb[i]);
    (void)sum;
    Mp4Edit edit;
    for (uint32_t i = 0, n = nqmp4coretrack_get_edit_count(t); i < n && i < 64; ++i) (void)nqmp4coretrack_get_edit(t, i, &edit);
    Mp4SampleInfo info;
    uint32_t n = nqmp4coretrack_get_sample_count(t);
    for (uint32_t i = 0; i < n && i < 16; ++i) (void)nqmp4coretrack_get_sample_info(t, i, &info);
    // The last sample is asked for separately because the loop stops at 16. Without the guard, n -
    // 1 would wrap for an empty track.
    if (n > 0) (void)nqmp4coretrack_get_sample_info(t, n - 1, &info);
  }

  // One call of a reading function with a buffer of exactly `capacity`
  // bytes, checked against the promises of the interface.
  Mp4Status Piece(Mp4CoreTrack* t, uint32_t capacity, int which, uint8_t* buffer, Mp4CoreSample* out) {
    // Once the budget is spent the calls go on without a buffer: the state
    // machine is still exercised, the source no longer read.
    if (exhausted_) buffer = nullptr;
    std::memset(out, 0, sizeof *out);
    out->buffer = buffer;
    // Taken before the call, since reading moves the handle on. It bounds the poisoning, the
    // budget charge and the size check below.
    uint32_t left_before = nqmp4coretrack_get_next_sample_size(t);
    // Poison what the piece should overwrite, so that bytes claimed but never
    // written show.
    if (buffer != nullptr) std::memset(buffer, kPoison, std::min(capacity, left_before));
    // What the call may read counts against the budget whether it succeeds
    // or not (a read that runs into the end of the data fails).
    // (The size is 0 while the handle's record could not be looked up; the
    // call then looks the sample up again and may read a whole capacity.)
    if (buffer != nullptr) spent_ += left_before != 0 ? std::min(capacity, left_before) : capacity;
    // The call that crosses the budget still keeps its buffer; only later calls lose theirs. A
    // budget of 0 sets no limit here.
    if (options_.byte_budget != 0 && spent_ > options_.byte_budget) exhausted_ = true;
    uint64_t position = 0;
    if (options_.on_every_piece) (void)nqmp4coretrack_get_next_sample_position_in_file(t, &position);
    Mp4Status s;
    switch (which) {
      case 0: s = nqmp4coretrack_get_next_sample(t, out, capacity); break;
      case 1: s = nqmp4coretrack_get_next_random_access_point(t, out, capacity); break;
      default: s = nqmp4coretrack_get_prev_random_access_point(t, out, capacity); break;
    }
    if (s == MP4_OK) {
      ++report_->pieces;
      report_->bytes += out->size;
      if (out->size > capacity) Problem("a piece larger than the capacity");
      // 11 is 1 | 2 | 8, the only bits a piece may carry.
      if ((out->flags & ~uint32_t{11}) != 0) Problem("piece flags outside 1|2|8");
      if (((out->flags & 1) != 0) != ((out->flags & 8) != 0)) Problem("first-piece flags 1 and 8 apart");
      // A rest of 0 means the size was not known before the call, so there is nothing to compare
      // with.
      if (left_before != 0 && out->size > left_before) Problem("a piece larger than the sample's rest");
    }
    if (options_.on_every_piece) {
      options_.on_every_piece(PieceView{nqmp4coretrack_get_trackid(t), s, position, capacity, buffer, out});
    }
    return s;
  }

  // Reads from sample 0 until a call fails, the budget runs out or max_pieces is reached. With a
  // twin, a second handle reads at its own pace in between, which would disturb this one if they
  // shared a position.
  void ReadAll(uint32_t id, Mp4CoreTrack* t, uint32_t capacity, Mp4CoreTrack* twin) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    std::unique_ptr<uint8_t[]> twin_buffer(new uint8_t[options_.large_capacity]);
    nqmp4coretrack_seekto_sample(t, 0);
    uint32_t count = nqmp4coretrack_get_sample_count(t);
    uint32_t completed = 0;
    for (uint32_t n = 0; n < options_.max_pieces; ++n) {
      uint64_t position = 0;
      nqmp4coretrack_get_next_sample_position_in_file(t, &position);
      Mp4CoreSample piece;
      Mp4Status s = Piece(t, capacity, 0, buffer.get(), &piece);
      const auto* bytes = static_cast<const uint8_t*>(piece.buffer);
      // Called before the status is tested, so the observer also sees the call that ends the pass.
      // `bytes` is null if the budget was already spent.
      if (options_.on_piece) options_.on_piece(PieceView{id, s, position, capacity, bytes, &piece});
      if (s != MP4_OK || exhausted_) break;
      // Flag 2 marks the piece that finishes a sample, so a sample read in many pieces is counted
      // once.
      if ((piece.flags & 2) != 0) {
        ++completed;
        if (completed > count) Problem("more samples completed than the track holds");
      }
      // The twin reads on pieces 0, 7, 14 and so on, in large pieces, so it soon works on other
      // samples than the main handle. It goes back to the start only when it runs out of samples.
      if (twin != nullptr && n % 7 == 0) {
        Mp4CoreSample other;
        if (Piece(twin, options_.large_capacity, 0, twin_buffer.get(), &other) == MP4_NO_MORE_SAMPLES) {
          nqmp4coretrack_seekto_sample(twin, 0);
        }
      }
    }
    report_->samples_completed += completed;
  }

  // Without a buffer nothing is charged to the budget, so this pass runs the same way after the
  // budget is spent. It makes at most 64 calls.
  void NullBuffer(Mp4CoreTrack* t) {
    nqmp4coretrack_seekto_sample(t, 0);
    for (uint32_t n = 0; n < 64; ++n) {
      Mp4CoreSample piece;
      if (Piece(t, 1000, 0, nullptr, &piece) != MP4_OK) break;
    }
  }

  void ReadSome(Mp4CoreTrack* t, uint32_t pieces) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[4096]);
    for (uint32_t n = 0; n < pieces; ++n) {
      Mp4CoreSample piece;
      if (Piece(t, 4096, 0, buffer.get(), &piece) != MP4_OK || exhausted_) break;
    }
  }

  void Seeks(Mp4CoreTrack* t) {
    uint32_t count = nqmp4coretrack_get_sample_count(t);
    // With 5 samples the targets are 0, 2, 4, 5, 6 and the maximum. With none, count - 1 wraps to
    // the maximum, which is still beyond the end, so every target must then be refused.
    const uint32_t targets[] = {0, count / 2, count - 1, count, count + 1, UINT32_MAX};
    for (uint32_t target : targets) {
      Mp4Status s = nqmp4coretrack_seekto_sample(t, target);
      if (target >= count && s == MP4_OK) Problem("seekto_sample beyond the last sample succeeded");
      // Reading on even after a failed seek checks that the handle is still usable.
      ReadSome(t, 2);
    }
    uint64_t duration = nqmp4coretrack_get_duration(t);
    // These cover the start, the inside, both sides of the end and values large enough to overflow
    // a time scale conversion. If the duration is the 64-bit maximum, duration + 1 wraps to 0.
    const uint64_t times[] = {0, 1, duration / 3, duration / 2, duration, duration + 1, UINT64_MAX / 2, UINT64_MAX};
    for (uint64_t time : times) {
      uint64_t actual = 0;
      nqmp4coretrack_seekto_CTS(t, time, &actual);
      ReadSome(t, 2);
    }
  }

  void RandomAccess(Mp4CoreTrack* t, uint32_t capacity) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
    for (int which = 1; which <= 2; ++which) {
      // Direction 1 steps forward from the first sample, direction 2 backward from the last. For
      // an empty track the start wraps to the largest index, a seek past the end.
      nqmp4coretrack_seekto_sample(t, which == 1 ? 0 : nqmp4coretrack_get_sample_count(t) - 1);
      for (uint32_t n = 0; n < options_.max_pieces; ++n) {
        Mp4CoreSample piece;
        if (Piece(t, capacity, which, buffer.get(), &piece) != MP4_OK || exhausted_) break;
      }
    }
    // Both directions in turn from the middle.
    nqmp4coretrack_seekto_sample(t, nqmp4coretrack_get_sample_count(t) / 2);
    // Even rounds step forward and odd ones back. Results are ignored, so the stepping goes on
    // after reaching either end, and no buffer means no budget is used.
    for (uint32_t n = 0; n < 64; ++n) {
      Mp4CoreSample piece;
      Piece(t, options_.large_capacity < 4096 ? options_.large_capacity : 4096, 1 + (n & 1), nullptr, &piece);
    }
  }

  Mp4CoreFile* file_;
  const PlayerOptions& options_;
  PlayerReport* report_;
  // Never reset between tracks: a costly early track can leave later ones to run without buffers.
  uint64_t spent_ = 0;      // bytes the reading calls were allowed to read
  bool exhausted_ = false;  // the byte budget is spent: reading passes stop
};

}  // namespace

void RunPlayerSequence(Mp4CoreFile* file, const PlayerOptions& options, PlayerReport* report) {
  Sequence(file, options, report).Run();
}

SourceBehaviour DecodeTrailer(const uint8_t* data, size_t size, size_t* file_size) {
  SourceBehaviour b;
  // Too short for a trailer: all bytes belong to the file and the source behaves plainly.
  if (size < kTrailerSize) {
    *file_size = size;
    return b;
  }
  *file_size = size - kTrailerSize;
  const uint8_t* t = data + *file_size;
  // t[0]: the largest piece a read callback delivers (0: everything asked).
  // The library's buffers read ahead up to 64 KiB on a miss, which costs a
  // callback per piece: pieces are kept above 1/256 of the file so that a
  // miss costs at most a few hundred callbacks.
  if (t[0] != 0) {
    // Values below 0x80 are byte counts, higher ones steps of 512: 0x10 gives 16 bytes, 0x80 gives
    // 512 and 0xFF gives 65536.
    b.max_piece = t[0] < 0x80 ? t[0] : uint32_t{t[0] - 0x7Fu} * 512;
    // For a 1 MiB file the floor is 4096 bytes, so a trailer asking for 1 byte gets 4096.
    uint32_t floor = static_cast<uint32_t>(*file_size / 256);
    if (b.max_piece < floor) b.max_piece = floor;
  }
  // t[1]: which failures; t[2..3]: after how much.
  uint32_t n = (uint32_t{t[2]} << 8) | t[3];
  if (t[1] & 0x01) b.hide_size = true;
  // The unit is 16 bytes: 0x01 0x00 in t[2..3] lets 4096 bytes through before reads fail.
  if (t[1] & 0x02) b.fail_reads_after = uint64_t{n} * 16;
  if (t[1] & 0x04) b.fail_seeks_after = n;
  // Adding 1 keeps the value off 0, which stands for no failures. This count uses t[3] alone,
  // which is also the low byte of n.
  if (t[1] & 0x08) b.fail_allocations_after = uint64_t{t[3]} + 1;
  return b;
}

std::vector<uint8_t> PlainTrailer() { return std::vector<uint8_t>(kTrailerSize, 0); }

// Live bytes are taken before the source is set up and again after everything is closed, so
// allocations that were already live count neither as peak nor as leak.
InputResult RunInput(const uint8_t* data, size_t size, const SourceBehaviour& behaviour,
                     const PlayerOptions& options) {
  InputResult result;
  uint64_t live_before = nq::GetAllocationStats().live_bytes;
  nq::ResetAllocationPeak();
  {
    MemorySource source(std::vector<uint8_t>(data, data + size));
    source.max_piece = behaviour.max_piece;
    source.fail_reads_after = behaviour.fail_reads_after;
    source.fail_seeks_after = behaviour.fail_seeks_after;
    source.hide_size = behaviour.hide_size;
    // Set before the open, so allocations made while opening can fail too.
    if (behaviour.fail_allocations_after != 0) nq::FailAllocationsAfter(behaviour.fail_allocations_after);
    Mp4CoreFile* file = nullptr;
    // Only the open with options takes flags. It gets the callbacks and the source as integers, so
    // the source must stay in place until the file is closed.
    if (behaviour.open_flags != 0) {
      Mp4OpenOptions open_options{sizeof(Mp4OpenOptions), behaviour.open_flags};
      result.report.open_status = nqmp4corefile_open_external_with_options(
          reinterpret_cast<uintptr_t>(&MemorySource::kOps), reinterpret_cast<uintptr_t>(&source), &open_options, &file);
    } else {
      result.report.open_status = source.Open(&file);
    }
    PlayerOptions bounded = options;
    if (bounded.byte_budget == 0) {
      // A source that hands out tiny pieces costs a callback per piece.
      uint64_t budget = 32 * uint64_t{size} + 64 * 1024;
      // For 1000 bytes the budget is 32000 + 65536 = 97536. With pieces of 16 bytes it shrinks to
      // 97536 * 16 / 64 + 4096 = 28480, which keeps the number of callbacks in check.
      if (behaviour.max_piece != 0 && behaviour.max_piece < 64) budget = budget * behaviour.max_piece / 64 + 4096;
      bounded.byte_budget = budget;
    }
    if (result.report.open_status == MP4_OK) {
      if (file == nullptr) result.report.problems.push_back("open returned MP4_OK without a handle");
      if (file != nullptr) RunPlayerSequence(file, bounded, &result.report);
      nqmp4corefile_close(file);
    } else if (file != nullptr) {
      // A failed open must leave the handle null. One stored anyway is reported but neither used
      // nor closed.
      result.report.problems.push_back("a failed open stored a handle");
    }
    result.allocation_calls = nq::GetAllocationStats().total_calls;
    // The failure setting is global to the allocator and would otherwise carry over into the next
    // input.
    nq::FailAllocationsAfter(0);
  }
  nq::AllocationStats after = nq::GetAllocationStats();
  result.peak_bytes = after.peak_bytes - live_before;
  result.leaked_bytes = after.live_bytes - live_before;
  return result;
}

// The flags come from the caller, not the trailer, so one input can be run under different open
// modes. The trailer bytes are left out of the file.
InputResult RunFuzzInput(const uint8_t* data, size_t size, uint32_t open_flags) {
  size_t file_size = 0;
  SourceBehaviour behaviour = DecodeTrailer(data, size, &file_size);
  behaviour.open_flags = open_flags;
  return RunInput(data, file_size, behaviour);
}

}  // namespace nqtest
