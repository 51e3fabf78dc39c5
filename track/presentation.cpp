#include "track/presentation.h"

#include <cstring>

namespace nq {

namespace {

// value * to / from, rounded to the nearest, as a time in another scale.
int64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
  if (from == 0) return 0;
  unsigned __int128 x = static_cast<unsigned __int128>(value) * to + from / 2;
  x /= from;
  return x > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(x);
}

// Two's complement of a wrapped sum, without the undefined signed overflow.
int64_t Wrap(uint64_t value) {
  int64_t out = 0;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

}  // namespace

void Presentation::Apply(const EditList& edits, uint32_t media_scale, uint32_t movie_scale) {
  *this = Presentation();
  // Without a media time scale no edit can be placed on the media: the
  // samples are presented as they are.
  if (media_scale == 0) return;
  uint64_t empty = 0;
  for (const EditEntry& e : edits) {
    if (e.media_time == -1) {
      empty += e.segment_duration;
      continue;
    }
    if (e.media_time < 0) break;
    has_window_ = true;
    start_ = e.media_time;
    shift_ = Wrap(static_cast<uint64_t>(Rescale(empty, media_scale, movie_scale)) - static_cast<uint64_t>(e.media_time));
    // A zero duration (written by some fragmenting muxers) runs to the end.
    if (e.segment_duration != 0 && movie_scale != 0) {
      int64_t length = Rescale(e.segment_duration, media_scale, movie_scale);
      end_ = length > INT64_MAX - e.media_time ? INT64_MAX : e.media_time + length;
    }
    break;
  }
}

int64_t Presentation::SignedCts(uint64_t dts, uint64_t cts) {
  int64_t offset = static_cast<int32_t>(static_cast<uint32_t>(cts - dts));
  return Wrap(dts + static_cast<uint64_t>(offset));
}

int64_t Presentation::Pts(uint64_t dts, uint64_t cts) const {
  int64_t c = SignedCts(dts, cts);
  return has_window_ ? Wrap(static_cast<uint64_t>(c) + static_cast<uint64_t>(shift_)) : c;
}

bool Presentation::Discarded(uint64_t dts, uint64_t cts, uint32_t duration) const {
  if (!has_window_) return false;
  int64_t c = SignedCts(dts, cts);
  int64_t end = c > INT64_MAX - static_cast<int64_t>(duration) ? INT64_MAX : c + static_cast<int64_t>(duration);
  bool before = c < start_ && end <= start_;
  return before || c >= end_;
}

int64_t Presentation::MediaTime(int64_t pts) const {
  if (!has_window_) return pts;
  // Saturating: a time far outside the timeline stays on its side.
  __int128 m = static_cast<__int128>(pts) - shift_;
  if (m > INT64_MAX) return INT64_MAX;
  if (m < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(m);
}

int64_t Presentation::StartPts() const {
  return has_window_ ? Wrap(static_cast<uint64_t>(start_) + static_cast<uint64_t>(shift_)) : INT64_MIN;
}

int64_t Presentation::EndPts() const {
  if (!has_window_ || end_ == INT64_MAX) return INT64_MAX;
  return Wrap(static_cast<uint64_t>(end_) + static_cast<uint64_t>(shift_));
}

}  // namespace nq
