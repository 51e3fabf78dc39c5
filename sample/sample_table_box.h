// "stbl": the sample tables of a track and the lookups built on them.
#ifndef NQMP4CORE_SAMPLE_SAMPLE_TABLE_BOX_H
#define NQMP4CORE_SAMPLE_SAMPLE_TABLE_BOX_H

#include "box/box.h"

// Everything the track reader needs to know of one sample.
struct tagBoxSample {
  uint32_t size;              // bytes (while delivering: bytes not yet delivered)
  uint32_t chunkNumber;       // from 1
  uint32_t descriptionIndex;  // from 1, as the sample-to-chunk table gives it
  uint64_t chunkOffset;       // file position of the chunk
  uint64_t offsetInChunk;     // sum of the sizes before the sample in its chunk
  uint64_t decodingTime;
  uint64_t compositionTime;
  uint8_t paddingBits;
};

class SampleTableBox : public Box {
 public:
  SampleTableBox();
  ~SampleTableBox() override;

  void Print() override;
  uint32_t Set(uint32_t key, uint32_t value) override;
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  [[nodiscard]] Mp4Status GetSample(uint32_t index, tagBoxSample* sample);
  [[nodiscard]] Mp4Status GetSampleIndexWithCTS(uint64_t time, uint32_t* sampleIndex, uint32_t* randomAccessIndex);
  [[nodiscard]] Mp4Status GetRandomAccessIndexWithSampleIndex(uint32_t sampleIndex, uint32_t* randomAccessIndex);

  uint32_t GetMediaTypeCode() const { return media_type_; }

 private:
  uint32_t media_type_ = 0;
};

#endif
