// Reads one box under test straight from bytes, the way its container would:
// a stream on a memory source, a scratch box that reads the header, the box
// Init'ed from it, an optional hook between Init and Read (a Set, a source
// knob), then Read. It measures what a container cannot see: the most memory
// the box took at once, and whether the shared stream stands where the box
// ends by its header afterwards.
#ifndef NQMP4CORE_TESTS_SUPPORT_BOX_HARNESS_H
#define NQMP4CORE_TESTS_SUPPORT_BOX_HARNESS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "box/box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "support/memory_source.h"

namespace nqtest {

struct BoxDeleter {
  void operator()(Box* box) const { delete box; }
};
template <class T>
using BoxPtr = std::unique_ptr<T, BoxDeleter>;

struct HarnessOptions {
  // Appends a "free" box of non-zero filler after the bytes, so that a read
  // past the box's end finds data to misread instead of the end of the file.
  bool filler_after = false;
  // The source does not tell its size.
  bool hide_size = false;
};

class BoxHarness {
 public:
  explicit BoxHarness(std::vector<uint8_t> bytes, HarnessOptions options = {});
  ~BoxHarness();
  BoxHarness(const BoxHarness&) = delete;
  BoxHarness& operator=(const BoxHarness&) = delete;

  // Reads the header at the stream's position and then the box as T. The
  // status of the header read, or else of Read, goes to `status`; the box is
  // returned whenever its header was read, so that a failed Read can still
  // be looked at. `before_read` runs between Init and Read.
  template <class T>
  BoxPtr<T> Read(Mp4Status* status, const std::function<void(T*)>& before_read = {}) {
    header_status_ = open_status_;
    read_status_ = MP4_ERROR;
    *status = header_status_;
    if (header_status_ != MP4_OK) return nullptr;
    uint32_t type = 0;
    header_status_ = scratch_.ReadType(stream_, &type);
    *status = header_status_;
    if (header_status_ != MP4_OK) return nullptr;
    box_end_ = scratch_.GetStartPosition() + scratch_.GetSize();
    nq::ResetAllocationPeak();
    uint64_t live = nq::GetAllocationStats().live_bytes;
    BoxPtr<T> box(new T());
    box->Init(&scratch_);
    if (before_read) before_read(box.get());
    read_status_ = box->Read();
    read_peak_ = nq::GetAllocationStats().peak_bytes - live;
    position_after_read_ = stream_->Tell();
    *status = read_status_;
    return box;
  }

  // Of the last Read: the header's status (MP4_ERROR until a Read ran), the
  // box's own Read status, the most NQMalloc memory held at once above what
  // was live before the box was made, where the box ends by its header, and
  // where the shared stream stood when Read returned.
  Mp4Status HeaderStatus() const { return header_status_; }
  Mp4Status ReadStatus() const { return read_status_; }
  uint64_t ReadPeak() const { return read_peak_; }
  uint64_t BoxEnd() const { return box_end_; }
  uint64_t PositionAfterRead() const { return position_after_read_; }
  // The stream ends where the box ends: Read left the shared stream at the
  // box's last byte, as its container's next header read expects.
  bool StoppedAtBoxEnd() const { return position_after_read_ == box_end_; }

  NQfileStream* stream() const { return stream_; }
  MemorySource& source() { return *source_; }

 private:
  std::unique_ptr<MemorySource> source_;
  NQfileStream* stream_ = nullptr;
  Mp4Status open_status_ = MP4_ERROR;
  Mp4Status header_status_ = MP4_ERROR;
  Mp4Status read_status_ = MP4_ERROR;
  uint64_t read_peak_ = 0;
  uint64_t box_end_ = 0;
  uint64_t position_after_read_ = 0;
  Box scratch_;
};

// The harness together with the one box it read from the start of the bytes.
template <class T>
class OneBox {
 public:
  explicit OneBox(std::vector<uint8_t> bytes, HarnessOptions options = {},
                  const std::function<void(T*)>& before_read = {})
      : harness_(std::move(bytes), options) {
    Mp4Status status = MP4_ERROR;
    box_ = harness_.Read<T>(&status, before_read);
  }

  T* get() const { return box_.get(); }
  T* operator->() const { return box_.get(); }
  T& operator*() const { return *box_; }

  Mp4Status HeaderStatus() const { return harness_.HeaderStatus(); }
  Mp4Status ReadStatus() const { return harness_.ReadStatus(); }
  uint64_t ReadPeak() const { return harness_.ReadPeak(); }
  uint64_t BoxEnd() const { return harness_.BoxEnd(); }
  uint64_t PositionAfterRead() const { return harness_.PositionAfterRead(); }
  bool StoppedAtBoxEnd() const { return harness_.StoppedAtBoxEnd(); }
  NQfileStream* stream() const { return harness_.stream(); }
  MemorySource& source() { return harness_.source(); }
  // The counters of the box's own (private) stream.
  NQfileStream::Counters Counters() const { return box_->GetStream()->GetCounters(); }
  void ResetCounters() const { box_->GetStream()->ResetCounters(); }

 private:
  BoxHarness harness_;
  BoxPtr<T> box_;
};

}  // namespace nqtest

#endif
