// "mvex": the movie extends box, with the per-track fragment defaults
// ("trex") and the overall fragmented duration ("mehd").
#ifndef NQMP4CORE_FRAGMENT_MOVIE_EXTENDS_BOX_H
#define NQMP4CORE_FRAGMENT_MOVIE_EXTENDS_BOX_H

#include "box/box.h"

// The defaults a track's fragments start from.
struct TrackExtends {
  uint32_t track_id = 0;
  uint32_t description_index = 1;
  uint32_t duration = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
};

class TrackExtendsBox : public FullBox {
 public:
  TrackExtendsBox();
  [[nodiscard]] Mp4Status Read() override;
  const TrackExtends& Values() const { return values_; }

 private:
  TrackExtends values_;
};

class MovieExtendsBox : public Box {
 public:
  // More "trex" than tracks the movie can hold are passed over.
  static constexpr uint32_t kMaxTrackExtends = 1024;

  MovieExtendsBox();
  ~MovieExtendsBox() override;
  [[nodiscard]] virtual Mp4Status Read();

  // The defaults of `track_id`, or nullptr when no "trex" names it.
  const TrackExtends* Find(uint32_t track_id) const;
  uint64_t GetFragmentDuration() const { return fragment_duration_; }
  uint32_t GetCount() const { return count_; }
  // A "mehd" too small for its duration was passed over (the duration is
  // then unknown, 0).
  bool HeaderDamaged() const { return header_damaged_; }

 private:
  TrackExtends* extends_ = nullptr;  // NQMalloc, capacity_ slots
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint64_t fragment_duration_ = 0;  // from "mehd"; 0 when absent
  bool header_damaged_ = false;
};

#endif
