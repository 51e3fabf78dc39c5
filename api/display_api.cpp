// nqmp4coretrack_get_display: the track header's matrix read as a turn and
// a mirror, and the display boxes of the first sample entry.
#include <cstring>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "api/stream_bytes.h"
#include "entry/sample_description_box.h"
#include "entry/sample_entry.h"
#include "entry/sample_entry_display.h"
#include "movie/track_box.h"
#include "movie/track_header_box.h"
#include "sample/sample_table_box.h"

namespace {

// Sample entries are small; anything this large is not one to read whole.
constexpr uint64_t kMaxEntryBytes = 1u << 20;

struct Orientation {
  int32_t rotation = 0;
  uint32_t flip = 0;
};

int Sign(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The matrix maps (x, y) to (a x + c y, b x + d y) on a picture whose y axis
// points down. Unmirrored, (a, b) is the turn's image of the x axis: (1, 0)
// none, (0, 1) a quarter turn clockwise, (-1, 0) a half turn, (0, -1) three
// quarters. A mirrored matrix (negative determinant) is the horizontal
// mirror x -> -x followed by such a turn, whose x axis image is then
// (-a, -b). Only the signs count, so that a scaled matrix still answers.
Orientation OrientationOf(const int32_t m[9]) {
  int a = Sign(m[0]), b = Sign(m[1]), c = Sign(m[3]), d = Sign(m[4]);
  Orientation o;
  bool axis_aligned = b == 0 && c == 0 && a != 0 && d != 0;
  bool quarter = a == 0 && d == 0 && b != 0 && c != 0;
  if (!axis_aligned && !quarter) return o;
  int determinant = a * d - b * c;
  o.flip = determinant < 0 ? 1 : 0;
  int x = o.flip != 0 ? -a : a;
  int y = o.flip != 0 ? -b : b;
  if (x > 0) o.rotation = 0;
  if (y > 0) o.rotation = 90;
  if (x < 0) o.rotation = 180;
  if (y < 0) o.rotation = 270;
  return o;
}

SampleEntry* FirstHeldEntry(Mp4CoreTrack* track) {
  if (track->sampleTable == nullptr) return nullptr;
  SampleDescriptionBox* stsd = track->sampleTable->GetSampleDescriptions();
  return stsd != nullptr && stsd->GetEntryCount() > 0 ? stsd->GetEntry(0) : nullptr;
}

Mp4Status ReadEntry(Mp4CoreTrack* track, nq::EntryLayout layout, nq::EntryDisplay* out) {
  SampleEntry* entry = FirstHeldEntry(track);
  if (entry == nullptr) return MP4_OK;  // no entry of that family: nothing to show
  uint64_t size = entry->GetSize();
  if (entry->EndWraps() || size == 0 || size > kMaxEntryBytes) return MP4_ERROR;
  nq::ByteBuffer bytes;
  NQ_RETURN_IF_FAILED(nq::ReadFileBytes(track->stream, entry->GetStartPosition(), size, &bytes));
  return nq::ReadEntryDisplay(bytes.data(), bytes.size(), layout, out);
}

}  // namespace

extern "C" {

Mp4Status nqmp4coretrack_get_display(Mp4CoreTrack* track, Mp4Display* display) {
  if (track == nullptr || display == nullptr || display->size < sizeof(uint32_t)) return MP4_ERROR;
  TrackHeaderBox* header = track->track != nullptr ? track->track->GetTrackHeader() : nullptr;
  if (header == nullptr) return MP4_ERROR;
  Mp4Display full;
  std::memset(&full, 0, sizeof full);
  const uint32_t* stored = header->GetMatrix();
  for (int i = 0; i < 9; ++i) full.matrix[i] = static_cast<int32_t>(stored[i]);
  Orientation o = OrientationOf(full.matrix);
  full.rotation = o.rotation;
  full.flip = o.flip;

  Mp4Status status = MP4_OK;
  MediaTypeCode type = nqmp4coretrack_get_media_type(track);
  if (type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO) {
    nq::EntryDisplay entry;
    status = ReadEntry(track, type == MEDIA_TYPE_VIDEO ? nq::EntryLayout::kVisual : nq::EntryLayout::kAudio, &entry);
    full.projection = static_cast<uint32_t>(entry.projection);
    full.stereo = static_cast<uint32_t>(entry.stereo);
    if (entry.stereo == nq::StereoMode::kMono && entry.two_views) full.stereo = 3;
    full.ambisonic_order = entry.ambisonic_order;
    full.ambisonic_channels = entry.ambisonic_channels;
  }
  // A caller built against an older, shorter record gets its part only.
  uint32_t n = display->size < sizeof full ? display->size : static_cast<uint32_t>(sizeof full);
  full.size = display->size;
  std::memcpy(display, &full, n);
  return status;
}

}  // extern "C"
