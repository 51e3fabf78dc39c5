/*
 * Copies names to ASCII and compares strings byte by byte, folding only A to Z, whatever the
 * locale.
 */
#include "platform/nq_string.h"

#include <cstring>

#include "platform/nq_memory.h"

char* NQnonAsciiToAscii(const char* name) {
  if (name == nullptr) return nullptr;
  size_t length = std::strlen(name);
  auto* copy = static_cast<char*>(NQMalloc(length + 1));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    copy[i] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  copy[length] = '\0';
  return copy;
}

int NQNCompareAsciiCaseInsensitively(const char* a, const char* b, uint32_t n) {
  if (a == nullptr || b == nullptr) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb) return 0;
    // Both strings end here; going on would read past their terminators.
    if (ca == '\0') return 1;
  }
  return 1;
}
