/*
 * Presents a byte vector to the library as an external source that can also give short reads,
 * fail, or hide its size. Open hands over the callback table with the MemorySource as context, and
 * each callback casts that context back and works on the same position and counters.
 */
#include "memory_source.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace nqtest {

namespace {

int64_t Read(void* context, void* buffer, uint32_t size) {
  auto* m = static_cast<MemorySource*>(context);
  ++m->read_calls;
  if (m->bytes_delivered >= m->fail_reads_after) return -1;
  // Seek accepts positions past the end, so this check keeps the subtraction from wrapping; such a
  // read returns 0.
  uint64_t left = m->position < m->data.size() ? m->data.size() - m->position : 0;
  uint64_t n = size;
  if (n > left) n = left;
  if (m->max_piece != 0 && n > m->max_piece) n = m->max_piece;
  // The budget counts bytes, not calls: with 100 allowed, reads of 64 deliver 64, then 36, then
  // fail.
  if (m->fail_reads_after - m->bytes_delivered < n) n = m->fail_reads_after - m->bytes_delivered;
  if (n != 0) std::memcpy(buffer, m->data.data() + m->position, n);
  m->position += n;
  m->bytes_delivered += n;
  return static_cast<int64_t>(n);
}

int Seek(void* context, uint64_t position) {
  auto* m = static_cast<MemorySource*>(context);
  // A failed seek is counted too but leaves the position alone.
  if (m->seek_calls++ >= m->fail_seeks_after) return -1;
  m->position = position;
  return 0;
}

int64_t Size(void* context) {
  auto* m = static_cast<MemorySource*>(context);
  return m->hide_size ? -1 : static_cast<int64_t>(m->data.size());
}

void Close(void* context) { static_cast<MemorySource*>(context)->closed = true; }

}  // namespace

const Mp4ExternalSource MemorySource::kOps = {Read, Seek, Size, Close};

Mp4Status MemorySource::Open(Mp4CoreFile** file) {
  return nqmp4corefile_open_external(reinterpret_cast<uintptr_t>(&kOps), reinterpret_cast<uintptr_t>(this), file);
}

OpenedFile OpenBytes(std::vector<uint8_t> bytes) {
  OpenedFile opened;
  // On the heap the source keeps its address, which the open file holds as context, when the
  // OpenedFile is moved.
  opened.source = std::make_unique<MemorySource>(std::move(bytes));
  Mp4CoreFile* file = nullptr;
  opened.status = opened.source->Open(&file);
  opened.file.reset(file);
  return opened;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nqtest
