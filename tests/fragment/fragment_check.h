// Checks a track handle against the samples it should deliver: in order
// (times, size, position, bytes), in pieces, by sample number in shuffled
// order, by random access stepping both ways and by composition time, with
// the references computed here from the rows.
#ifndef NQMP4CORE_TESTS_FRAGMENT_FRAGMENT_CHECK_H
#define NQMP4CORE_TESTS_FRAGMENT_FRAGMENT_CHECK_H

#include <cstdint>
#include <vector>

#include "api/nqmp4core.h"

namespace nqtest {

struct Row {
  uint64_t dts, cts;
  uint32_t size;
  uint64_t pos;
  bool sync;
};

// Every check on the track with identifier `id` of `file`; `bytes` is the file.
void CheckTrackRows(Mp4CoreFile* file, uint32_t id, const std::vector<Row>& rows, const std::vector<uint8_t>& bytes);

}  // namespace nqtest

#endif
