/*
 * Decodes the header's fixed run of fields from the stream into members, which Get hands out
 * unconverted. FullBox::Read has to come first: the version it reads sets the width of the times
 * and the duration, and so the place of everything after them.
 */
#include "movie/track_header_box.h"

TrackHeaderBox::TrackHeaderBox() : FullBox("mp4TrackHeaderBox") {}

TrackHeaderBox::~TrackHeaderBox() = default;

void TrackHeaderBox::Print() { FullBox::Print(); }

Mp4Status TrackHeaderBox::Get(uint32_t key, void* out) {
  switch (key) {
    case PROP_TRACK_ID: *static_cast<uint32_t*>(out) = track_id_; return MP4_OK;
    case PROP_TRACK_WIDTH: *static_cast<uint32_t*>(out) = width_; return MP4_OK;
    case PROP_TRACK_HEIGHT: *static_cast<uint32_t*>(out) = height_; return MP4_OK;
    default: return MP4_ERROR;
  }
}

// The payload with version and flags is 84 bytes in version 0 and 96 in version 1, whose three
// versioned fields take 8 bytes instead of 4. A failure part way leaves the fields read so far in
// place.
Mp4Status TrackHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  uint8_t reserved[4];
  NQ_RETURN_IF_FAILED(ReadVersionedField(&creation_time_));
  NQ_RETURN_IF_FAILED(ReadVersionedField(&modification_time_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&track_id_));
  // A version 1 box hands on the status of its reserved bytes; the others
  // report a short read.
  Mp4Status reserved_status = stream_->ReadBytes(4, reserved);
  if (reserved_status != MP4_OK) return version_ == 1 ? reserved_status : MP4_END_OF_FILE;
  NQ_RETURN_IF_FAILED(ReadVersionedField(&duration_));
  uint64_t reserved_pair;
  NQ_RETURN_IF_FAILED(stream_->ReadU64(&reserved_pair));
  uint16_t alternate_group, reserved_half;
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&layer_));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&alternate_group));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&volume_));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&reserved_half));
  for (uint32_t& m : matrix_)
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&m));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&width_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&height_));
  return MP4_OK;
}
