#include "track/track_reader.h"

#include "box/box.h"
#include "fragment/track_fragments.h"
#include "media/edit_box.h"
#include "movie/track_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_raw_file.h"
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"

namespace nq {

namespace {

uint32_t TrackWord(TrackBox* track, uint32_t key) {
  uint32_t value = 0;
  if (track != nullptr) (void)track->Get(key, &value);
  return value;
}

int64_t Distance(int64_t a, int64_t b) {
  uint64_t d = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                     : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return d > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(d);
}

}  // namespace

TrackReader::TrackReader(TrackBox* track, SampleTableBox* table, TrackFragments* fragments, NQfileStream* stream,
                         void* file_handle, uint32_t movie_timescale)
    : track_(track),
      fragments_(fragments),
      stream_(stream),
      file_handle_(file_handle),
      movie_timescale_(movie_timescale),
      table_index_(table, TrackWord(track, PROP_SAMPLE_COUNT), TrackWord(track, PROP_RANDOM_ACCESS_COUNT)),
      fragment_index_(fragments, stream) {
  (void)joined_.Append(&table_index_);
  if (fragments_ != nullptr) (void)joined_.Append(&fragment_index_);
  count_ = table_index_.Known();
  ra_count_ = table_index_.SyncKnown();
}

void TrackReader::Start() {
  // The first sample may be a fragment's (loaded by Follow when the "moov"
  // has none).
  if (table_index_.Table() != nullptr) {
    tagBoxSample found = record_;
    record_status_ = table_index_.Record(0, &found);
    if (record_status_ == MP4_OK) record_ = found;
  }
  (void)Follow(1);
}

Mp4Status TrackReader::Load(uint32_t index) {
  // A lookup that fails part way leaves the record as it was, never half of
  // one sample and half of another.
  tagBoxSample found = record_;
  Mp4Status status = joined_.Record(index, &found);
  if (status == MP4_OK) record_ = found;
  record_status_ = status;
  return status;
}

bool TrackReader::Follow(uint32_t want) {
  if (fragments_ == nullptr) return false;
  uint32_t count = joined_.Reach(want);
  if (count == count_) return false;
  bool at_end = index_ >= count_;
  count_ = count;
  if (!at_end || index_ >= count) return false;
  sample_start_ = true;
  (void)Load(index_);
  return true;
}

Mp4Status TrackReader::FollowRandomAccess() {
  (void)Follow();
  if (fragments_ == nullptr) return MP4_OK;
  uint32_t n = 0;
  NQ_RETURN_IF_FAILED(joined_.SyncCount(&n));
  ra_count_ = n;
  return MP4_OK;
}

Mp4Status TrackReader::Deliver(uint8_t* buffer, uint32_t capacity, Piece* piece) {
  piece->delivered = false;
  if (index_ >= count_) return MP4_NO_MORE_SAMPLES;
  // A record whose lookup failed describes no sample: ask again (the
  // failure may have been passing), and deliver nothing while it fails.
  if (record_status_ != MP4_OK) NQ_RETURN_IF_FAILED(Load(index_));
  tagBoxSample* s = &record_;
  uint32_t n = s->size < capacity ? s->size : capacity;
  if (buffer != nullptr) {
    (void)NQSeekFile(file_handle_, s->chunkOffset + s->offsetInChunk, 0);
    uint32_t got = 0;
    NQ_RETURN_IF_FAILED(NQReadFile(file_handle_, buffer, n, &got));
    // Fewer bytes than asked: the file ends inside the sample.
    if (got != n) return MP4_END_OF_FILE;
  }
  uint32_t flags = sample_start_ ? (kFirstPiece | kSampleStart) : 0;
  piece->dts = s->decodingTime;
  piece->cts = s->compositionTime;
  piece->size = n;
  s->size -= n;
  if (s->size != 0) {
    s->offsetInChunk += n;
    sample_start_ = false;
  } else {
    flags |= kLastPiece;
    sample_start_ = true;
  }
  piece->flags = flags;
  piece->delivered = true;
  return MP4_OK;
}

Mp4Status TrackReader::Next(uint8_t* buffer, uint32_t capacity, Piece* piece) {
  (void)Follow(index_ + 1);
  Mp4Status status = Deliver(buffer, capacity, piece);
  if (status != MP4_OK || (piece->flags & kLastPiece) == 0) return status;
  ++index_;
  // Reading on walks the fragments on, one at a time.
  if (Follow(index_ + 1)) return record_status_;
  if (index_ < count_) status = Load(index_);
  return status;
}

Mp4Status TrackReader::ResolvePendingOrdinal() {
  if (!ra_pending_) return MP4_OK;
  ra_pending_ = false;
  if (index_ >= count_) return MP4_OK;
  return joined_.NearestSyncOrdinal(index_, &ra_index_);
}

uint32_t TrackReader::RandomAccessOrdinal() {
  if (ra_pending_) {
    if (fragments_ != nullptr) (void)FollowRandomAccess();
    (void)ResolvePendingOrdinal();
  }
  return ra_index_;
}

Mp4Status TrackReader::MoveToRandomAccessPoint() {
  uint32_t index = ra_index_;
  Mp4Status status = joined_.SyncSample(ra_index_, &index);
  if (status != MP4_OK) {
    // The delivered sample stays current; its record is read again first.
    sample_start_ = true;
    record_status_ = status;
    return status;
  }
  index_ = index;
  sample_start_ = true;
  return Load(index);
}

Mp4Status TrackReader::StayAtLastPoint() {
  // No further point in the direction asked: the reader stays at the sample
  // it has just delivered, whole again, so that the next call (either way)
  // starts from a real sample rather than from its emptied record.
  sample_start_ = true;
  (void)Load(index_);
  return MP4_NO_MORE_SAMPLES;
}

Mp4Status TrackReader::NextRandomAccess(uint8_t* buffer, uint32_t capacity, Piece* piece, bool forward) {
  piece->delivered = false;
  NQ_RETURN_IF_FAILED(FollowRandomAccess());
  (void)ResolvePendingOrdinal();
  Mp4Status status = Deliver(buffer, capacity, piece);
  if (status != MP4_OK || (piece->flags & kLastPiece) == 0) return status;
  if (forward) {
    if (ra_index_ + 1 >= ra_count_) return StayAtLastPoint();
    ++ra_index_;
  } else {
    if (ra_index_ == 0) return StayAtLastPoint();
    --ra_index_;
  }
  return MoveToRandomAccessPoint();
}

Mp4Status TrackReader::SeekToSample(uint32_t index) {
  (void)Follow(index < UINT32_MAX ? index + 1 : index);
  if (index >= count_ || table_index_.Table() == nullptr) return MP4_ERROR;
  index_ = index;
  sample_start_ = true;
  ra_pending_ = false;
  NQ_RETURN_IF_FAILED(Load(index));
  if (fragments_ != nullptr && index >= MoovCount()) NQ_RETURN_IF_FAILED(FollowRandomAccess());
  return joined_.NearestSyncOrdinal(index, &ra_index_);
}

Mp4Status TrackReader::SeekToCompositionTime(uint64_t time, uint64_t* actual) {
  if (table_index_.Table() == nullptr) return MP4_ERROR;
  (void)Follow();
  if (fragments_ != nullptr && count_ > MoovCount()) NQ_RETURN_IF_FAILED(FollowRandomAccess());
  uint32_t index = 0, ordinal = 0;
  NQ_RETURN_IF_FAILED(joined_.NearestSyncByTime(time, &index, &ordinal, nullptr));
  index_ = index;
  ra_index_ = ordinal;
  ra_pending_ = false;
  sample_start_ = true;
  NQ_RETURN_IF_FAILED(Load(index));
  if (actual != nullptr) *actual = record_.compositionTime;
  return MP4_OK;
}

uint32_t TrackReader::NextSize() {
  (void)Follow(index_ + 1);
  if (index_ >= count_) return 0;
  return record_.size;
}

uint64_t TrackReader::NextPosition() {
  (void)Follow(index_ + 1);
  // A record whose lookup failed describes no sample: ask again, as the
  // next delivery will, so that the position is where its bytes come from.
  if (record_status_ != MP4_OK && index_ < count_) (void)Load(index_);
  return record_.chunkOffset + record_.offsetInChunk;
}

const EditList& TrackReader::Edits() {
  (void)Timeline();
  return edits_;
}

const Presentation& TrackReader::Timeline() {
  if (timeline_read_) return presentation_;
  timeline_read_ = true;
  // The edit box is asked of its owner: a box found by type anywhere below
  // the track could be a sample entry of that type.
  EditBox* edts = track_ != nullptr ? track_->GetEdit() : nullptr;
  EditListBox* list = edts != nullptr ? edts->GetEditList() : nullptr;
  if (list == nullptr) return presentation_;
  (void)list->ReadEntries(&edits_);
  presentation_.Apply(edits_, TrackWord(track_, PROP_TIMESCALE), movie_timescale_);
  return presentation_;
}

Mp4Status TrackReader::Facts(uint32_t index, SampleFacts* facts) {
  (void)Follow(index < UINT32_MAX ? index + 1 : index);
  if (index >= count_) return MP4_ERROR;
  const Presentation& p = Timeline();
  tagBoxSample s{};
  NQ_RETURN_IF_FAILED(joined_.Record(index, &s));
  uint32_t duration = 0;
  bool sync = false;
  NQ_RETURN_IF_FAILED(joined_.Timing(index, &duration, &sync));
  facts->dts = s.decodingTime;
  facts->cts = s.compositionTime;
  facts->position = s.chunkOffset + s.offsetInChunk;
  facts->size = s.size;
  facts->duration = duration;
  facts->sync = sync;
  facts->pts = p.Pts(s.decodingTime, s.compositionTime);
  facts->discard = p.Discarded(s.decodingTime, s.compositionTime, duration);
  return MP4_OK;
}

Mp4Status TrackReader::SeekFacts(uint32_t i, int64_t* pts, bool* kept) {
  SampleFacts f{};
  NQ_RETURN_IF_FAILED(Facts(i, &f));
  *pts = f.pts;
  *kept = !f.discard;
  return MP4_OK;
}

uint64_t TrackReader::MediaTimeOf(int64_t time) {
  int64_t media = Timeline().MediaTime(time);
  return media < 0 ? 0 : static_cast<uint64_t>(media);
}

Mp4Status TrackReader::SeekSync(int64_t t, SeekMode mode, uint32_t* out) {
  uint32_t i = 0;
  NQ_RETURN_IF_FAILED(joined_.FindByDecodingTime(MediaTimeOf(t), &i));
  // Candidates: the sync samples among the neighbours in decoding order
  // (composition reordering), and the nearest sync samples outside them;
  // when none is presented at or before (after) the time, further points
  // are stepped to, a bounded number of them.
  struct Best {
    bool have = false;
    uint32_t index = 0;
    int64_t pts = 0;
  } kept_at, kept_after, any_at, any_after;
  bool low_have = false, high_have = false;
  uint32_t low = 0, high = 0;  // the earliest and latest candidates looked at
  auto consider = [&](uint32_t j) -> Mp4Status {
    int64_t pts = 0;
    bool kept = false;
    NQ_RETURN_IF_FAILED(SeekFacts(j, &pts, &kept));
    auto take = [&](Best& at, Best& after) {
      if (pts <= t && (!at.have || pts > at.pts)) at = Best{true, j, pts};
      if (pts >= t && (!after.have || pts < after.pts)) after = Best{true, j, pts};
    };
    if (kept) take(kept_at, kept_after);
    take(any_at, any_after);
    if (!low_have || j < low) low = j, low_have = true;
    if (!high_have || j > high) high = j, high_have = true;
    return MP4_OK;
  };
  uint32_t lo = i > kReorderWindow ? i - kReorderWindow : 0;
  uint64_t hi = uint64_t{i} + kReorderWindow;
  for (uint64_t j = lo; j <= hi; ++j) {
    uint32_t at = 0;
    bool found = false;
    NQ_RETURN_IF_FAILED(joined_.SyncAtOrAfter(static_cast<uint32_t>(j), &at, &found));
    if (!found || at > hi) break;
    NQ_RETURN_IF_FAILED(consider(at));
    j = at;
  }
  constexpr int kSteps = 64;
  for (int k = 0; k < kSteps && !(kept_at.have || (any_at.have && !kept_after.have)); ++k) {
    uint32_t from = low_have ? low : lo;
    if (from == 0) break;
    uint32_t before = 0;
    bool found = false;
    NQ_RETURN_IF_FAILED(joined_.SyncAtOrBefore(from - 1, &before, &found));
    if (!found) break;
    NQ_RETURN_IF_FAILED(consider(before));
  }
  for (int k = 0; k < kSteps && !(kept_after.have || (any_after.have && !kept_at.have)); ++k) {
    uint64_t from = high_have ? uint64_t{high} + 1 : hi + 1;
    if (from >= UINT32_MAX) break;
    uint32_t after = 0;
    bool found = false;
    NQ_RETURN_IF_FAILED(joined_.SyncAtOrAfter(static_cast<uint32_t>(from), &after, &found));
    if (!found) break;
    NQ_RETURN_IF_FAILED(consider(after));
  }
  // A kept point wins over one the edit list leaves out.
  bool any_kept = kept_at.have || kept_after.have;
  const Best& at = any_kept ? kept_at : any_at;
  const Best& after = any_kept ? kept_after : any_after;
  if (!at.have && !after.have) return MP4_NO_MORE_SAMPLES;
  bool use_at = false;
  switch (mode) {
    case SeekMode::kSyncBefore:
      use_at = at.have;
      break;
    case SeekMode::kSyncAfter:
      use_at = !after.have;
      break;
    default:
      use_at = !after.have || (at.have && Distance(t, at.pts) <= Distance(after.pts, t));
      break;
  }
  *out = use_at ? at.index : after.index;
  return MP4_OK;
}

Mp4Status TrackReader::SeekExact(int64_t t, uint32_t* out) {
  uint32_t i = 0;
  NQ_RETURN_IF_FAILED(joined_.FindByDecodingTime(MediaTimeOf(t), &i));
  uint32_t lo = i > kReorderWindow ? i - kReorderWindow : 0;
  uint64_t hi = uint64_t{i} + kReorderWindow;  // inclusive
  // The sample shown at `t` is the one presented last at or before it; a
  // time before every one gives the first presented.
  struct Best {
    bool have = false;
    uint32_t index = 0;
    int64_t pts = 0;
  } kept_at, kept_first, any_at, any_first;
  for (uint64_t j = lo; j <= hi; ++j) {
    uint32_t n = joined_.Reach(static_cast<uint32_t>(j) + 1);
    if (j >= n) break;
    int64_t pts = 0;
    bool kept = false;
    NQ_RETURN_IF_FAILED(SeekFacts(static_cast<uint32_t>(j), &pts, &kept));
    auto take = [&](Best& at, Best& first) {
      if (pts <= t && (!at.have || pts > at.pts)) at = Best{true, static_cast<uint32_t>(j), pts};
      if (!first.have || pts < first.pts) first = Best{true, static_cast<uint32_t>(j), pts};
    };
    if (kept) take(kept_at, kept_first);
    take(any_at, any_first);
  }
  const Best& chosen = kept_at.have ? kept_at : kept_first.have ? kept_first : any_at.have ? any_at : any_first;
  if (!chosen.have) return MP4_NO_MORE_SAMPLES;
  *out = chosen.index;
  return MP4_OK;
}

Mp4Status TrackReader::SeekToTime(int64_t time, SeekMode mode, uint32_t* index) {
  if (joined_.Reach(1) == 0) return MP4_NO_MORE_SAMPLES;
  const Presentation& p = Timeline();
  // Times outside the edit window are taken at its edges: the samples
  // presented there are the ones a player shows.
  int64_t t = time;
  if (p.HasWindow()) {
    if (t < p.StartPts()) t = p.StartPts();
    if (p.EndPts() != INT64_MAX && t >= p.EndPts()) t = p.EndPts() - 1;
  }
  uint32_t found = 0;
  Mp4Status status = mode == SeekMode::kExact ? SeekExact(t, &found) : SeekSync(t, mode, &found);
  // A track without a single random access point: the exact sample.
  if (status == MP4_NO_MORE_SAMPLES && mode != SeekMode::kExact) status = SeekExact(t, &found);
  NQ_RETURN_IF_FAILED(status);
  (void)Follow(found < UINT32_MAX ? found + 1 : found);
  if (found >= count_) return MP4_ERROR;
  index_ = found;
  sample_start_ = true;
  ra_pending_ = true;
  NQ_RETURN_IF_FAILED(Load(found));
  *index = found;
  return MP4_OK;
}

bool TrackReader::DataHolds(uint64_t bytes) {
  if (stream_ == nullptr) return false;
  uint64_t size = 0;
  if (stream_->GetSourceSize(&size)) return bytes <= size;
  return ProbeAvailable(stream_, 0, bytes) == bytes;
}

Mp4Status TrackReader::TotalSize32(uint32_t* total, uint32_t* count) {
  SampleTableBox* table = table_index_.Table();
  if (table == nullptr) return MP4_ERROR;
  (void)Follow();
  GenericSampleSizeBox* sizes = table->GetSampleSizes();
  uint64_t sum = 0;
  uint32_t n = 0;
  if (fragments_ != nullptr && count_ > MoovCount()) {
    NQ_RETURN_IF_FAILED(fragment_index_.TotalSize(&sum));
    uint64_t moov = 0;
    if (MoovCount() != 0 && sizes == nullptr) return MP4_ERROR;
    if (MoovCount() != 0 && table_index_.ConstantTotal(&moov)) {
      // A count the data cannot hold is no total.
      if (!DataHolds(moov)) return MP4_ERROR;
      sum += moov;
    } else {
      for (uint32_t i = 0; i < MoovCount() && sum <= UINT32_MAX; ++i) {
        uint32_t size = 0;
        NQ_RETURN_IF_FAILED(sizes->GetSampleSize(i, &size));
        sum += size;
      }
    }
    n = count_;
  } else {
    if (sizes == nullptr) return MP4_ERROR;
    uint32_t constant = 0;
    (void)sizes->Get(PROP_CONSTANT_SAMPLE_SIZE, &constant);
    if (constant != 0) {
      (void)sizes->Get(PROP_SAMPLE_COUNT, &n);
      sum = uint64_t{n} * constant;
    } else {
      n = count_;
      for (uint32_t i = 0; i < n && sum <= UINT32_MAX; ++i) {
        uint32_t size = 0;
        NQ_RETURN_IF_FAILED(sizes->GetSampleSize(i, &size));
        sum += size;
      }
    }
  }
  // A total beyond 32 bits cannot be reported.
  if (sum > UINT32_MAX) return MP4_ERROR;
  *total = static_cast<uint32_t>(sum);
  *count = n;
  return MP4_OK;
}

Mp4Status TrackReader::TotalSize64(uint64_t* total, uint32_t* count) {
  if (table_index_.Table() == nullptr) return MP4_ERROR;
  (void)Follow();
  uint64_t sum = 0;
  NQ_RETURN_IF_FAILED(joined_.TotalSize(&sum));
  if (!DataHolds(sum)) return MP4_ERROR;
  *total = sum;
  *count = count_;
  return MP4_OK;
}

}  // namespace nq
