/*
 * Copies the first bytes of a box's payload into a fixed buffer, bounded by the box, its holder
 * and the buffer's capacity, for a ByteReader to parse.
 */
#include "fragment/small_box_payload.h"

#include "box/box.h"
#include "platform/nq_file_stream.h"

Mp4Status SmallBoxPayload::Read(Box& box, uint64_t limit) {
  NQfileStream* stream = box.GetStream();
  if (stream == nullptr) return MP4_ERROR;
  uint64_t start = box.GetStartPosition();
  if (box.GetHeaderSize() > UINT64_MAX - start) return MP4_ERROR;
  position_ = start + box.GetHeaderSize();
  uint64_t end = limit;
  uint64_t size = box.GetSize();
  if (size != 0 && !box.EndWraps() && start + size < end) end = start + size;
  uint64_t room = end > position_ ? end - position_ : 0;
  length_ = room < kCapacity ? static_cast<size_t>(room) : kCapacity;
  NQ_RETURN_IF_FAILED(stream->Seek(position_));
  // An empty payload is no error here; the caller's first read of a field reports it.
  if (length_ == 0) return MP4_OK;
  return stream->ReadBytes(static_cast<uint32_t>(length_), bytes_);
}

Mp4Status ReadVersionAndFlags(nq::ByteReader& reader, uint8_t* version, uint32_t* flags) {
  NQ_RETURN_IF_FAILED(reader.U8(version));
  return reader.U24(flags);
}
