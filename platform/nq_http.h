// The HTTP source of the runtime layer: progressive download by byte ranges.
#ifndef NQMP4CORE_PLATFORM_NQ_HTTP_H
#define NQMP4CORE_PLATFORM_NQ_HTTP_H

#include <cstdint>

#include "platform/nq_source.h"

// Opens an "http://" address (an ASCII string); `flags` is the platform's
// open flags (0x20 from the file open). Returns a handle for OpenWithOps with
// httpFileOps, or nullptr when the address cannot be opened.
void* fetchOpen(const char* asciiName, uint32_t flags);

// The operations of an HTTP handle from fetchOpen.
extern const NQsourceOps httpFileOps;

#endif
