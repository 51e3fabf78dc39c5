// "stsd": the sample entries of a track.
#ifndef NQMP4CORE_ENTRY_SAMPLE_DESCRIPTION_BOX_H
#define NQMP4CORE_ENTRY_SAMPLE_DESCRIPTION_BOX_H

#include "box/box.h"

class SampleDescriptionBox : public FullBox {
 public:
  SampleDescriptionBox();
  ~SampleDescriptionBox() override;

  void Print() override;
  uint32_t Set(uint32_t key, uint32_t value) override;
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] Mp4Status Read() override;

 private:
  uint32_t media_type_ = 0;
};

#endif
