// The child boxes of a box held in memory, for the configuration readers.
#ifndef NQMP4CORE_ENTRY_CHILD_BOXES_H
#define NQMP4CORE_ENTRY_CHILD_BOXES_H

#include <cstddef>
#include <cstdint>

#include "entry/config_reader.h"

namespace nq {

// Calls `visit(type, payload, payload_size)` for each child box in `data`.
// A 64-bit size and size 0 (to the end) are understood; a header or a size
// that runs past `data`, or a size below the header, ends the walk with
// MP4_END_OF_FILE. Fewer than 8 bytes left (a zero terminator, padding) end
// it quietly. The first status other than MP4_OK from `visit` is returned.
template <class Visit>
[[nodiscard]] Mp4Status ForEachChild(const uint8_t* data, size_t size, Visit&& visit) {
  ByteReader r(data, size);
  while (r.Left() >= 8) {
    uint32_t size32 = 0, type = 0;
    NQ_RETURN_IF_FAILED(r.U32(&size32));
    NQ_RETURN_IF_FAILED(r.U32(&type));
    uint64_t box_size = size32;
    uint64_t header = 8;
    if (size32 == 1) {
      NQ_RETURN_IF_FAILED(r.U64(&box_size));
      header = 16;
    } else if (size32 == 0) {
      box_size = header + r.Left();
    }
    if (box_size < header || box_size - header > r.Left()) return MP4_END_OF_FILE;
    const uint8_t* payload = nullptr;
    NQ_RETURN_IF_FAILED(r.Bytes(static_cast<size_t>(box_size - header), &payload));
    NQ_RETURN_IF_FAILED(visit(type, payload, static_cast<size_t>(box_size - header)));
  }
  return MP4_OK;
}

}  // namespace nq

#endif
