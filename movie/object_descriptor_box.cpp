#include "movie/object_descriptor_box.h"

#include "platform/nq_memory.h"

ObjectDescriptorBox::ObjectDescriptorBox() : FullBox("mp4ObjectDescriptorBox") {}

ObjectDescriptorBox::~ObjectDescriptorBox() { NQFree(descriptor_); }

void ObjectDescriptorBox::Print() { FullBox::Print(); }

Mp4Status ObjectDescriptorBox::Get(uint32_t key, void* out) {
  switch (key) {
    case PROP_IOD_DATA:
      *static_cast<const uint8_t**>(out) = descriptor_;
      return MP4_OK;
    case PROP_IOD_SIZE:
      *static_cast<uint32_t*>(out) = descriptor_size_;
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

Mp4Status ObjectDescriptorBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  uint64_t left = BytesLeft();
  // A box of size 0 runs to the end of the data; one smaller than its header
  // holds no descriptor (the subtraction would wrap).
  uint64_t wanted = size_ == 0 ? left : PayloadLength32();
  if (wanted == 0) return MP4_OK;
  // Never allocate for bytes the stream cannot deliver: the read would come
  // up short anyway.
  if (wanted > left) return MP4_END_OF_FILE;
  if (wanted > UINT32_MAX) wanted = UINT32_MAX;
  descriptor_ = static_cast<uint8_t*>(NQMalloc(static_cast<size_t>(wanted)));
  if (descriptor_ == nullptr) return MP4_ERROR;
  descriptor_size_ = static_cast<uint32_t>(wanted);
  return stream_->ReadBytes(descriptor_size_, descriptor_);
}
