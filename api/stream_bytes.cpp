#include "api/stream_bytes.h"

#include "platform/nq_file_stream.h"

namespace nq {

Mp4Status ReadFileBytes(NQfileStream* stream, uint64_t position, uint64_t size, ByteBuffer* out) {
  out->Clear();
  if (stream == nullptr) return MP4_ERROR;
  uint64_t source_size = 0;
  if (stream->GetSourceSize(&source_size) && (position > source_size || size > source_size - position)) {
    return MP4_END_OF_FILE;
  }
  NQfileStream* own = stream->Clone();
  if (own == nullptr) return MP4_ERROR;
  Mp4Status status = own->Seek(position);
  uint8_t piece[16 * 1024];
  for (uint64_t left = size; status == MP4_OK && left > 0;) {
    uint32_t n = left < sizeof piece ? static_cast<uint32_t>(left) : static_cast<uint32_t>(sizeof piece);
    status = own->ReadBytes(n, piece);
    if (status == MP4_OK) status = out->Append(piece, n);
    left -= n;
  }
  own->Release();
  if (status != MP4_OK) out->Clear();
  return status;
}

}  // namespace nq
