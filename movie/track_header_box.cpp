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
  if (version_ == 1) {
    if (stream_->ReadUInt64(&creation_time_) != 8) return MP4_END_OF_FILE;
    if (stream_->ReadUInt64(&modification_time_) != 8) return MP4_END_OF_FILE;
    if (stream_->ReadUInt32(&track_id_) != 4) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(stream_->ReadBytes(4, reserved));
    if (stream_->ReadUInt64(&duration_) != 8) return MP4_END_OF_FILE;
  } else {
    uint32_t value = 0;
    if (stream_->ReadUInt32(&value) != 4) return MP4_END_OF_FILE;
    creation_time_ = value;
    if (stream_->ReadUInt32(&value) != 4) return MP4_END_OF_FILE;
    modification_time_ = value;
    if (stream_->ReadUInt32(&track_id_) != 4) return MP4_END_OF_FILE;
    if (stream_->ReadBytes(4, reserved) != MP4_OK) return MP4_END_OF_FILE;
    if (stream_->ReadUInt32(&value) != 4) return MP4_END_OF_FILE;
    duration_ = value;
  }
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
