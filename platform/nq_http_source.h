// The transport under fetchOpen/httpFileOps: the per-handle counters, for
// the public accessors in platform/nq_http.h.
#ifndef NQMP4CORE_PLATFORM_NQ_HTTP_SOURCE_H
#define NQMP4CORE_PLATFORM_NQ_HTTP_SOURCE_H

#include "platform/nq_http.h"

// `handle` is a live handle from fetchOpen.
nq::HttpStats HttpSourceStats(void* handle);
void HttpSourceResetStats(void* handle);

#endif
