#include "fragment/fragment_index.h"

#include <cstring>
#include <new>

#include "box/container.h"
#include "entry/sample_description_box.h"
#include "fragment/movie_extends_box.h"
#include "fragment/track_fragments.h"
#include "media/media_box.h"
#include "media/media_information_box.h"
#include "movie/movie_box.h"
#include "movie/track_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "sample/sample_table_box.h"
#include "sample/time_to_sample_box.h"

FragmentIndex::FragmentIndex() = default;

FragmentIndex::~FragmentIndex() {
  for (uint32_t i = 0; i < track_count_; ++i) delete tracks_[i];
  NQFree(tracks_);
  NQFree(marks_);
  NQFree(scales_);
  NQFree(pssh_);
  if (mvex_ != nullptr) mvex_->Release();
  if (stream_ != nullptr) stream_->Release();
}

TrackFragments* FragmentIndex::FindTrack(uint32_t track_id) {
  for (uint32_t i = 0; i < track_count_; ++i) {
    if (tracks_[i] != nullptr && tracks_[i]->TrackId() == track_id) return tracks_[i];
  }
  return nullptr;
}

Mp4Status FragmentIndex::Extend(const TrackFragments* track, uint64_t want) {
  if (at_end_ || walking_) return MP4_OK;
  walking_ = true;
  Mp4Status status = WalkOn(track, want);
  walking_ = false;
  return status;
}

Mp4Status FragmentIndex::Walk() {
  at_end_ = false;
  return Extend(nullptr, UINT64_MAX);
}

Mp4Status FragmentIndex::Init(NQfileStream* stream, MovieBox* movie, bool signed_offsets, uint64_t start) {
  resume_ = start;
  start_ = start;
  stream_ = stream->Clone();
  if (stream_ == nullptr) return MP4_ERROR;
  uint32_t count = movie->GetTrackCount();
  if (count != 0) {
    tracks_ = static_cast<TrackFragments**>(NQMalloc(sizeof(TrackFragments*) * count));
    if (tracks_ == nullptr) return MP4_ERROR;
    marks_ = static_cast<TrackFragments::Mark*>(NQMalloc(sizeof(TrackFragments::Mark) * count));
    if (marks_ == nullptr) return MP4_ERROR;
    scales_ = static_cast<FragmentDirectory::TrackScale*>(NQMalloc(sizeof(FragmentDirectory::TrackScale) * count));
    if (scales_ == nullptr) return MP4_ERROR;
  }
  movie_end_ = movie->GetStartPosition() + movie->GetSize();
  for (uint32_t i = 0; i < count; ++i) {
    tracks_[i] = nullptr;
    track_count_ = i + 1;
    TrackBox* track = movie->GetTrack(PROP_TRACK_INDEX, i);
    uint32_t id = 0;
    (void)track->Get(PROP_TRACK_ID, &id);
    uint32_t timescale = 0;
    (void)track->Get(PROP_TIMESCALE, &timescale);
    scales_[i] = FragmentDirectory::TrackScale{0, timescale};
    // A second track with the same identifier gets no fragments: they
    // could not be told apart.
    if (id == 0 || FindTrack(id) != nullptr) continue;
    uint32_t descriptions = 0;
    uint64_t moov_end = 0;
    // Through its owners: a by-type search of the track would also find a
    // sample entry that happens to be typed "stbl".
    MediaBox* media = track->GetMedia();
    MediaInformationBox* information = media != nullptr ? media->GetMediaInformation() : nullptr;
    SampleTableBox* table = information != nullptr ? information->GetSampleTable() : nullptr;
    if (table != nullptr) {
      if (table->GetSampleDescriptions() != nullptr) descriptions = table->GetSampleDescriptions()->GetEntryCount();
      uint32_t samples = 0;
      (void)table->Get(PROP_SAMPLE_COUNT, &samples);
      // Fragments without a decoding time continue after the last sample.
      if (samples != 0 && table->GetTimeToSample() != nullptr &&
          table->GetTimeToSample()->GetDTS(samples, &moov_end) != MP4_OK) {
        moov_end = 0;
      }
    }
    tracks_[i] = new (std::nothrow) TrackFragments(this, id, descriptions, moov_end, signed_offsets);
    if (tracks_[i] == nullptr) return MP4_ERROR;
    scales_[i].track_id = id;
  }
  return ReadMovieExtends(movie);
}

