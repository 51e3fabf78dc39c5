#include "entry/sample_entry_display.h"

#include "entry/child_boxes.h"
#include "entry/config_reader.h"
#include "entry/spatial_audio_box.h"
#include "entry/video_extended_usage_box.h"

namespace nq {

namespace {

// The entry's children begin after its header, the 8 bytes every entry
// has, and the fields of its family.
Mp4Status SkipEntryFields(ByteReader& r, EntryLayout layout) {
  uint32_t size32 = 0, type = 0;
  NQ_RETURN_IF_FAILED(r.U32(&size32));
  NQ_RETURN_IF_FAILED(r.U32(&type));
  if (size32 == 1) NQ_RETURN_IF_FAILED(r.Skip(8));
  NQ_RETURN_IF_FAILED(r.Skip(8));  // reserved, data reference index
  if (layout == EntryLayout::kVisual) return r.Skip(70);
  uint16_t version = 0;
  NQ_RETURN_IF_FAILED(r.U16(&version));
  NQ_RETURN_IF_FAILED(r.Skip(18));
  // QuickTime sound descriptions of versions 1 and 2 carry more fields.
  if (version == 1) return r.Skip(16);
  if (version == 2) return r.Skip(36);
  return MP4_OK;
}

}  // namespace

Mp4Status ReadEntryDisplay(const uint8_t* data, size_t size, EntryLayout layout, EntryDisplay* out) {
  *out = EntryDisplay();
  ByteReader r(data, size);
  NQ_RETURN_IF_FAILED(SkipEntryFields(r, layout));
  Mp4Status first = MP4_OK;
  auto keep = [&first](Mp4Status s) {
    if (first == MP4_OK) first = s;
  };
  Mp4Status walk = ForEachChild(r.Here(), r.Left(), [&](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    if (layout == EntryLayout::kVisual && type == SphericalVideoBox::kType) {
      SphericalVideoBox box;
      Mp4Status s = box.Parse(p, n);
      if (s == MP4_OK) out->projection = box.GetProjection();
      keep(s);
    } else if (layout == EntryLayout::kVisual && type == StereoVideoBox::kType) {
      StereoVideoBox box;
      Mp4Status s = box.Parse(p, n);
      if (s == MP4_OK) out->stereo = box.GetMode();
      keep(s);
    } else if (layout == EntryLayout::kVisual && type == VideoExtendedUsageBox::kType) {
      VideoExtendedUsageBox box;
      Mp4Status s = box.Parse(p, n);
      if (s == MP4_OK) out->two_views = box.HasTwoViews();
      keep(s);
    } else if (layout == EntryLayout::kAudio && type == SpatialAudioBox::kType) {
      SpatialAudioBox box;
      Mp4Status s = box.Parse(p, n);
      if (s == MP4_OK) {
        out->ambisonic_order = box.GetOrder();
        out->ambisonic_channels = box.GetChannelCount();
      }
      keep(s);
    }
    return MP4_OK;
  });
  // A child running past the entry ends the walk; what came before stays.
  keep(walk);
  return first;
}

}  // namespace nq
