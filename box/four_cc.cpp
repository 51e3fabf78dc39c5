/*
 * Converts between four characters and a 32-bit code with explicit shifts, so neither direction
 * depends on the byte order of the host.
 */
#include "box/four_cc.h"

uint32_t BoxID(const char* chars) {
  const auto* c = reinterpret_cast<const unsigned char*>(chars);
  return (uint32_t{c[0]} << 24) + (uint32_t{c[1]} << 16) + (uint32_t{c[2]} << 8) + uint32_t{c[3]};
}

void BoxStrID(uint32_t code, char* out) {
  out[0] = static_cast<char>((code >> 24) & 0xFF);
  out[1] = static_cast<char>((code >> 16) & 0xFF);
  out[2] = static_cast<char>((code >> 8) & 0xFF);
  out[3] = static_cast<char>(code & 0xFF);
  out[4] = '\0';
}
