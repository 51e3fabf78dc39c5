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
      words[0] = static_cast<uint32_t>(duration_ >> 32);
      words[1] = static_cast<uint32_t>(duration_);
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

Mp4Status MediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (!ReadVersioned(&creation_time_) || !ReadVersioned(&modification_time_)) return MP4_END_OF_FILE;
  if (stream_->ReadUInt32(&timescale_) != 4) return MP4_END_OF_FILE;
  if (!ReadVersioned(&duration_)) return MP4_END_OF_FILE;
  uint16_t pre_defined;
  if (stream_->ReadUInt16(&language_) != 2) return MP4_END_OF_FILE;
  if (stream_->ReadUInt16(&pre_defined) != 2) return MP4_END_OF_FILE;
  return MP4_OK;
}
