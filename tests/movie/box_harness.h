// Reads one box under test straight from bytes: a stream on a memory source,
// a scratch box that reads the header, and the box Init'ed from it.
#ifndef NQMP4CORE_TESTS_MOVIE_BOX_HARNESS_H
#define NQMP4CORE_TESTS_MOVIE_BOX_HARNESS_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "box/box.h"
#include "platform/nq_file_stream.h"
#include "support/memory_source.h"

namespace nqtest {

struct BoxDeleter {
  void operator()(Box* box) const { delete box; }
};
template <class T>
using BoxPtr = std::unique_ptr<T, BoxDeleter>;

class BoxHarness {
 public:
  explicit BoxHarness(std::vector<uint8_t> bytes) : source_(std::move(bytes)) {
    stream_ = new NQfileStream();
    open_status_ = stream_->OpenExternal(reinterpret_cast<uintptr_t>(&MemorySource::kOps),
                                         reinterpret_cast<uintptr_t>(&source_), 1);
  }
  ~BoxHarness() { stream_->Release(); }
  BoxHarness(const BoxHarness&) = delete;
  BoxHarness& operator=(const BoxHarness&) = delete;

  // Reads the header at the stream's position and then the box as T; the
  // status of the header read or of Read goes to `status`. `before_read`
  // runs between Init and Read (Set, for instance).
  template <class T, class BeforeRead>
  BoxPtr<T> Read(Mp4Status* status, BeforeRead&& before_read) {
    uint32_t type = 0;
    *status = open_status_;
    if (*status != MP4_OK) return nullptr;
    *status = scratch_.ReadType(stream_, &type);
    if (*status != MP4_OK) return nullptr;
    BoxPtr<T> box(new T());
    box->Init(&scratch_);
    before_read(box.get());
    *status = box->Read();
    return box;
  }
  template <class T>
  BoxPtr<T> Read(Mp4Status* status) {
    return Read<T>(status, [](T*) {});
  }

  NQfileStream* stream() const { return stream_; }
  MemorySource& source() { return source_; }

 private:
  MemorySource source_;
  NQfileStream* stream_ = nullptr;
  Mp4Status open_status_ = MP4_ERROR;
  Box scratch_;
};

}  // namespace nqtest

#endif
