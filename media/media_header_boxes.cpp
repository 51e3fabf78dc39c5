/*
 * Reads the small header boxes that go with the different kinds of media. The full boxes read
 * their version and flags through FullBox::Read first and then take their own fields in stream
 * order, stopping at the first failure. Reserved fields are read to advance the stream and then
 * dropped.
 */
#include "media/media_header_boxes.h"

VideoMediaHeaderBox::VideoMediaHeaderBox() : FullBox("mp4VideoMediaHeaderBox") {}
VideoMediaHeaderBox::~VideoMediaHeaderBox() = default;
void VideoMediaHeaderBox::Print() { FullBox::Print(); }

Mp4Status VideoMediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&graphics_mode_));
  // Fills the array in place, so after a failed read the earlier components keep their new values.
  for (uint16_t& c : op_color_) NQ_RETURN_IF_FAILED(stream_->ReadU16(&c));
  return MP4_OK;
}

SoundMediaHeaderBox::SoundMediaHeaderBox() : FullBox("mp4SoundMediaHeaderBox") {}
SoundMediaHeaderBox::~SoundMediaHeaderBox() = default;
void SoundMediaHeaderBox::Print() { FullBox::Print(); }

Mp4Status SoundMediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&balance_));
  uint16_t reserved;
  // The reserved field's status is the result, so a box cut off here fails even though the balance
  // was read.
  return stream_->ReadU16(&reserved);
}

HintMediaHeaderBox::HintMediaHeaderBox() : FullBox("mp4HintMediaHeaderBox") {}
HintMediaHeaderBox::~HintMediaHeaderBox() = default;
void HintMediaHeaderBox::Print() { FullBox::Print(); }

// The fields after the version and flags take 16 bytes: 2 + 2 + 4 + 4 + 4.
Mp4Status HintMediaHeaderBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&max_pdu_size_));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&avg_pdu_size_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&max_bitrate_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&avg_bitrate_));
  uint32_t reserved;
  return stream_->ReadU32(&reserved);
}

Mpeg4MediaHeaderBox::Mpeg4MediaHeaderBox() : FullBox("mp4Mpeg4MediaHeaderBox") {}
Mpeg4MediaHeaderBox::~Mpeg4MediaHeaderBox() = default;
void Mpeg4MediaHeaderBox::Print() { FullBox::Print(); }
// Nothing is read beyond the version and flags.
Mp4Status Mpeg4MediaHeaderBox::Read() { return FullBox::Read(); }

BaseMediaHeaderBox::BaseMediaHeaderBox() : Box("BaseMediaHeaderBox") {}
BaseMediaHeaderBox::~BaseMediaHeaderBox() = default;
void BaseMediaHeaderBox::Print() { Box::Print(); }
// A plain box with no version or flags; it succeeds without touching the stream, so any payload is
// still unread on return.
Mp4Status BaseMediaHeaderBox::Read() { return MP4_OK; }

BaseMediaInformationBox::BaseMediaInformationBox() : FullBox("BaseMediaInformationBox") {}
BaseMediaInformationBox::~BaseMediaInformationBox() = default;
void BaseMediaInformationBox::Print() { FullBox::Print(); }

// Holds the video header's fields followed by the sound header's, so one box serves both kinds of
// media. The order of the reads is the stored order and must stay as it is.
Mp4Status BaseMediaInformationBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&graphics_mode_));
  for (uint16_t& c : op_color_) NQ_RETURN_IF_FAILED(stream_->ReadU16(&c));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&balance_));
  uint16_t reserved;
  return stream_->ReadU16(&reserved);
}
