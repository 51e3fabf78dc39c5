// MPEG-4 visual and audio sample entries: "mp4v", "mp4a" and the other types
// the sample description box sends to them, with their descriptor boxes.
#ifndef NQMP4CORE_ENTRY_MP4_SAMPLE_ENTRIES_H
#define NQMP4CORE_ENTRY_MP4_SAMPLE_ENTRIES_H

#include "entry/sample_entry.h"

class ESDBox;
class QTWaveBox;
class NeroAC3Box;

class MP4VisualSampleEntry : public VisualSampleEntry {
 public:
  MP4VisualSampleEntry();
  ~MP4VisualSampleEntry() override;

  void Print() override;
  // The entry itself, then the descriptor box.
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // The visual fields, then the next box inside the entry as the descriptor
  // box whatever its type; then the end of the entry ("appl" and "3IVX"
  // entries go there even when it lies before the descriptor's end).
  [[nodiscard]] Mp4Status Read() override;

  ESDBox* GetESDBox() const { return esd_; }

 private:
  Box* ConfigurationBox() const override;

  ESDBox* esd_ = nullptr;  // owned
};

class MP4AudioSampleEntry : public AudioSampleEntry {
 public:
  MP4AudioSampleEntry();
  ~MP4AudioSampleEntry() override;

  void Print() override;
  // The entry itself, then the descriptor box ("wave" and "dac3" are not
  // searched).
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // The audio fields, then the children: "esds", "wave" (whose descriptor
  // becomes the entry's and ends the children) and "dac3".
  [[nodiscard]] Mp4Status Read() override;

  ESDBox* GetESDBox() const { return esd_; }
  QTWaveBox* GetWaveBox() const { return wave_; }
  NeroAC3Box* GetAC3Box() const { return ac3_; }

 private:
  Box* ConfigurationBox() const override;

  // All three held by reference: the descriptor box may be the one inside
  // the "wave" box, which holds its own reference.
  ESDBox* esd_ = nullptr;
  QTWaveBox* wave_ = nullptr;
  NeroAC3Box* ac3_ = nullptr;
};

#endif
