// "stsd": the sample entries of a track, created by media type and entry type.
#ifndef NQMP4CORE_ENTRY_SAMPLE_DESCRIPTION_BOX_H
#define NQMP4CORE_ENTRY_SAMPLE_DESCRIPTION_BOX_H

#include <cstdint>

#include "box/box.h"

class SampleEntry;

class SampleDescriptionBox : public FullBox {
 public:
  SampleDescriptionBox();
  ~SampleDescriptionBox() override;

  void Print() override;
  // PROP_MEDIA_TYPE: the media type code that selects the entry classes.
  uint32_t Set(uint32_t key, uint32_t value) override;
  // Answers from the entries, asked in order.
  Mp4Status Get(uint32_t key, void* out) override;
  // The box itself, then each entry held.
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] Mp4Status Read() override;

  // The entry of the given media type code and entry type, not yet read, or
  // nullptr when such entries are skipped (or memory runs out).
  static SampleEntry* CreateEntry(uint32_t media_type, uint32_t entry_type);
  // Whether CreateEntry takes that entry type for that media type.
  static bool TakesEntry(uint32_t media_type, uint32_t entry_type);

  uint32_t GetMediaTypeCode() const { return media_type_; }
  uint32_t GetEntryCount() const { return entry_count_; }
  // Entry i, or nullptr when it was skipped, not reached or out of range.
  SampleEntry* GetEntry(uint32_t index) const;
  // Where the first entry lies when it is of a kind not held (a "text",
  // "tmcd" or "mebx" entry): its bytes can still be described. False when
  // the first entry is held or was not reached.
  bool GetSkippedFirstEntry(uint64_t* start, uint64_t* size) const;
  // MP4_OK, or the status of the first configuration box that a tolerant
  // open passed over in an entry it kept (an "avcC" too short for a record).
  Mp4Status GetPassedOverConfiguration() const;

 private:
  uint32_t media_type_ = 0;
  uint32_t entry_count_ = 0;
  SampleEntry** entries_ = nullptr;  // slot_count_ slots, NQMalloc
  uint32_t slot_count_ = 0;
  uint64_t skipped_start_ = 0;  // of entry 0 when it was skipped
  uint64_t skipped_size_ = 0;   // 0: entry 0 held or not reached
};

#endif
