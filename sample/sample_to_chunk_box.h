// "stsc": which chunk holds each sample, in run-length form, read on demand.
#ifndef NQMP4CORE_SAMPLE_SAMPLE_TO_CHUNK_BOX_H
#define NQMP4CORE_SAMPLE_SAMPLE_TO_CHUNK_BOX_H

#include "box/box.h"
#include "sample/run_checkpoints.h"

// Keeps the chunk of the last looked-up sample and the entry whose run holds
// it: the next sample reads nothing within a run and one entry when a run
// ends; any other sample scans the entries from the nearest checkpoint before
// it.
class SampleToChunkBox : public FullBox {
 public:
  SampleToChunkBox();
  ~SampleToChunkBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  // For sample `index` (from 0): the number of samples before it in its
  // chunk, and the chunk's number (from 1). MP4_ERROR when the table places
  // no sample there (no entries, or only chunks without samples).
  [[nodiscard]] Mp4Status GetChunkIndex(uint32_t index, uint32_t* position, uint32_t* chunk);
  // The description index of `chunk`, which must be the chunk that the last
  // GetChunkIndex answered; MP4_ERROR for any other.
  [[nodiscard]] Mp4Status GetSampleDescriptionIndex(uint32_t chunk, uint32_t* description);

  uint32_t GetEntryCount() const { return entry_count_; }

 private:
  // Makes the entry after the current one current.
  [[nodiscard]] Mp4Status AdvanceEntry();
  [[nodiscard]] Mp4Status Sequential();
  [[nodiscard]] Mp4Status Position(uint32_t index);

  uint32_t entry_count_ = 0;
  uint32_t first_chunk_ = 0;
  uint32_t next_first_chunk_ = 0;
  uint32_t samples_per_chunk_ = 0;
  uint32_t description_index_ = 0;
  uint32_t entries_read_ = 0;
  uint32_t next_sample_ = 0;
  uint32_t current_chunk_ = 0;
  uint32_t samples_left_in_chunk_ = 0;
  bool valid_ = true;
  struct Point {
    uint64_t run_start;    // first sample of the entry's run
    uint32_t first_chunk;  // the entry's first_chunk
  };
  nq::RunCheckpoints<Point> checkpoints_;
};

#endif