Mp4Status FragmentIndex::ReadMovieExtends(MovieBox* movie) {
  // The movie box keeps no "mvex": find it among its children.
  Box moov;
  NQ_RETURN_IF_FAILED(stream_->Seek(movie->GetStartPosition()));
  uint32_t type = 0;
  NQ_RETURN_IF_FAILED(moov.ReadType(stream_, &type));
  return nq::ReadChildren(moov, [this](Box& scratch, uint32_t child) -> Mp4Status {
    if (child != FourCC("mvex") || mvex_ != nullptr) return nq::kSkipChild;
    mvex_ = new MovieExtendsBox();
    if (mvex_ == nullptr) return MP4_ERROR;
    mvex_->Init(&scratch);
    Mp4Status status = mvex_->Read();
    // Damaged defaults would make every fragment sample wrong.
    if (status != MP4_OK) Note("the movie extends box cannot be read");
    if (status == MP4_OK && mvex_->HeaderDamaged())
      Note("the movie extends header is too small for its duration; passed over");
    return status == MP4_OK ? nq::kStopChildren : status;
  });
}

void FragmentIndex::NotePssh(uint64_t start, uint64_t size) {
  if (pssh_count_ == kMaxPssh) return;
  if (!nq::GrowArray(&pssh_, pssh_count_, &pssh_capacity_, 8)) return;
  pssh_[pssh_count_++] = PsshPlace{start, size};
}

void FragmentIndex::Note(const char* why) {
  for (uint32_t i = 0; i < note_count_; ++i)
    if (notes_[i] == why) return;
  if (note_count_ < kMaxNotes) notes_[note_count_++] = why;
}

const char* FragmentIndex::NoteAt(uint32_t index) {
  if (index < note_count_) return notes_[index];
  index -= note_count_;
  bool overlapped = false;
  uint64_t data_end = 0;
  for (uint32_t i = 0; i < track_count_; ++i) {
    if (tracks_[i] == nullptr) continue;
    overlapped = overlapped || tracks_[i]->Overlapped();
    if (tracks_[i]->DefaultDataEnd() > data_end) data_end = tracks_[i]->DefaultDataEnd();
  }
  bool noted = false;
  for (uint32_t i = 0; i < note_count_; ++i) noted = noted || notes_[i] == MovieFragmentBox::kOverlap;
  // Found by reads since the walk (the overlaps of runs with stored
  // durations).
  if (overlapped && !noted) {
    if (index == 0) return MovieFragmentBox::kOverlap;
    --index;
  }
  // Runs whose data the file does not hold now; a file that grows may hold
  // it later, and the note then goes.
  uint64_t total = 0;
  if (data_end != 0 && stream_ != nullptr && stream_->GetSourceSize(&total) && data_end > total) {
    if (index == 0) return "a track run's data lies outside the file";
    --index;
  }
  return nullptr;
}

