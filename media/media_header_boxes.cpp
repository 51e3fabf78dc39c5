#include "media/media_header_boxes.h"

namespace {

[[nodiscard]] Mp4Status Read16(NQfileStream* stream, uint16_t* value) {
  return stream->ReadUInt16(value) == 2 ? MP4_OK : MP4_END_OF_FILE;
}

[[nodiscard]] Mp4Status Read32(NQfileStream* stream, uint32_t* value) {
  return stream->ReadUInt32(value) == 4 ? MP4_OK : MP4_END_OF_FILE;
}

}  // namespace

VideoMediaHeaderBox::VideoMediaHeaderBox() : FullBox("mp4VideoMediaHeaderBox") {}
VideoMediaHeaderBox::~VideoMediaHeaderBox() = default;
void VideoMediaHeaderBox::Print() { FullBox::Print(); }

Mp4Status VideoMediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(Read16(stream_, &graphics_mode_));
  for (uint16_t& c : op_color_) NQ_RETURN_IF_FAILED(Read16(stream_, &c));
  return MP4_OK;
}

SoundMediaHeaderBox::SoundMediaHeaderBox() : FullBox("mp4SoundMediaHeaderBox") {}
SoundMediaHeaderBox::~SoundMediaHeaderBox() = default;
void SoundMediaHeaderBox::Print() { FullBox::Print(); }

Mp4Status SoundMediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(Read16(stream_, &balance_));
  uint16_t reserved;
  return Read16(stream_, &reserved);
}

HintMediaHeaderBox::HintMediaHeaderBox() : FullBox("mp4HintMediaHeaderBox") {}
HintMediaHeaderBox::~HintMediaHeaderBox() = default;
void HintMediaHeaderBox::Print() { FullBox::Print(); }

Mp4Status HintMediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(Read16(stream_, &max_pdu_size_));
  NQ_RETURN_IF_FAILED(Read16(stream_, &avg_pdu_size_));
  NQ_RETURN_IF_FAILED(Read32(stream_, &max_bitrate_));
  NQ_RETURN_IF_FAILED(Read32(stream_, &avg_bitrate_));
  uint32_t reserved;
  return Read32(stream_, &reserved);
}

Mpeg4MediaHeaderBox::Mpeg4MediaHeaderBox() : FullBox("mp4Mpeg4MediaHeaderBox") {}
Mpeg4MediaHeaderBox::~Mpeg4MediaHeaderBox() = default;
void Mpeg4MediaHeaderBox::Print() { FullBox::Print(); }
Mp4Status Mpeg4MediaHeaderBox::Read() { return FullBox::Read(); }

BaseMediaHeaderBox::BaseMediaHeaderBox() : Box("BaseMediaHeaderBox") {}
BaseMediaHeaderBox::~BaseMediaHeaderBox() = default;
void BaseMediaHeaderBox::Print() { Box::Print(); }
Mp4Status BaseMediaHeaderBox::Read() { return MP4_OK; }

BaseMediaInformationBox::BaseMediaInformationBox() : FullBox("BaseMediaInformationBox") {}
BaseMediaInformationBox::~BaseMediaInformationBox() = default;
void BaseMediaInformationBox::Print() { FullBox::Print(); }

Mp4Status BaseMediaInformationBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(Read16(stream_, &graphics_mode_));
  for (uint16_t& c : op_color_) NQ_RETURN_IF_FAILED(Read16(stream_, &c));
  NQ_RETURN_IF_FAILED(Read16(stream_, &balance_));
  uint16_t reserved;
  return Read16(stream_, &reserved);
}
