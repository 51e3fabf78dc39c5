// "mvhd": the movie's time scale, duration and presentation defaults. Read
// and kept; no query answers from it (callers see the media headers' times).
#ifndef NQMP4CORE_MOVIE_MOVIE_HEADER_BOX_H
#define NQMP4CORE_MOVIE_MOVIE_HEADER_BOX_H

#include "box/box.h"

class MovieHeaderBox : public FullBox {
 public:
  MovieHeaderBox();
  ~MovieHeaderBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint64_t GetCreationTime() const { return creation_time_; }
  uint64_t GetModificationTime() const { return modification_time_; }
  uint32_t GetTimescale() const { return timescale_; }
  uint64_t GetDuration() const { return duration_; }
  uint32_t GetRate() const { return rate_; }
  uint16_t GetVolume() const { return volume_; }
  const uint32_t* GetMatrix() const { return matrix_; }
  uint32_t GetNextTrackId() const { return next_track_id_; }

 private:
  uint64_t creation_time_ = 0;
  uint64_t modification_time_ = 0;
  uint32_t timescale_ = 0;
  uint64_t duration_ = 0;
  uint32_t rate_ = 0;
  uint16_t volume_ = 0;
  uint32_t matrix_[9] = {};
  uint32_t next_track_id_ = 0;
};

#endif
