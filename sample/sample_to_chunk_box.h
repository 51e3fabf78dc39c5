// "stsc": which chunk holds each sample, in run-length form, read on demand.
#ifndef NQMP4CORE_SAMPLE_SAMPLE_TO_CHUNK_BOX_H
#define NQMP4CORE_SAMPLE_SAMPLE_TO_CHUNK_BOX_H

#include "box/box.h"
#include "sample/run_cursor.h"

// Entry e's run is its chunks, from its first_chunk up to the next entry's,
// each with samples_per_chunk samples: no chunk when the next entry starts
// at or before it (a first_chunk that goes back), no sample when
// samples_per_chunk is 0. The run cursor places a sample in its run; the
// chunk and the place in it follow, by one step from the last answer when
// the sample is the next one.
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
  template <class, class>
  friend class nq::RunCursor;
  struct Run {
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
    uint32_t description;
  };
  // The next entry's first_chunk, read ahead: it ends the current run.
  struct Carry {
    uint32_t first_chunk;
  };
  // The cursor reads entries with these; inline (defined in the .cpp file)
  // because a pass over one-sample runs calls ReadRun for every sample.
  [[nodiscard]] inline Mp4Status ReadRun(uint32_t entry, Carry* carry, uint64_t* length, Run* run);
  [[nodiscard]] Mp4Status SeekEntry(uint32_t entry, Carry* carry);
  // Chunk and place of the sample `within` samples into the current run.
  [[nodiscard]] inline Mp4Status Place(uint64_t within, bool continued);

  uint32_t entry_count_ = 0;
  uint32_t chunk_ = 0;
  uint32_t position_ = 0;
  // False when the last lookup failed: no chunk is current.
  bool valid_ = false;
  nq::RunCursor<Run, Carry> cursor_;
};

#endif
