// Four-character codes: 32-bit values, the first character in the most
// significant byte.
#ifndef NQMP4CORE_BOX_FOUR_CC_H
#define NQMP4CORE_BOX_FOUR_CC_H

#include <cstdint>

// The code of the first four bytes at `chars`.
uint32_t BoxID(const char* chars);
// Writes the four characters of `code` and a zero byte (five bytes) to `out`.
void BoxStrID(uint32_t code, char* out);

// Compile-time form for switch labels and tables: FourCC("moov").
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t{static_cast<unsigned char>(s[0])} << 24) | (uint32_t{static_cast<unsigned char>(s[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(s[2])} << 8) | uint32_t{static_cast<unsigned char>(s[3])};
}

#endif
