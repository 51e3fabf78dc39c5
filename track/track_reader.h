// The reading state of one track handle over its sample index: the sample
// it stands at, the record of that sample as pieces of it are delivered,
// and the random access cursor; with the sample facts and the seeks on the
// presentation timeline. The C functions check their arguments and call
// this.
#ifndef NQMP4CORE_TRACK_TRACK_READER_H
#define NQMP4CORE_TRACK_TRACK_READER_H

#include <cstdint>

#include "media/edit_box.h"
#include "sample/sample_table_box.h"
#include "track/fragment_samples.h"
#include "track/joined_index.h"
#include "track/presentation.h"
#include "track/table_index.h"

class NQfileStream;
class TrackBox;
class TrackFragments;

namespace nq {

// What get_sample_info answers, before the C structure.
struct SampleFacts {
  uint64_t dts, cts;
  int64_t pts;
  uint64_t position;
  uint32_t size, duration;
  bool sync, discard;
};

// What a delivered piece says, before the C structure.
struct Piece {
  uint64_t dts, cts;
  uint32_t size;
  uint32_t flags;  // TrackReader::kFirstPiece | kSampleStart, kLastPiece
  bool delivered;  // false: nothing was delivered (the rest is not set)
};

enum class SeekMode : uint32_t { kSyncBefore = 0, kSyncAfter = 1, kSyncNearest = 2, kExact = 3 };

class TrackReader {
 public:
  // The values of MP4_SAMPLE_FIRST_PIECE, MP4_SAMPLE_LAST_PIECE and
  // MP4_SAMPLE_START.
  static constexpr uint32_t kFirstPiece = 1;
  static constexpr uint32_t kLastPiece = 2;
  static constexpr uint32_t kSampleStart = 8;
  // Neighbours in decoding order looked at for composition reordering by a
  // seek to an exact time.
  static constexpr uint32_t kReorderWindow = 32;

  // None is owned. `fragments` may be nullptr; `table` too (no sample of
  // the "moov" can then be looked up). `file_handle` is the raw file the
  // bytes are read from.
  TrackReader(TrackBox* track, SampleTableBox* table, TrackFragments* fragments, NQfileStream* stream,
              void* file_handle, uint32_t movie_timescale);
  TrackReader(const TrackReader&) = delete;
  TrackReader& operator=(const TrackReader&) = delete;

  // Looks up the first sample, as an open does.
  void Start();

  SampleIndex& Index() { return joined_; }
  TableIndex& Table() { return table_index_; }
  bool HasFragments() const { return fragments_ != nullptr; }
  uint32_t MoovCount() const { return table_index_.Known(); }

  // The samples known, walking fragments on until `want` are (UINT32_MAX:
  // all); a reader that stood at the end then stands before the first new
  // sample. True when that loaded the record.
  bool Follow(uint32_t want = UINT32_MAX);
  uint32_t Count() const { return count_; }
  // Counts the random access points (walks the fragments).
  [[nodiscard]] Mp4Status FollowRandomAccess();
  uint32_t RandomAccessCount() const { return ra_count_; }

  // Reading.
  [[nodiscard]] Mp4Status Next(uint8_t* buffer, uint32_t capacity, Piece* piece);
  [[nodiscard]] Mp4Status NextRandomAccess(uint8_t* buffer, uint32_t capacity, Piece* piece, bool forward);
  [[nodiscard]] Mp4Status SeekToSample(uint32_t index);
  [[nodiscard]] Mp4Status SeekToCompositionTime(uint64_t time, uint64_t* actual);
  [[nodiscard]] Mp4Status SeekToTime(int64_t time, SeekMode mode, uint32_t* index);
  uint32_t NextSize();
  uint64_t NextPosition();
  // The sample the next read delivers.
  uint32_t Position() const { return index_; }
  // The random access point the steps move from (worked out now when a
  // seek by time left it to the first step that needs it).
  uint32_t RandomAccessOrdinal();

  // Sample facts, without moving the reading position.
  [[nodiscard]] Mp4Status Facts(uint32_t index, SampleFacts* facts);
  // The edit list and the presentation it gives (read at the first call).
  const EditList& Edits();
  const Presentation& Timeline();

  // Bytes of every sample in 64 bits and their number; a total beyond what
  // the file holds is MP4_ERROR.
  [[nodiscard]] Mp4Status TotalSize64(uint64_t* total, uint32_t* count);
  // As the 32-bit interface wants it: a total beyond 32 bits is MP4_ERROR.
  [[nodiscard]] Mp4Status TotalSize32(uint32_t* total, uint32_t* count);

 private:
  [[nodiscard]] Mp4Status Load(uint32_t index);
  [[nodiscard]] Mp4Status Deliver(uint8_t* buffer, uint32_t capacity, Piece* piece);
  [[nodiscard]] Mp4Status MoveToRandomAccessPoint();
  Mp4Status StayAtLastPoint();
  [[nodiscard]] Mp4Status ResolvePendingOrdinal();
  bool DataHolds(uint64_t bytes);
  // Facts of sample `i` for a seek: pts and whether it is kept.
  [[nodiscard]] Mp4Status SeekFacts(uint32_t i, int64_t* pts, bool* kept);
  [[nodiscard]] Mp4Status SeekSync(int64_t time, SeekMode mode, uint32_t* index);
  [[nodiscard]] Mp4Status SeekExact(int64_t time, uint32_t* index);
  // The decoding-time estimate of presentation time `time`.
  uint64_t MediaTimeOf(int64_t time);

  TrackBox* track_;
  TrackFragments* fragments_;
  NQfileStream* stream_;
  void* file_handle_;
  uint32_t movie_timescale_;
  TableIndex table_index_;
  FragmentSamples fragment_index_;
  JoinedIndex joined_;

  uint32_t count_ = 0;        // samples known
  uint32_t index_ = 0;        // the sample the reader stands at (count_ at the end)
  uint32_t ra_index_ = 0;     // place among the random access points
  uint32_t ra_count_ = 0;     // random access points known
  bool ra_pending_ = false;   // ra_index_ is to be worked out from index_
  bool sample_start_ = true;  // the next piece begins a sample
  tagBoxSample record_{};     // the sample at index_ (size: bytes not yet delivered)
  // Status of the last lookup for record_; while it is not MP4_OK the record
  // (the last sample loaded whole) is not delivered from, and the lookup is
  // tried again first.
  Mp4Status record_status_ = MP4_OK;

  bool timeline_read_ = false;
  EditList edits_;
  Presentation presentation_;
};

}  // namespace nq

#endif