Mp4Status FragmentIndex::WalkOn(const TrackFragments* track, uint64_t want) {
  uint64_t total = 0;
  bool sized = stream_->GetSourceSize(&total);
  state_ = kAtEnd;
  while (true) {
    const uint64_t at = resume_;
    if (sized && at >= total) break;
    NQ_RETURN_IF_FAILED(stream_->Seek(at));
    if (!sized && stream_->IsEOF() != 0) break;
    Box box;
    uint32_t type = 0;
    Mp4Status header = box.ReadType(stream_, &type);
    if (header == MP4_END_OF_FILE) {
      state_ = kWaiting;  // a header not yet complete
      break;
    }
    NQ_RETURN_IF_FAILED(header);
    uint64_t size = box.GetSize();
    if (size != 0 && size < box.GetHeaderSize()) {
      // Cannot be a box: nothing after it can be found. The walk starts at
      // such a box only where the open's scan stopped at it, and noted it.
      if (at != start_) Note("a header after the fragments cannot be a box's; the walk ends there");
      state_ = kDamaged;
      break;
    }
    bool to_end = size == 0 || box.EndWraps();
    if (type == FourCC("moof")) {
      // A writer gives the size once the box is whole.
      if (to_end || (sized && size > total - at)) {
        state_ = kWaiting;
        break;
      }
      // The fragment's data follows it: a "moof" is taken once the box
      // after it is there too (its header, and the whole of an "mdat").
      if (sized) {
        uint64_t next = at + size;
        if (next >= total) {
          state_ = kWaiting;
          break;
        }
        NQ_RETURN_IF_FAILED(stream_->Seek(next));
        Box after;
        uint32_t after_type = 0;
        Mp4Status after_header = after.ReadType(stream_, &after_type);
        if (after_header == MP4_END_OF_FILE) {
          state_ = kWaiting;
          break;
        }
        NQ_RETURN_IF_FAILED(after_header);
        uint64_t after_size = after.GetSize();
        if (after_type == FourCC("mdat") && after_size >= after.GetHeaderSize() && !after.EndWraps() &&
            after_size > total - next) {
          state_ = kWaiting;
          break;
        }
      }
      for (uint32_t i = 0; i < track_count_; ++i)
        if (tracks_[i] != nullptr) marks_[i] = tracks_[i]->GetMark();
      MovieFragmentBox moof;
      moof.Init(&box);
      const uint32_t pssh_mark = pssh_count_;
      Mp4Status status = moof.ReadInto(mvex_, *this);
      if (status != MP4_OK) {
        pssh_count_ = pssh_mark;
        // Nothing of a fragment half read stays: reading it again (after a
        // source failure, say) must not add its runs twice.
        for (uint32_t i = 0; i < track_count_; ++i)
          if (tracks_[i] != nullptr) tracks_[i]->RollBack(marks_[i]);
        if (status == MP4_END_OF_FILE && !sized) {
          state_ = kWaiting;
          break;
        }
        if (status != MP4_ERROR) {
          at_end_ = true;  // not walked again until a refresh
          return status;
        }
        // Damage inside a box whose size is known: the walk goes on after it.
        Note("a movie fragment cannot be indexed");
      } else {
        ++fragment_count_;
      }
      resume_ = at + size;
      // Far enough for the question asked: the next walk goes on after it.
      if (track != nullptr && track->KnownSampleCount() >= want) return MP4_OK;
      continue;
    }
    // A box that runs to the end of the data (an "mdat" whose size a writer
    // has not written yet) is looked at again by the next walk.
    if (to_end) break;
    if (sized && size > total - at) {
      state_ = kWaiting;
      break;
    }
    resume_ = at + size;
  }
  at_end_ = true;
  return MP4_OK;
}

const FragmentDirectory& FragmentIndex::Directory() {
  if (!directory_read_ && stream_ != nullptr) {
    directory_read_ = true;
    // A source failure leaves the file without an index: the walk answers.
    (void)directory_.Load(stream_, movie_end_, scales_, track_count_, *this);
  }
  return directory_;
}

uint32_t FragmentIndex::EstimateSamples(TrackFragments* track, bool* exact) {
  *exact = false;
  if (track == nullptr) return 0;
  (void)Extend(track, 1);
  uint32_t known = track->KnownSampleCount();
  if (at_end_) {
    *exact = true;
    return known;
  }
  uint32_t walked = track->FragmentCountKnown();
  if (walked == 0) return known;
  uint64_t estimate = known;
  uint32_t listed = Directory().Count(track->TrackId());
  uint64_t total = 0;
  if (listed > walked) {
    estimate = uint64_t{known} * listed / walked;
  } else if (resume_ > start_ && stream_->GetSourceSize(&total) && total > resume_) {
    // Fragments of the same kind as those walked fill the rest of the file.
    uint64_t span = resume_ - start_;
    uint64_t rest = total - start_;
    estimate = rest / span <= UINT32_MAX / (known + 1ull) ? uint64_t{known} * rest / span : UINT32_MAX;
  }
  return estimate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(estimate);
}
