// "tkhd": the track identifier, times, layer, volume, matrix and the track's
// presentation size.
#ifndef NQMP4CORE_MOVIE_TRACK_HEADER_BOX_H
#define NQMP4CORE_MOVIE_TRACK_HEADER_BOX_H

#include "box/box.h"

// Holds the header's values as stored, so callers do the scaling. They stay zero until Read fills
// them.
class TrackHeaderBox : public FullBox {
 public:
  TrackHeaderBox();
  ~TrackHeaderBox() override;

  void Print() override;
  // PROP_TRACK_ID, PROP_TRACK_WIDTH, PROP_TRACK_HEIGHT (16.16 as stored).
  Mp4Status Get(uint32_t key, void* out) override;
  [[nodiscard]] Mp4Status Read() override;

  uint32_t GetTrackId() const { return track_id_; }
  uint64_t GetCreationTime() const { return creation_time_; }
  uint64_t GetModificationTime() const { return modification_time_; }
  // Counted in the movie header's timescale, not in that of the track's media.
  uint64_t GetDuration() const { return duration_; }
  // The format defines the layer as signed: -1 comes back as 65535 until cast to int16_t.
  uint16_t GetLayer() const { return layer_; }
  uint16_t GetVolume() const { return volume_; }
  const uint32_t* GetMatrix() const { return matrix_; }
  // 16.16 fixed point: a width of 1920 is 0x07800000, so shift right by 16 for whole pixels.
  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }

 private:
  uint32_t track_id_ = 0;
  uint64_t creation_time_ = 0;
  uint64_t modification_time_ = 0;
  uint64_t duration_ = 0;
  uint16_t layer_ = 0;
  uint16_t volume_ = 0;
  uint32_t matrix_[9] = {};
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

#endif
