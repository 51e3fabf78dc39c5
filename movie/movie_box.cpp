#include "movie/movie_box.h"

#include "box/container.h"
#include "movie/metadata_box.h"
#include "movie/movie_header_box.h"
#include "movie/object_descriptor_box.h"
#include "movie/track_box.h"
#include "movie/user_data_box.h"

namespace {

// "mehd" of an "mvex": the whole fragmented movie's duration.
class MovieExtendsHeaderBox : public FullBox {
 public:
  MovieExtendsHeaderBox() : FullBox("mp4MovieExtendsHeaderBox") {}
  [[nodiscard]] Mp4Status Read() override {
    NQ_RETURN_IF_FAILED(FullBox::Read());
    return ReadVersionedField(&duration_);
  }
  uint64_t GetDuration() const { return duration_; }

 private:
  uint64_t duration_ = 0;
};

}  // namespace

MovieBox::MovieBox() : Box("mp4MovieBox") {}

MovieBox::~MovieBox() {
  delete movie_header_;
  for (uint32_t i = 0; i < track_count_; ++i) delete tracks_[i];
  delete object_descriptor_;
  delete user_data_;
  delete metadata_;
}

void MovieBox::Print() {
  Box::Print();
  if (object_descriptor_ != nullptr) object_descriptor_->Print();
  if (movie_header_ != nullptr) movie_header_->Print();
  for (uint32_t i = 0; i < track_count_; ++i) tracks_[i]->Print();
  if (user_data_ != nullptr) user_data_->Print();
}

Mp4Status MovieBox::Get(uint32_t key, void* out) {
  switch (key) {
    case PROP_TRACK_COUNT:
      *static_cast<uint32_t*>(out) = track_count_;
      return MP4_OK;
    case PROP_IOD_DATA:
    case PROP_IOD_SIZE:
      if (object_descriptor_ != nullptr) (void)object_descriptor_->Get(key, out);
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

uint32_t MovieBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {movie_header_, object_descriptor_, user_data_});
}

Mp4Status MovieBox::Read() {
  Mp4Status status = nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("mvhd"): return nq::ReadChildInto(movie_header_, scratch);
      case FourCC("iods"): return nq::ReadChildInto(object_descriptor_, scratch);
      case FourCC("udta"): return nq::ReadChildInto(user_data_, scratch);
      // Phones write their "mdta" metadata here rather than in "udta".
      case FourCC("meta"): return nq::ReadChildInto(metadata_, scratch);
      case FourCC("mvex"): {
        // Only the fact and the duration are kept here (the fragment index
        // reads the track defaults itself): what else the box holds, or a
        // damaged "mehd", does not touch the open.
        has_movie_extends_ = true;
        Box extends;
        extends.Init(&scratch);
        (void)nq::ReadChildren(extends, [this, &extends](Box& child, uint32_t child_type) -> Mp4Status {
          if (child_type != FourCC("mehd")) return nq::kSkipChild;
          MovieExtendsHeaderBox header;
          header.Init(&child);
          // Read within the "mvex" only: a header cut at its end says nothing.
          if (header.Read() == MP4_OK && header.GetSize() >= header.GetHeaderSize() +
                                                                 (header.GetVersion() == 1 ? 8u : 4u) &&
              extends.InsideBox(header.GetStartPosition() + header.GetSize() - 1) != 0) {
            fragment_duration_ = header.GetDuration();
          }
          return nq::kStopChildren;
        });
        return extends.Skip();
      }
      case FourCC("trak"): {
        // The track table is full: later tracks are passed over, and the
        // rest of the movie is still read.
        if (track_count_ >= kMaxTracks) return nq::kSkipChild;
        auto* track = new TrackBox();
        if (track == nullptr) return MP4_ERROR;
        // A track whose Read fails stays in the table.
        tracks_[track_count_++] = track;
        track->Init(&scratch);
        Mp4Status status = track->Read();
        // A tolerant open drops a track it cannot read (not one that a
        // failing source cut short) and reads the others.
        bool tolerant = options_.tolerant;
        if (status == MP4_OK || !tolerant || stream_->LastError() != MP4_OK) return status;
        uint32_t id = 0;
        (void)track->Get(PROP_TRACK_ID, &id);
        if (dropped_count_ < kMaxDropped) dropped_[dropped_count_++] = DroppedTrack{id, status};
        ++dropped_total_;
        delete track;
        tracks_[--track_count_] = nullptr;
        return scratch.Skip();
      }
      default:
        return nq::kSkipChild;
    }
  });
  // Dropping every track leaves no movie.
  if (status == MP4_OK && track_count_ == 0 && dropped_total_ != 0) return dropped_[0].status;
  return status;
}

TrackBox* MovieBox::GetTrack(uint32_t key, uint32_t value) {
  if (key == PROP_TRACK_INDEX) return value < track_count_ ? tracks_[value] : nullptr;
  uint32_t best_count = 0;
  TrackBox* chosen = nullptr;
  for (uint32_t i = 0; i < track_count_; ++i) {
    // The statuses are not looked at: a track that cannot answer writes 0.
    // Room for the widest answer (a duration, a tag_esd); the first word is
    // compared.
    alignas(8) uint32_t answer[8] = {};
    (void)tracks_[i]->Get(key, answer);
    if (answer[0] != value) continue;
    uint32_t samples = 0;
    (void)tracks_[i]->Get(PROP_SAMPLE_COUNT, &samples);
    if (samples > best_count) {
      best_count = samples;
      chosen = tracks_[i];
    }
  }
  return chosen;
}
