// A file in memory, opened through the library's external-source interface,
// with knobs that make it behave like a difficult source.
#ifndef NQMP4CORE_TESTS_SUPPORT_MEMORY_SOURCE_H
#define NQMP4CORE_TESTS_SUPPORT_MEMORY_SOURCE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "api/nqmp4core.h"

namespace nqtest {

struct MemorySource {
  std::vector<uint8_t> data;
  uint64_t position = 0;
  // Largest count one read callback delivers (0: all that was asked).
  uint32_t max_piece = 0;
  // Reads fail once this many bytes have been delivered in all.
  uint64_t fail_reads_after = UINT64_MAX;
  // Seeks fail after this many seek calls.
  uint64_t fail_seeks_after = UINT64_MAX;
  // Report the size as unknown.
  bool hide_size = false;

  // Observations.
  uint64_t read_calls = 0;
  uint64_t seek_calls = 0;
  uint64_t bytes_delivered = 0;
  bool closed = false;

  explicit MemorySource(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

  // Opens the bytes with nqmp4corefile_open_external. The source must
  // outlive the handle.
  Mp4Status Open(Mp4CoreFile** file);

  static const Mp4ExternalSource kOps;
};

struct FileCloser {
  void operator()(Mp4CoreFile* f) const { nqmp4corefile_close(f); }
};
struct TrackCloser {
  void operator()(Mp4CoreTrack* t) const { nqmp4coretrack_close(t); }
};
using FilePtr = std::unique_ptr<Mp4CoreFile, FileCloser>;
using TrackPtr = std::unique_ptr<Mp4CoreTrack, TrackCloser>;

// A memory source together with the file opened on it.
struct OpenedFile {
  std::unique_ptr<MemorySource> source;
  FilePtr file;
  Mp4Status status = MP4_ERROR;
};
// Opens `bytes` from memory; status tells whether it opened.
OpenedFile OpenBytes(std::vector<uint8_t> bytes);

// Reads a whole file from disk (empty when it cannot be read).
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace nqtest

#endif
