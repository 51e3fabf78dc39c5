/*
 * Reads the times, time scale, duration and language of an "mdhd" box in stream order, and hands
 * out the time scale and duration through Get. FullBox::Read has to run first, as it reads the
 * version that the versioned fields depend on.
 */
#include "media/media_header_box.h"

MediaHeaderBox::MediaHeaderBox() : FullBox("mp4MediaHeaderBox") {}

MediaHeaderBox::~MediaHeaderBox() = default;

void MediaHeaderBox::Print() { FullBox::Print(); }

Mp4Status MediaHeaderBox::Get(uint32_t key, void* out) {
  auto* words = static_cast<uint32_t*>(out);
  switch (key) {
    case PROP_TIMESCALE:
      words[0] = timescale_;
      return MP4_OK;
    case PROP_DURATION:
      // A duration of 0x100000002 gives the words 1 and 2.
      words[0] = static_cast<uint32_t>(duration_ >> 32);
      words[1] = static_cast<uint32_t>(duration_);
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

Mp4Status MediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(ReadVersionedField(&creation_time_));
  NQ_RETURN_IF_FAILED(ReadVersionedField(&modification_time_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&timescale_));
  NQ_RETURN_IF_FAILED(ReadVersionedField(&duration_));
  uint16_t pre_defined;
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&language_));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&pre_defined));
  return MP4_OK;
}
