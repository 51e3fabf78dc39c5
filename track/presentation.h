// The presentation timeline of a track: what its edit list makes of the
// samples' composition times. The first edit with media sets it; empty
// edits before that one delay it; later edits are listed, not applied.
#ifndef NQMP4CORE_TRACK_PRESENTATION_H
#define NQMP4CORE_TRACK_PRESENTATION_H

#include <cstdint>

#include "media/edit_box.h"

namespace nq {

class Presentation {
 public:
  // A media time scale of 0 places no edit on the media: no window.
  void Apply(const EditList& edits, uint32_t media_scale, uint32_t movie_scale);

  // The composition time with its offset taken as signed (writers put
  // negative offsets in version-0 "ctts" boxes too), modulo 2^64.
  static int64_t SignedCts(uint64_t dts, uint64_t cts);
  // Presentation time of a sample.
  int64_t Pts(uint64_t dts, uint64_t cts) const;
  // True when the edit window leaves the sample out: it ends at or before
  // the window's start or begins at or after its end. One that straddles
  // the start is shown (the decoder trims it).
  bool Discarded(uint64_t dts, uint64_t cts, uint32_t duration) const;

  // The composition time (signed offsets) whose presentation time is `pts`.
  int64_t MediaTime(int64_t pts) const;

  bool HasWindow() const { return has_window_; }
  // The window in presentation time: [Start, End).
  int64_t StartPts() const;
  int64_t EndPts() const;

 private:
  // Samples are shown from `start_` (the first media edit's media time) to
  // `end_`, in media units, shifted by `shift_`.
  bool has_window_ = false;
  int64_t start_ = 0;
  int64_t end_ = INT64_MAX;
  int64_t shift_ = 0;
};

}  // namespace nq

#endif
