// "stss": the random access points of a track, read on demand.
#ifndef NQMP4CORE_SAMPLE_SYNC_SAMPLE_BOX_H
#define NQMP4CORE_SAMPLE_SYNC_SAMPLE_BOX_H

#include "box/box.h"

// No cache: every lookup positions the private stream (a seek within its
// buffered window is free).
class SyncSampleBox : public FullBox {
 public:
  SyncSampleBox();
  ~SyncSampleBox() override;

  void Print() override;
  // Clears the first word of `out`; PROP_SYNC_SAMPLE_COUNT only.
  Mp4Status Get(uint32_t key, void* out) override;
  [[nodiscard]] Mp4Status Read() override;

  // Sample number (from 0) of sync sample `index` (from 0); MP4_ERROR
  // beyond the table.
  [[nodiscard]] Mp4Status GetRandomAccessPoint(uint32_t index, uint32_t* sample);

  uint32_t GetEntryCount() const { return entry_count_; }

 private:
  uint32_t entry_count_ = 0;
  uint32_t entries_held_ = 0;
};

#endif
