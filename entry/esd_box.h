// "esds": the MPEG-4 elementary stream descriptor, kept as stored bytes.
#ifndef NQMP4CORE_ENTRY_ESD_BOX_H
#define NQMP4CORE_ENTRY_ESD_BOX_H

#include <cstdint>

#include "box/box.h"

class ESDBox : public FullBox {
 public:
  ESDBox();
  ~ESDBox() override;

  void Print() override;
  // PROP_CONFIG_DATA, PROP_CONFIG_SIZE; nothing written for other keys.
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // Reads version and flags, then the rest of the box as the descriptor.
  [[nodiscard]] Mp4Status Read() override;

  // A descriptor box of size 0 claims the rest of the file; inside an entry
  // of known size it is taken to end where `parent` ends.
  void LimitTo(const Box& parent);

  uint32_t GetDescriptorSize() const { return descriptor_size_; }
  const uint8_t* GetDescriptor() const { return descriptor_; }

 private:
  uint32_t descriptor_size_ = 0;
  uint8_t* descriptor_ = nullptr;  // NQMalloc; nullptr when the size is 0
};

#endif
