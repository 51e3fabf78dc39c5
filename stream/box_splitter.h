// Cuts bytes pushed in stream order, in pieces of any size, into top-level
// boxes. A box its handler wants whole is gathered (up to a limit) and handed
// over once complete; an "mdat" is handed over as its payload arrives, never
// gathered; anything else is passed over, only its header held.
#ifndef NQMP4CORE_STREAM_BOX_SPLITTER_H
#define NQMP4CORE_STREAM_BOX_SPLITTER_H

#include <cstddef>
#include <cstdint>

#include "api/nqmp4core_types.h"
#include "stream/stream_buffers.h"

namespace nq {

class BoxSplitterHandler {
 public:
  virtual ~BoxSplitterHandler() = default;
  // Whether a box of this type is to be handed over whole.
  virtual bool WantsWhole(uint32_t type) = 0;
  // A wanted box, header included, that began at stream offset `start`.
  // The bytes are the splitter's: `box` may be swapped out to keep them.
  [[nodiscard]] virtual Mp4Status OnBox(uint32_t type, uint64_t start, StreamBytes& box) = 0;
  // An "mdat" begins: its header of `header_size` bytes at `start`, `size`
  // the whole box (0: it runs to the end of the stream).
  [[nodiscard]] virtual Mp4Status OnMediaStart(uint64_t start, uint32_t header_size, uint64_t size) = 0;
  // Payload bytes of the current "mdat", at stream offset `offset`.
  [[nodiscard]] virtual Mp4Status OnMediaBytes(uint64_t offset, const uint8_t* data, size_t size) = 0;
};

class BoxSplitter {
 public:
  static constexpr uint64_t kDefaultLimit = 64u << 20;

  explicit BoxSplitter(BoxSplitterHandler* handler) : handler_(handler) {}

  // The largest box the splitter gathers whole; a larger one is refused.
  void SetLimit(uint64_t bytes) { limit_ = bytes; }
  uint64_t Limit() const { return limit_; }

  // Takes the next bytes. A failure (a box that is not one, a box past the
  // limit, the handler's) stays: every later Append returns it, until Reset.
  [[nodiscard]] Mp4Status Append(const uint8_t* data, size_t size);
  // No more bytes: MP4_END_OF_FILE inside a box (an "mdat" that runs to the
  // end excepted), the failure that stopped the splitter, else MP4_OK.
  [[nodiscard]] Mp4Status End() const;
  // Forgets the box under way and any failure: the next byte begins a box.
  void Reset();

  // Stream offset of the next byte (counted over every Append, across resets).
  uint64_t Offset() const { return offset_; }
  // Bytes gathered now (a box under way, or a header).
  size_t HeldBytes() const { return whole_.Size() + header_size_; }

 private:
  enum State { kHeader, kWhole, kSkip, kMedia, kMediaToEnd };
  [[nodiscard]] Mp4Status HeaderDone();

  BoxSplitterHandler* handler_;
  uint64_t limit_ = kDefaultLimit;
  uint64_t offset_ = 0;
  State state_ = kHeader;
  Mp4Status failure_ = MP4_OK;
  uint8_t header_[16] = {};
  uint32_t header_size_ = 0;  // bytes of header_ filled
  uint32_t type_ = 0;
  uint64_t box_start_ = 0;
  uint64_t remaining_ = 0;  // bytes of the box still to come
  StreamBytes whole_;
};

}  // namespace nq

#endif
