#include "movie/movie_header_box.h"

MovieHeaderBox::MovieHeaderBox() : FullBox("mp4MovieHeaderBox") {}

MovieHeaderBox::~MovieHeaderBox() = default;

void MovieHeaderBox::Print() { FullBox::Print(); }

Mp4Status MovieHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (!ReadVersioned(&creation_time_) || !ReadVersioned(&modification_time_)) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&timescale_) != 4) return MP4_END_OF_FILE;
  if (!ReadVersioned(&duration_)) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&rate_) != 4) return MP4_END_OF_FILE;
  if (stream_->ReadUInt16(&volume_) != 2) return MP4_END_OF_FILE;
  uint8_t reserved[10];
  NQ_RETURN_IF_FAILED(stream_->ReadBytes(sizeof reserved, reserved));
  for (uint32_t& m : matrix_)
    if (stream_->ReadUInt32(&m) != 4) return MP4_END_OF_FILE;
  for (int i = 0; i < 6; ++i) {
    uint32_t pre_defined;
    if (stream_->ReadUInt32(&pre_defined) != 4) return MP4_END_OF_FILE;
  }
  if (stream_->ReadUInt32(&next_track_id_) != 4) return MP4_END_OF_FILE;
  return MP4_OK;
}
