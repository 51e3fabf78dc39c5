/*
 * Reads 3-bit padding values, two samples to a byte. Read sets the limits, and GetSamplePadding
 * seeks only when a sample does not follow the last one answered. Any failure clears valid_, which
 * forces a seek next time.
 */
#include "sample/padding_bits_box.h"

PaddingBitsBox::PaddingBitsBox() : FullBox("mp4PaddingBitsBox") {}

PaddingBitsBox::~PaddingBitsBox() = default;

Mp4Status PaddingBitsBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&sample_count_));
  bytes_held_ = BytesLeft();
  return SwitchToPrivateStream();
}

Mp4Status PaddingBitsBox::GetSamplePadding(uint32_t index, uint8_t* bits) {
  if (index >= sample_count_ || index / 2 >= bytes_held_) return MP4_ERROR;
  bool sequential = valid_ && next_sample_ == index;
  if (!sequential) {
    Mp4Status status = GoToPosition(4 + uint64_t{index / 2});
    if (status != MP4_OK) {
      valid_ = false;
      return status;
    }
  }
  // An odd sample in sequence reuses the byte its even neighbour read; after a jump it must be
  // read. From 0x35, the even sample gets 3 and the odd one 5.
  if (!sequential || index % 2 == 0) {
    Mp4Status status = stream_->ReadU8(&current_byte_);
    if (status != MP4_OK) {
      valid_ = false;
      return status;
    }
  }
  *bits = index % 2 == 0 ? (current_byte_ >> 4) & 7 : current_byte_ & 7;
  next_sample_ = uint64_t{index} + 1;
  valid_ = true;
  return MP4_OK;
}

void PaddingBitsBox::Print() {
  FullBox::Print();
  uint8_t bits = 0;
  for (uint32_t i = 0; i < sample_count_; ++i) {
    if (GetSamplePadding(i, &bits) != MP4_OK) break;
  }
}
