#include "fragment/fragment_index.h"

#include <new>

#include "box/container.h"
#include "entry/sample_description_box.h"
#include "fragment/movie_extends_box.h"
#include "fragment/track_fragments.h"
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
  stream_ = stream->Clone();
  if (stream_ == nullptr) return MP4_ERROR;
  uint32_t count = movie->GetTrackCount();
  if (count != 0) {
    tracks_ = static_cast<TrackFragments**>(NQMalloc(sizeof(TrackFragments*) * count));
    if (tracks_ == nullptr) return MP4_ERROR;
  }
  for (uint32_t i = 0; i < count; ++i) {
    tracks_[i] = nullptr;
    track_count_ = i + 1;
    TrackBox* track = movie->GetTrack(PROP_TRACK_INDEX, i);
    uint32_t id = 0;
    (void)track->Get(PROP_TRACK_ID, &id);
    // A second track with the same identifier gets no fragments: they
    // could not be told apart.
    if (id == 0 || FindTrack(id) != nullptr) continue;
    uint32_t descriptions = 0;
    uint64_t moov_end = 0;
    Box* found = nullptr;
    if (track->RequestBox(FourCC("stbl"), &found) != 0 && found != nullptr) {
      auto* table = static_cast<SampleTableBox*>(found);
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
    if (status != MP4_OK) damage_ = "the movie extends box cannot be read";
    return status == MP4_OK ? nq::kStopChildren : status;
  });
}

Mp4Status FragmentIndex::WalkOn(const TrackFragments* track, uint64_t want) {
  uint64_t total = 0;
  bool sized = stream_->GetSourceSize(&total);
  NQ_RETURN_IF_FAILED(stream_->Seek(resume_));
  while (stream_->IsEOF() == 0) {
    uint64_t at = stream_->Tell();
    Box box;
    uint32_t type = 0;
    if (box.ReadType(stream_, &type) != MP4_OK) break;  // a header not yet (or never) complete
    uint64_t size = box.GetSize();
    if (size != 0 && size < box.GetHeaderSize()) {
      // Cannot be a box: nothing after it can be found.
      if (damage_ == nullptr) damage_ = "a header after the fragments cannot be a box's; the walk ends there";
      break;
    }
    bool to_end = size == 0 || box.EndWraps();
    if (sized && !to_end && size > total - at) break;  // not complete yet
    if (type == FourCC("moof")) {
      // The fragment's data follows it: a "moof" is taken once the box
      // after it is complete too.
      if (sized && !to_end) {
        uint64_t next = at + size;
        if (next >= total) break;
        NQ_RETURN_IF_FAILED(stream_->Seek(next));
        Box after;
        uint32_t after_type = 0;
        if (after.ReadType(stream_, &after_type) != MP4_OK) break;
        uint64_t after_size = after.GetSize();
        if (after_type == FourCC("mdat") && after_size != 0 && !after.EndWraps() &&
            (after_size < after.GetHeaderSize() || after_size > total - next)) {
          break;
        }
      }
      MovieFragmentBox moof;
      moof.Init(&box);
      NQ_RETURN_IF_FAILED(moof.InitReadPos());
      const char* damage = nullptr;
      Mp4Status status = moof.ReadInto(mvex_, *this, &damage);
      if (status == MP4_ERROR && damage_ == nullptr) damage_ = "a movie fragment cannot be indexed";
      if (status != MP4_OK) {
        // Not read again until a refresh: the data may still be coming.
        at_end_ = true;
        return status == MP4_ERROR ? MP4_ERROR : MP4_OK;
      }
      if (damage != nullptr && damage_ == nullptr) damage_ = damage;
      ++fragment_count_;
      // Far enough for the question asked: the next walk goes on after it.
      if (track != nullptr && track->KnownSampleCount() >= want && !to_end) {
        resume_ = at + size;
        return MP4_OK;
      }
    }
    if (to_end) {
      resume_ = sized ? total : stream_->Tell();
      break;
    }
    NQ_RETURN_IF_FAILED(stream_->Seek(at + size));
    resume_ = at + size;
  }
  at_end_ = true;
  return MP4_OK;
}
