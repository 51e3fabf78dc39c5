#include "platform/nq_http.h"

#include <atomic>

#include "api/handles.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_http_source.h"

namespace {
std::atomic<uint32_t> g_connect_ms{10000};
std::atomic<uint32_t> g_stall_ms{15000};
}  // namespace

namespace nq {

void SetHttpTimeouts(uint32_t connect_ms, uint32_t stall_ms) {
  if (connect_ms != 0) g_connect_ms.store(connect_ms);
  if (stall_ms != 0) g_stall_ms.store(stall_ms);
}

void GetHttpTimeouts(uint32_t* connect_ms, uint32_t* stall_ms) {
  if (connect_ms != nullptr) *connect_ms = g_connect_ms.load();
  if (stall_ms != nullptr) *stall_ms = g_stall_ms.load();
}

void* HttpHandleOf(const NQfileStream* stream) {
  if (stream == nullptr || stream->Source() == nullptr) return nullptr;
  return stream->Source()->HandleFor(&httpFileOps);
}

bool GetHttpStats(void* handle, HttpStats* stats) {
  if (handle == nullptr || stats == nullptr) return false;
  *stats = HttpSourceStats(handle);
  return true;
}

bool GetHttpStats(const NQfileStream* stream, HttpStats* stats) { return GetHttpStats(HttpHandleOf(stream), stats); }

bool GetHttpStats(const Mp4CoreFile* file, HttpStats* stats) {
  return file != nullptr && GetHttpStats(file->stream, stats);
}

void ResetHttpStats(void* handle) {
  if (handle != nullptr) HttpSourceResetStats(handle);
}

}  // namespace nq
