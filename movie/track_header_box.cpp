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

Mp4Status TrackHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  uint8_t reserved[8];
  if (!ReadVersioned(&creation_time_) || !ReadVersioned(&modification_time_)) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&track_id_) != 4) return MP4_END_OF_FILE;
  // A version 1 box hands on the status of its reserved bytes; the others
  // report a short read.
  Mp4Status reserved_status = stream_->ReadBytes(4, reserved);
  if (reserved_status != MP4_OK) return version_ == 1 ? reserved_status : MP4_END_OF_FILE;
  if (!ReadVersioned(&duration_)) return MP4_END_OF_FILE;
  if (stream_->ReadBytes(8, reserved) != MP4_OK) return MP4_END_OF_FILE;
  uint16_t alternate_group;
  if (stream_->ReadUInt16(&layer_) != 2) return MP4_END_OF_FILE;
  if (stream_->ReadUInt16(&alternate_group) != 2) return MP4_END_OF_FILE;
  if (stream_->ReadUInt16(&volume_) != 2) return MP4_END_OF_FILE;
  if (stream_->ReadBytes(2, reserved) != MP4_OK) return MP4_END_OF_FILE;
  for (uint32_t& m : matrix_)
    if (stream_->ReadUInt32(&m) != 4) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&width_) != 4) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&height_) != 4) return MP4_END_OF_FILE;
  return MP4_OK;
}
