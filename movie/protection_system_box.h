// "pssh": the protection system specific header boxes a DRM system needs
// for a licence request. The boxes of the "moov" are found when first asked
// for; those of movie fragments are named by the fragment walk. Each box's
// bytes are read once, when first asked for, and kept until the file closes
// so that callers can hold them.
#ifndef NQMP4CORE_MOVIE_PROTECTION_SYSTEM_BOX_H
#define NQMP4CORE_MOVIE_PROTECTION_SYSTEM_BOX_H

#include <cstddef>
#include <cstdint>

#include "api/nqmp4core_types.h"

class NQfileStream;

namespace nq {

// The fields of one whole "pssh" box held in memory (pointers into it).
struct PsshFields {
  uint8_t system_id[16];
  uint32_t kid_count;
  const uint8_t* kids;  // kid_count x 16 bytes (version 1)
  uint32_t data_size;
  const uint8_t* data;
};

// Parses a whole "pssh" box (its header included). MP4_END_OF_FILE when a
// count or size runs past the box, MP4_ERROR when it is not a "pssh".
[[nodiscard]] Mp4Status ParsePssh(const uint8_t* box, size_t size, PsshFields* out);

class PsshStore {
 public:
  // A box larger than this is not held (its request fails).
  static constexpr uint64_t kMaxBoxSize = 1u << 20;
  static constexpr uint32_t kMaxMovieBoxes = 1024;

  PsshStore() = default;
  ~PsshStore();
  PsshStore(const PsshStore&) = delete;
  PsshStore& operator=(const PsshStore&) = delete;

  // Finds the "pssh" children of the "moov" whose box lies at `start` with
  // `size` bytes (once; later calls do nothing).
  [[nodiscard]] Mp4Status ScanMovie(NQfileStream* stream, uint64_t start, uint64_t size);
  uint32_t MovieCount() const { return movie_count_; }
  // Where the movie's box `index` lies.
  bool MovieBox(uint32_t index, uint64_t* start, uint64_t* size) const;

  // The bytes of the box numbered `slot` (the caller's numbering, stable for
  // the file's life) at `start` with `size` bytes: read at the first call,
  // then kept.
  [[nodiscard]] Mp4Status Bytes(NQfileStream* stream, uint32_t slot, uint64_t start, uint64_t size,
                                const uint8_t** bytes);

 private:
  struct Place {
    uint64_t start, size;
  };
  struct Held {
    uint8_t* bytes;  // NQMalloc; nullptr: not read yet
    uint64_t size;
  };
  bool scanned_ = false;
  Place* movie_ = nullptr;  // NQMalloc
  uint32_t movie_count_ = 0;
  Held* held_ = nullptr;  // NQMalloc, held_capacity_ slots
  uint32_t held_capacity_ = 0;
};

}  // namespace nq

#endif
