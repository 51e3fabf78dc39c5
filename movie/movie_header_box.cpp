/*
 * Reads the movie-wide header fields in their stored order, stopping at the first failed read and
 * returning its status, with the fields not yet reached left at zero.
 */
#include "movie/movie_header_box.h"

MovieHeaderBox::MovieHeaderBox() : FullBox("mp4MovieHeaderBox") {}

MovieHeaderBox::~MovieHeaderBox() = default;

void MovieHeaderBox::Print() { FullBox::Print(); }

Mp4Status MovieHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(ReadVersionedField(&creation_time_));
  NQ_RETURN_IF_FAILED(ReadVersionedField(&modification_time_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&timescale_));
  NQ_RETURN_IF_FAILED(ReadVersionedField(&duration_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&rate_));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&volume_));
  uint8_t reserved[10];
  NQ_RETURN_IF_FAILED(stream_->ReadBytes(sizeof reserved, reserved));
  for (uint32_t& m : matrix_)
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&m));
  // These six words are read only to bring the stream to the track ID behind them.
  for (int i = 0; i < 6; ++i) {
    uint32_t pre_defined;
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&pre_defined));
  }
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&next_track_id_));
  return MP4_OK;
}
