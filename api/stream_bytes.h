// Bytes of the file read for one question (a sample, a sample entry)
// through a stream of their own, so that a track's reading position does
// not move.
#ifndef NQMP4CORE_API_STREAM_BYTES_H
#define NQMP4CORE_API_STREAM_BYTES_H

#include <cstdint>

#include "entry/codec_configuration.h"

class NQfileStream;

namespace nq {

// The `size` bytes at `position` into `out`. Where the source's size is
// known, bytes it does not hold are not asked for (MP4_END_OF_FILE, nothing
// allocated); otherwise they are read piece by piece, so that memory grows
// only with what the source delivers. The read's status otherwise.
[[nodiscard]] Mp4Status ReadFileBytes(NQfileStream* stream, uint64_t position, uint64_t size, ByteBuffer* out);

}  // namespace nq

#endif
