// String helpers of the runtime layer.
#ifndef NQMP4CORE_PLATFORM_NQ_STRING_H
#define NQMP4CORE_PLATFORM_NQ_STRING_H

#include <cstdint>

// ASCII copy of a zero-terminated UTF-8 name: every byte above 0x7F becomes
// '?'. Freed with NQFree. nullptr when `name` is nullptr or memory runs out.
char* NQnonAsciiToAscii(const char* name);

// Nonzero when the first `n` characters of `a` and `b` agree, ASCII case
// ignored. A string that ends before `n` characters agrees only with a
// string that ends at the same place.
int NQNCompareAsciiCaseInsensitively(const char* a, const char* b, uint32_t n);

#endif
