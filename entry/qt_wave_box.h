// "wave": the QuickTime sound description extension, searched for "esds".
#ifndef NQMP4CORE_ENTRY_QT_WAVE_BOX_H
#define NQMP4CORE_ENTRY_QT_WAVE_BOX_H

#include "box/box.h"

class ESDBox;

class QTWaveBox : public Box {
 public:
  QTWaveBox();
  ~QTWaveBox() override;

  void Print() override;
  // The box itself, then its descriptor box.
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // Reads children up to the first "esds", then moves to the end of the box.
  [[nodiscard]] virtual Mp4Status Read();

  ESDBox* GetESDBox() const { return esd_; }

 private:
  // Held by reference: the audio entry may hold the same box.
  ESDBox* esd_ = nullptr;
};

#endif
