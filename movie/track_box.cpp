/*
 * Reads the child boxes of one track into members the track owns, and answers property and box
 * lookups from them. Until Read has met a child its pointer stays null, so Print and Get test each
 * one before use. Get picks the header or the media box by the key alone.
 */
#include "movie/track_box.h"

#include "box/container.h"
#include "media/edit_box.h"
#include "media/media_box.h"
#include "media/track_reference_box.h"
#include "movie/track_header_box.h"
#include "movie/user_data_box.h"

TrackBox::TrackBox() : Box("mp4TrackBox") {}

// The getters lend these pointers out, so none of them may be used once the track is gone.
TrackBox::~TrackBox() {
  delete track_header_;
  delete edit_;
  delete user_data_;
  delete track_reference_;
  delete media_;
}

void TrackBox::Print() {
  Box::Print();
  if (track_header_ != nullptr) track_header_->Print();
  if (edit_ != nullptr) edit_->Print();
  if (user_data_ != nullptr) user_data_->Print();
  if (track_reference_ != nullptr) track_reference_->Print();
  if (media_ != nullptr) media_->Print();
}

Mp4Status TrackBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  switch (key) {
    case PROP_TRACK_ID:
      if (track_header_ != nullptr) (void)track_header_->Get(key, out);
      return MP4_OK;
    case PROP_MEDIA_TYPE:
    case PROP_ESD:
    case PROP_SAMPLE_COUNT:
    case PROP_TIMESCALE:
    case PROP_DURATION:
    case PROP_WIDTH:
    case PROP_HEIGHT:
    case PROP_RANDOM_ACCESS_COUNT:
      if (media_ != nullptr) (void)media_->Get(key, out);
      return MP4_OK;
    default:
      // PROP_TRACK_WIDTH and PROP_TRACK_HEIGHT end here although the header knows them; ask
      // GetTrackHeader() for those.
      return MP4_ERROR;
  }
}

uint32_t TrackBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {track_header_, edit_, user_data_, track_reference_, media_});
}

Mp4Status TrackBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      // The member itself is passed, so a repeated child takes the place of the earlier one.
      case FourCC("tkhd"): return nq::ReadChildInto(track_header_, scratch);
      case FourCC("edts"): return nq::ReadChildInto(edit_, scratch);
      case FourCC("tref"): return nq::ReadChildInto(track_reference_, scratch);
      case FourCC("udta"): return nq::ReadChildInto(user_data_, scratch);
      case FourCC("mdia"): return nq::ReadChildInto(media_, scratch);
      default: return nq::kSkipChild;
    }
  });
}
