// The one way the library says "return unless this succeeded".
#ifndef NQMP4CORE_PLATFORM_NQ_STATUS_H
#define NQMP4CORE_PLATFORM_NQ_STATUS_H

#include "api/nqmp4core_types.h"

// Returns from the enclosing function unless `expr` yields MP4_OK.
#define NQ_RETURN_IF_FAILED(expr)                \
  do {                                           \
    Mp4Status nq_status_ = (expr);               \
    if (nq_status_ != MP4_OK) return nq_status_; \
  } while (0)

#endif
