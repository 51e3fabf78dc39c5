/*
 * Holds the process-wide HTTP options behind one mutex and a per-thread text for the latest
 * network failure, and finds the HTTP handle under a stream to read its counters. An open takes a
 * copy of the options, so later changes reach only sources opened afterwards.
 */
#include "platform/nq_http.h"

#include <cstring>
#include <mutex>

#include "platform/nq_file_stream.h"
#include "platform/nq_http_source.h"

namespace {
// Opens on any thread copy the options; the strings make a lock necessary.
std::mutex g_options_mutex;
nq::HttpOptions g_options;

thread_local char g_last_error[160];
}  // namespace

namespace nq {

HttpOptions GetHttpOptions() {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  // The copy, strings included, is made before the lock is released.
  return g_options;
}

void SetHttpOptions(const HttpOptions& options) {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  g_options = options;
}

void SetHttpTimeouts(uint32_t connect_ms, uint32_t stall_ms) {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  if (connect_ms != 0) g_options.connect_ms = connect_ms;
  if (stall_ms != 0) g_options.stall_ms = stall_ms;
}

void GetHttpTimeouts(uint32_t* connect_ms, uint32_t* stall_ms) {
  std::lock_guard<std::mutex> lock(g_options_mutex);
  if (connect_ms != nullptr) *connect_ms = g_options.connect_ms;
  if (stall_ms != nullptr) *stall_ms = g_options.stall_ms;
}

// Points into the calling thread's own buffer, so the next failure recorded on that thread
// overwrites the text.
const char* LastNetworkError() { return g_last_error; }

void SetLastNetworkError(const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  // Longer text is cut to leave room for the zero byte: 200 characters keep their first 159.
  if (n >= sizeof g_last_error) n = sizeof g_last_error - 1;
  std::memcpy(g_last_error, text, n);
  g_last_error[n] = '\0';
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

// A null stream yields a null handle, which the other overload answers with false.
bool GetHttpStats(const NQfileStream* stream, HttpStats* stats) { return GetHttpStats(HttpHandleOf(stream), stats); }

void ResetHttpStats(void* handle) {
  if (handle != nullptr) HttpSourceResetStats(handle);
}

}  // namespace nq
