// The byte source under a file's streams. One source exists per opened file;
// the stream, every clone of it and the raw handle share it by reference
// count, and the last user closes it.
#ifndef NQMP4CORE_PLATFORM_NQ_SOURCE_H
#define NQMP4CORE_PLATFORM_NQ_SOURCE_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "platform/nq_object.h"

class NQrawFile;

// An operations table for sources that the platform reaches through a handle
// of its own (the HTTP source). All callbacks are required.
struct NQsourceOps {
  // Reads up to `size` bytes at `position`. On MP4_OK, *got < size only at
  // the end of the data; any other status is a failure.
  Mp4Status (*read_at)(void* handle, uint64_t position, void* buffer, uint32_t size, uint32_t* got);
  // Stores the total size and returns 1, or returns 0 when it is unknown.
  int (*get_size)(void* handle, uint64_t* size);
  // Gives the handle back. Called once, by the last user of the source.
  void (*close)(void* handle);
};

class NQsource : public NQobject {
 public:
  explicit NQsource(const char* name);
  ~NQsource() override;

  // Reads up to `size` bytes at `position`. On MP4_OK, *got < size means
  // the end of the data. Counts every call for the tests and benchmarks.
  Mp4Status ReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got);
  // Total size in bytes; false when the source cannot tell.
  virtual bool GetSize(uint64_t* size) = 0;

  // The raw handle of this source (created on first use, owned here).
  NQrawFile* RawHandle();

  // The handle of a source opened with OpenWithOps through `ops`; nullptr
  // for every other source.
  virtual void* HandleFor(const NQsourceOps* /*ops*/) const { return nullptr; }
  // Looks again at how long the data is (a file still being written).
  virtual void Refresh() {}

  uint64_t ReadCalls() const { return read_calls_; }
  uint64_t BytesDelivered() const { return bytes_delivered_; }

  // Sources for the three ways of opening; nullptr when the source cannot be
  // opened or memory runs out (*status then says why).
  static NQsource* OpenLocal(const char* path, Mp4Status* status);
  static NQsource* OpenExternal(const Mp4ExternalSource* ops, void* context, Mp4Status* status);
  static NQsource* OpenWithOps(void* handle, const NQsourceOps* ops, Mp4Status* status);

 protected:
  virtual Mp4Status DoReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got) = 0;

 private:
  NQrawFile* raw_ = nullptr;
  uint64_t read_calls_ = 0;
  uint64_t bytes_delivered_ = 0;
};

#endif
