// "stbl": the sample tables of a track and the lookups built on them.
#ifndef NQMP4CORE_SAMPLE_SAMPLE_TABLE_BOX_H
#define NQMP4CORE_SAMPLE_SAMPLE_TABLE_BOX_H

#include "box/box.h"

class GenericSampleSizeBox;
class TimeToSampleBox;
class CompositionOffsetBox;
class SampleDescriptionBox;
class SampleToChunkBox;
class GenericChunkOffsetBox;
class SyncSampleBox;
class PaddingBitsBox;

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

// Holds no cache of its own: each table box keeps one built for increasing
// sample order, and GetSample asks them in the fixed order those caches rely
// on (sizes before the offset in the chunk, chunk before its description).
class SampleTableBox : public Box {
 public:
  SampleTableBox();
  ~SampleTableBox() override;

  void Print() override;
  uint32_t Set(uint32_t key, uint32_t value) override;
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  // Fills `sample` for sample `index` (from 0).
  [[nodiscard]] Mp4Status GetSample(uint32_t index, tagBoxSample* sample);
  // The random access point whose composition time is nearest `time` (the
  // earlier one on a tie): its sample number and its place among the points.
  [[nodiscard]] Mp4Status GetSampleIndexWithCTS(uint64_t time, uint32_t* sampleIndex, uint32_t* randomAccessIndex);
  // The place of the random access point nearest sample `sampleIndex`.
  [[nodiscard]] Mp4Status GetRandomAccessIndexWithSampleIndex(uint32_t sampleIndex, uint32_t* randomAccessIndex);

  uint32_t GetMediaTypeCode() const { return media_type_; }

  GenericSampleSizeBox* GetSampleSizes() const { return sample_sizes_; }
  TimeToSampleBox* GetTimeToSample() const { return time_to_sample_; }
  CompositionOffsetBox* GetCompositionOffsets() const { return composition_offsets_; }
  SampleDescriptionBox* GetSampleDescriptions() const { return sample_descriptions_; }
  SampleToChunkBox* GetSampleToChunk() const { return sample_to_chunk_; }
  GenericChunkOffsetBox* GetChunkOffsets() const { return chunk_offsets_; }
  SyncSampleBox* GetSyncSamples() const { return sync_samples_; }
  PaddingBitsBox* GetPaddingBits() const { return padding_bits_; }

 private:
  // Composition time of sample `index`, as GetSample computes it.
  [[nodiscard]] Mp4Status CompositionTimeOf(uint32_t index, uint64_t* time);

  GenericSampleSizeBox* sample_sizes_ = nullptr;
  TimeToSampleBox* time_to_sample_ = nullptr;
  CompositionOffsetBox* composition_offsets_ = nullptr;
  SampleDescriptionBox* sample_descriptions_ = nullptr;
  SampleToChunkBox* sample_to_chunk_ = nullptr;
  GenericChunkOffsetBox* chunk_offsets_ = nullptr;
  SyncSampleBox* sync_samples_ = nullptr;
  PaddingBitsBox* padding_bits_ = nullptr;
  uint32_t media_type_ = 0;

  // Values of the first probes of the time search, by their place in the
  // search tree (see GetSampleIndexWithCTS): a fixed number of slots,
  // allocated at the first search over enough candidates.
  struct ProbeValue {
    uint32_t candidate;  // UINT32_MAX: empty
    uint64_t value;
  };
  static constexpr uint32_t kProbeMemoSlots = 4096;  // the first 12 levels
  static constexpr uint32_t kMinMemoCandidates = 64;
  ProbeValue* probe_memo_ = nullptr;
  bool probe_memo_failed_ = false;
};

#endif
