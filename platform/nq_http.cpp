#include "platform/nq_http.h"

// No network transport is built into this layer yet: every address fails to
// open, so "http://" names end with MP4_ERROR.
void* fetchOpen(const char* /*asciiName*/, uint32_t /*flags*/) { return nullptr; }

namespace {
Mp4Status NoRead(void*, uint64_t, void*, uint32_t, uint32_t* got) {
  *got = 0;
  return MP4_ERROR;
}
int NoSize(void*, uint64_t*) { return 0; }
void NoClose(void*) {}
}  // namespace

const NQsourceOps httpFileOps = {NoRead, NoSize, NoClose};
