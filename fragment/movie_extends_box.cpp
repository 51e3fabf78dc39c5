/*
 * Gathers the children of a "mvex" into one array of per-track defaults and one overall duration.
 * MovieExtendsBox::Read parses each child it knows into a temporary box inside a callback and
 * copies the values out, so nothing points back at the child boxes. Find then searches the array
 * from the front. A failing "trex" hands its status back from the callback, while a "mehd" that
 * ends in MP4_ERROR only sets a flag.
 */
#include "fragment/movie_extends_box.h"

#include <cstring>

#include "box/container.h"
#include "fragment/small_box_payload.h"
#include "platform/nq_memory.h"

TrackExtendsBox::TrackExtendsBox() : FullBox("mp4TrackExtendsBox") {}

Mp4Status TrackExtendsBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&values_.track_id));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&values_.description_index));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&values_.duration));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&values_.size));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&values_.flags));
  return Skip();
}

namespace {

class MovieExtendsHeaderBox : public FullBox {
 public:
  MovieExtendsHeaderBox() : FullBox("mp4MovieExtendsHeaderBox") {}
  Mp4Status Read() override { return Read(UINT64_MAX); }
  // MP4_ERROR when the box is too small for its duration.
  Mp4Status Read(uint64_t limit) {
    SmallBoxPayload payload;
    NQ_RETURN_IF_FAILED(payload.Read(*this, limit));
    nq::ByteReader r = payload.Reader();
    bool fits = ReadVersionAndFlags(r, &version_, &flags_) == MP4_OK;
    if (fits && version_ == 1) {
      // Version 1 needs 12 payload bytes, 4 of version and flags and 8 of duration. Every other
      // version is read as 32 bits and needs 8.
      fits = r.U64(&duration) == MP4_OK;
    } else if (fits) {
      uint32_t narrow = 0;
      fits = r.U32(&narrow) == MP4_OK;
      duration = narrow;
    }
    // A short payload must become MP4_ERROR here, because MovieExtendsBox::Read tolerates that
    // status alone.
    if (!fits) return MP4_ERROR;
    header_size_ += 4;
    return Skip();
  }
  uint64_t duration = 0;
};

}  // namespace

MovieExtendsBox::MovieExtendsBox() : Box("mp4MovieExtendsBox") {}

MovieExtendsBox::~MovieExtendsBox() { NQFree(extends_); }

// The pointer leads into extends_, so a later Read that grows the array may leave it dangling.
const TrackExtends* MovieExtendsBox::Find(uint32_t track_id) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (extends_[i].track_id == track_id) return &extends_[i];
  }
  return nullptr;
}

Mp4Status MovieExtendsBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    if (type == FourCC("mehd")) {
      MovieExtendsHeaderBox header;
      header.Init(&scratch);
      // A "mehd" may not read past the "mvex" that holds it: one at 1000 with size 40 gives a
      // limit of 1040. A size of 0 or a wrapping end gives no bound.
      uint64_t limit = size_ != 0 && !EndWraps() ? start_position_ + size_ : UINT64_MAX;
      Mp4Status status = header.Read(limit);
      // Only the overall duration is lost: the defaults still hold.
      if (status == MP4_ERROR) {
        header_damaged_ = true;
        return scratch.Skip();
      }
      NQ_RETURN_IF_FAILED(status);
      fragment_duration_ = header.duration;
      return MP4_OK;
    }
    if (type != FourCC("trex")) return nq::kSkipChild;
    TrackExtendsBox trex;
    trex.Init(&scratch);
    NQ_RETURN_IF_FAILED(trex.Read());
    // A later "trex" for the same track replaces the earlier one.
    for (uint32_t i = 0; i < count_; ++i) {
      if (extends_[i].track_id == trex.Values().track_id) {
        extends_[i] = trex.Values();
        return MP4_OK;
      }
    }
    // Tested after the search above, so a full array still takes new values for a track it already
    // has.
    if (count_ >= kMaxTrackExtends) return MP4_OK;
    if (!nq::GrowArray(&extends_, count_, &capacity_, 4)) return MP4_ERROR;
    extends_[count_++] = trex.Values();
    return MP4_OK;
  });
}
