#include "entry/spherical_video_boxes.h"

#include "entry/child_boxes.h"
#include "entry/config_reader.h"

namespace nq {

namespace {

// Bytes each projection box holds after its version/flags word: the four
// bounds of "equi"; the layout and padding of "cbmp"; the CRC and the
// encoding of "mshp" (its meshes follow, not read).
struct ProjectionKind {
  uint32_t type;
  Projection projection;
  size_t fields;
};
constexpr ProjectionKind kProjections[] = {
    {FourCC("equi"), Projection::kEquirectangular, 16},
    {FourCC("cbmp"), Projection::kCubemap, 8},
    {FourCC("mshp"), Projection::kMesh, 8},
};

}  // namespace

Mp4Status ProjectionBox::Parse(const uint8_t* payload, size_t size) {
  projection_ = Projection::kNone;
  Projection found = Projection::kNone;
  Mp4Status status = ForEachChild(payload, size, [&found](uint32_t type, const uint8_t*, size_t n) -> Mp4Status {
    for (const ProjectionKind& kind : kProjections) {
      if (type != kind.type) continue;
      if (n < 4 || n - 4 < kind.fields) return MP4_END_OF_FILE;
      // The first projection box names the projection; a second one is
      // not looked at.
      if (found == Projection::kNone) found = kind.projection;
    }
    return MP4_OK;
  });
  NQ_RETURN_IF_FAILED(status);
  projection_ = found;
  return MP4_OK;
}

Mp4Status SphericalVideoBox::Parse(const uint8_t* payload, size_t size) {
  projection_ = ProjectionBox();
  return ForEachChild(payload, size, [this](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    if (type != ProjectionBox::kType) return MP4_OK;
    return projection_.Parse(p, n);
  });
}

Mp4Status StereoVideoBox::Parse(const uint8_t* payload, size_t size) {
  mode_ = StereoMode::kMono;
  ByteReader r(payload, size);
  uint8_t version = 0, mode = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  NQ_RETURN_IF_FAILED(r.Skip(3));  // flags
  NQ_RETURN_IF_FAILED(r.U8(&mode));
  if (version == 0 && mode <= static_cast<uint8_t>(StereoMode::kLeftRight)) mode_ = static_cast<StereoMode>(mode);
  return MP4_OK;
}

}  // namespace nq
