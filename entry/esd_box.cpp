#include "entry/esd_box.h"

#include "platform/nq_memory.h"

ESDBox::ESDBox() : FullBox("mp4ESDBox") {}

ESDBox::~ESDBox() { NQFree(descriptor_); }

void ESDBox::Print() { FullBox::Print(); }

Mp4Status ESDBox::Get(uint32_t key, void* out) {
  switch (key) {
    case PROP_CONFIG_DATA:
      *static_cast<const uint8_t**>(out) = descriptor_;
      return MP4_OK;
    case PROP_CONFIG_SIZE:
      *static_cast<uint32_t*>(out) = descriptor_size_;
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

uint32_t ESDBox::RequestBox(uint32_t type, Box** out) { return Box::RequestBox(type, out); }

void ESDBox::LimitTo(const Box& parent) {
  if (size_ != 0 || parent.GetSize() == 0 || parent.EndWraps()) return;
  uint64_t end = parent.GetStartPosition() + parent.GetSize();
  if (end > start_position_) size_ = end - start_position_;
}

Mp4Status ESDBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (size_ == 0) {
    // A descriptor "to the end of the file" has no usable length: keep none;
    // the box claims the rest of the stream, so nothing after it is read.
    return Skip();
  }
  // A box smaller than its own header holds no descriptor (the subtraction
  // would wrap into a huge length).
  uint32_t size = PayloadLength32();
  if (size == 0) return MP4_OK;
  // The descriptor must lie in the data the stream still holds: a shorter
  // stream could never fill the buffer, so none is allocated.
  if (size > BytesLeft()) return MP4_END_OF_FILE;
  auto* bytes = static_cast<uint8_t*>(NQMalloc(size));
  if (bytes == nullptr) return MP4_ERROR;
  Mp4Status status = stream_->ReadBytes(size, bytes);
  if (status != MP4_OK) {
    // A descriptor cut short is of no use to a decoder.
    NQFree(bytes);
    return status;
  }
  descriptor_ = bytes;
  descriptor_size_ = size;
  return MP4_OK;
}
