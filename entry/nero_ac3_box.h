// "dac3": the AC-3 specific box (ETSI TS 102 366).
#ifndef NQMP4CORE_ENTRY_NERO_AC3_BOX_H
#define NQMP4CORE_ENTRY_NERO_AC3_BOX_H

#include <cstdint>

#include "box/box.h"

class NeroAC3Box : public Box {
 public:
  NeroAC3Box();
  ~NeroAC3Box() override;

  void Print() override;
  // Reads the first two payload bytes, then switches to a private stream.
  [[nodiscard]] virtual Mp4Status Read();
  // Stores the second payload byte (the bit stream identification) when
  // `out` is given; MP4_OK in every case.
  Mp4Status getAC3BSID(uint8_t* out);

  uint8_t GetFirstByte() const { return first_; }

 private:
  uint8_t first_ = 0;
  uint8_t second_ = 0;
};

#endif
