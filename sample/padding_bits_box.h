// "padb": the unused bits at the end of each sample, read on demand.
#ifndef NQMP4CORE_SAMPLE_PADDING_BITS_BOX_H
#define NQMP4CORE_SAMPLE_PADDING_BITS_BOX_H

#include "box/box.h"

// One byte holds the values of two samples; the byte read last is kept, so
// samples in increasing order cost one byte read per two samples.
class PaddingBitsBox : public FullBox {
 public:
  PaddingBitsBox();
  ~PaddingBitsBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  // Pad value (0 to 7) of sample `index`; MP4_ERROR beyond the table.
  [[nodiscard]] Mp4Status GetSamplePadding(uint32_t index, uint8_t* bits);

  uint32_t GetSampleCount() const { return sample_count_; }

 private:
  uint32_t sample_count_ = 0;
  // 64 bits, so that no index makes the one after it wrap to 0.
  uint64_t next_sample_ = 0;
  uint8_t current_byte_ = 0;
  // Bytes of the table that lie within the box.
  uint64_t bytes_held_ = 0;
  bool valid_ = true;
};

#endif
