/*
 * Serves byte reads at any position from a local file, a caller's callbacks or an operations
 * table. ReadAt counts the call and hands it to the DoReadAt of the source that one of the three
 * Open functions built. An Open function sets an error status first and MP4_OK only once the
 * source exists, so each early return reports failure.
 */
#include "platform/nq_source.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/nq_raw_file.h"

NQsource::NQsource(const char* name) : NQobject(name) {}

NQsource::~NQsource() { delete raw_; }

Mp4Status NQsource::ReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got) {
  // Failed calls count too, and the bytes delivered before a failure are added below. *got must
  // start at 0 because the DoReadAt loops add to it.
  ++read_calls_;
  *got = 0;
  Mp4Status status = DoReadAt(position, buffer, size, got);
  bytes_delivered_ += *got;
  return status;
}

NQrawFile* NQsource::RawHandle() {
  // A failed allocation leaves raw_ null, so the caller gets nullptr and the next call tries
  // again.
  if (raw_ == nullptr) raw_ = new NQrawFile(this);
  return raw_;
}

namespace {

// Owns the descriptor and closes it when destroyed. Reads stop at size_, so bytes appended to the
// file become readable only after Refresh.
class LocalSource final : public NQsource {
 public:
  LocalSource(int fd, uint64_t size) : NQsource("NQlocalSource"), fd_(fd), size_(size) {}
  ~LocalSource() override { ::close(fd_); }

  bool GetSize(uint64_t* size) override {
    *size = size_;
    return true;
  }

  void Refresh() override {
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size >= 0) size_ = static_cast<uint64_t>(st.st_size);
  }

 protected:
  Mp4Status DoReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got) override {
    auto* out = static_cast<unsigned char*>(buffer);
    while (*got < size) {
      uint64_t at = position + *got;
      // off_t is signed, so a position above INT64_MAX cannot be passed to pread and counts as the
      // end of the data.
      if (at >= size_ || at > static_cast<uint64_t>(INT64_MAX)) break;
      ssize_t n = ::pread(fd_, out + *got, size - *got, static_cast<off_t>(at));
      if (n < 0) {
        // A signal that interrupts pread is no failure: the same range is asked for again.
        if (errno == EINTR) continue;
        return MP4_ERROR;
      }
      if (n == 0) break;
      *got += static_cast<uint32_t>(n);
    }
    return MP4_OK;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Keeps the table by pointer, so it must outlive the source. current_ mirrors the callback's own
// position, which saves a seek when reads follow each other: after 100 bytes read at 0, a read at
// 100 goes straight on.
class ExternalSource final : public NQsource {
 public:
  ExternalSource(const Mp4ExternalSource* ops, void* context)
      : NQsource("NQexternalSource"), ops_(ops), context_(context) {}
  ~ExternalSource() override {
    if (ops_->close != nullptr) ops_->close(context_);
  }

  bool GetSize(uint64_t* size) override {
    if (ops_->size == nullptr) return false;
    int64_t s = ops_->size(context_);
    if (s < 0) return false;
    *size = static_cast<uint64_t>(s);
    return true;
  }

 protected:
  Mp4Status DoReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got) override {
    if (!positioned_ || position != current_) {
      // Cleared before the seek so that, if it fails, the next read seeks again whatever current_
      // says.
      positioned_ = false;
      if (ops_->seek(context_, position) != 0) return MP4_ERROR;
      current_ = position;
      positioned_ = true;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (*got < size) {
      int64_t n = ops_->read(context_, out + *got, size - *got);
      // A count above the request is an error too; adding it would push *got past size.
      if (n < 0 || static_cast<uint64_t>(n) > size - *got) {
        positioned_ = false;
        return MP4_ERROR;
      }
      if (n == 0) break;
      *got += static_cast<uint32_t>(n);
      current_ += static_cast<uint64_t>(n);
    }
    return MP4_OK;
  }

 private:
  const Mp4ExternalSource* ops_;
  void* context_;
  uint64_t current_ = 0;
  bool positioned_ = false;
};

class OpsSource final : public NQsource {
 public:
  OpsSource(void* handle, const NQsourceOps* ops) : NQsource("NQopsSource"), handle_(handle), ops_(ops) {}
  ~OpsSource() override { ops_->close(handle_); }

  bool GetSize(uint64_t* size) override { return ops_->get_size(handle_, size) != 0; }
  void* HandleFor(const NQsourceOps* ops) const override { return ops == ops_ ? handle_ : nullptr; }

 protected:
  Mp4Status DoReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got) override {
    Mp4Status status = ops_->read_at(handle_, position, buffer, size, got);
    // Caps the count so that callers and the byte counter do not see more than was asked for.
    if (*got > size) *got = size;
    return status;
  }

 private:
  void* handle_;
  const NQsourceOps* ops_;
};

}  // namespace

NQsource* NQsource::OpenLocal(const char* path, Mp4Status* status) {
  *status = MP4_ERROR;
  if (path == nullptr) return nullptr;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only regular files pass, as the size from fstat bounds the reads. Both exits below close the
  // descriptor, which no source owns yet.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  NQsource* source = new LocalSource(fd, static_cast<uint64_t>(st.st_size));
  if (source == nullptr) {
    ::close(fd);
    return nullptr;
  }
  *status = MP4_OK;
  return source;
}

NQsource* NQsource::OpenExternal(const Mp4ExternalSource* ops, void* context, Mp4Status* status) {
  *status = MP4_ERROR;
  if (ops == nullptr || ops->read == nullptr || ops->seek == nullptr) return nullptr;
  NQsource* source = new ExternalSource(ops, context);
  if (source == nullptr) return nullptr;
  *status = MP4_OK;
  return source;
}

NQsource* NQsource::OpenWithOps(void* handle, const NQsourceOps* ops, Mp4Status* status) {
  *status = MP4_ERROR;
  // On failure the handle is not closed here and stays with the caller.
  if (handle == nullptr || ops == nullptr || ops->read_at == nullptr || ops->get_size == nullptr ||
      ops->close == nullptr)
    return nullptr;
  NQsource* source = new OpsSource(handle, ops);
  if (source == nullptr) return nullptr;
  *status = MP4_OK;
  return source;
}
