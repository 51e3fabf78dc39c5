// Spherical video boxes of a visual sample entry: "sv3d" (spherical video)
// with its "proj" (projection: "equi", "cbmp" or "mshp"), and "st3d" (how
// the two views of a stereo picture are packed into one frame).
//
// Read from the payload held in memory (the bytes after the box header),
// like the configuration records beside them.
#ifndef NQMP4CORE_ENTRY_SPHERICAL_VIDEO_BOXES_H
#define NQMP4CORE_ENTRY_SPHERICAL_VIDEO_BOXES_H

#include <cstddef>
#include <cstdint>

#include "box/four_cc.h"
#include "platform/nq_status.h"

namespace nq {

enum class Projection : uint32_t { kNone = 0, kEquirectangular = 1, kCubemap = 2, kMesh = 3 };

// "proj": a projection header ("prhd") and one box naming the projection.
class ProjectionBox {
 public:
  static constexpr uint32_t kType = FourCC("proj");

  // MP4_END_OF_FILE when a child, or the projection box's fields, run past
  // the payload; the projection is then kNone.
  [[nodiscard]] Mp4Status Parse(const uint8_t* payload, size_t size);
  Projection GetProjection() const { return projection_; }

 private:
  Projection projection_ = Projection::kNone;
};

// "sv3d": the spherical video header ("svhd", not needed here) and "proj".
class SphericalVideoBox {
 public:
  static constexpr uint32_t kType = FourCC("sv3d");

  [[nodiscard]] Mp4Status Parse(const uint8_t* payload, size_t size);
  // kNone without a readable "proj".
  Projection GetProjection() const { return projection_.GetProjection(); }

 private:
  ProjectionBox projection_;
};

enum class StereoMode : uint32_t { kMono = 0, kTopBottom = 1, kLeftRight = 2 };

// "st3d": a full box and the stereo mode byte.
class StereoVideoBox {
 public:
  static constexpr uint32_t kType = FourCC("st3d");

  // A version other than 0 is not understood: mono, MP4_OK. A mode beyond
  // left-right (a custom layout) is taken as mono too.
  [[nodiscard]] Mp4Status Parse(const uint8_t* payload, size_t size);
  StereoMode GetMode() const { return mode_; }

 private:
  StereoMode mode_ = StereoMode::kMono;
};

}  // namespace nq

#endif
