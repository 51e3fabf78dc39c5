// The settings and counters of the network sources.
#include <string>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "platform/nq_http.h"

namespace {

// The strings handed out by nqmp4_get_http_options: a copy per thread, so
// that another thread setting new options cannot pull them away.
thread_local std::string t_ca_file;
thread_local std::string t_ca_path;

}  // namespace

extern "C" {

Mp4Status nqmp4_get_http_options(Mp4HttpOptions* options) {
  // The record must hold all the fields; a larger one is accepted, and its size is then
  // overwritten with the size the library knows.
  if (options == nullptr || options->size < sizeof(Mp4HttpOptions)) return MP4_ERROR;
  nq::HttpOptions current = nq::GetHttpOptions();
  // `current` ends with this call, so the pointers handed out must refer to the thread's own
  // copies.
  t_ca_file = current.ca_file;
  t_ca_path = current.ca_path;
  options->size = sizeof(Mp4HttpOptions);
  options->connect_timeout_ms = current.connect_ms;
  options->stall_timeout_ms = current.stall_ms;
  options->retries = current.retries;
  options->ca_file = t_ca_file.empty() ? nullptr : t_ca_file.c_str();
  options->ca_path = t_ca_path.empty() ? nullptr : t_ca_path.c_str();
  return MP4_OK;
}

Mp4Status nqmp4_set_http_options(const Mp4HttpOptions* options) {
  // Every call starts from the defaults, not from the settings in force, so a field left at 0 or
  // NULL does not keep an earlier setting.
  nq::HttpOptions next;  // the defaults
  if (options != nullptr) {
    if (options->size < sizeof(Mp4HttpOptions)) return MP4_ERROR;
    if (options->connect_timeout_ms != 0) next.connect_ms = options->connect_timeout_ms;
    if (options->stall_timeout_ms != 0) next.stall_ms = options->stall_timeout_ms;
    // Unlike the timeouts, 0 is taken literally: a connect timeout of 5000 with the other numbers
    // 0 gives 5000 ms, the default stall timeout and no retries.
    next.retries = options->retries;
    if (options->ca_file != nullptr) next.ca_file = options->ca_file;
    if (options->ca_path != nullptr) next.ca_path = options->ca_path;
  }
  nq::SetHttpOptions(next);
  return MP4_OK;
}

Mp4Status nqmp4corefile_get_http_stats(Mp4CoreFile* file, Mp4HttpStats* stats) {
  if (stats == nullptr || stats->size < sizeof(Mp4HttpStats)) return MP4_ERROR;
  nq::HttpStats s{};
  // False for a null file or one not opened by address; `stats` is then left as it was.
  if (!nq::GetHttpStats(file, &s)) return MP4_ERROR;
  stats->size = sizeof(Mp4HttpStats);
  stats->requests = s.requests;
  stats->bytes = s.bytes_received;
  stats->retries = s.retries;
  stats->connections = s.connections;
  return MP4_OK;
}

const char* nqmp4_last_network_error(void) { return nq::LastNetworkError(); }

}  // extern "C"
