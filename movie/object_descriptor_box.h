// "iods": the initial object descriptor, kept as stored and handed out whole.
#ifndef NQMP4CORE_MOVIE_OBJECT_DESCRIPTOR_BOX_H
#define NQMP4CORE_MOVIE_OBJECT_DESCRIPTOR_BOX_H

#include "box/box.h"

class ObjectDescriptorBox : public FullBox {
 public:
  ObjectDescriptorBox();
  ~ObjectDescriptorBox() override;

  void Print() override;
  // PROP_IOD_DATA: the address of the bytes; PROP_IOD_SIZE: their count.
  Mp4Status Get(uint32_t key, void* out) override;
  [[nodiscard]] Mp4Status Read() override;

 private:
  uint32_t descriptor_size_ = 0;
  uint8_t* descriptor_ = nullptr;  // NQMalloc'd; nullptr when there are no bytes
};

#endif
