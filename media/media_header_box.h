// "mdhd": the media time scale and duration of a track.
#ifndef NQMP4CORE_MEDIA_MEDIA_HEADER_BOX_H
#define NQMP4CORE_MEDIA_MEDIA_HEADER_BOX_H

#include "box/box.h"

class MediaHeaderBox : public FullBox {
 public:
  MediaHeaderBox();
  ~MediaHeaderBox() override;

  void Print() override;
  // PROP_TIMESCALE: one word. PROP_DURATION: two words, high word first.
  Mp4Status Get(uint32_t key, void* out) override;
  [[nodiscard]] Mp4Status Read() override;

  uint64_t GetCreationTime() const { return creation_time_; }
  uint64_t GetModificationTime() const { return modification_time_; }
  uint64_t GetDuration() const { return duration_; }
  uint32_t GetTimescale() const { return timescale_; }
  uint16_t GetLanguage() const { return language_; }

 private:
  uint64_t creation_time_ = 0;
  uint64_t modification_time_ = 0;
  uint64_t duration_ = 0;
  uint32_t timescale_ = 0;
  uint16_t language_ = 0;  // packed, as stored
};

#endif
