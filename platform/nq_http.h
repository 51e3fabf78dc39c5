// The HTTP source of the runtime layer: progressive download by byte ranges.
#ifndef NQMP4CORE_PLATFORM_NQ_HTTP_H
#define NQMP4CORE_PLATFORM_NQ_HTTP_H

#include <cstdint>
#include <string>

#include "platform/nq_source.h"

class NQfileStream;

// Opens an "http://" or "https://" address (an ASCII string); `flags` is the
// platform's open flags (0x20 from the file open; no bit changes the
// behaviour here). Returns a handle for OpenWithOps with httpFileOps, or
// nullptr when the address is not a valid URL of those schemes, HTTP support
// is not built in or memory runs out. The handle keeps a copy of the options
// in force (nq::GetHttpOptions). Nothing is sent before the first read or
// size query, so network failures are reported by the call that meets them.
void* fetchOpen(const char* asciiName, uint32_t flags);

// The operations of an HTTP handle from fetchOpen. Failures of read_at:
// MP4_NETWORK_ERROR (no connection, connection lost, body shorter or longer
// than announced), MP4_HTTP_ERROR (an error status such as 404, 416 for data
// that exists or 5xx; too many redirects or a redirect to another scheme),
// MP4_TIMEOUT (no connection within the connect timeout, or no data for the
// stall timeout), MP4_TLS_ERROR (the certificate did not verify, the TLS
// handshake failed or the CA file cannot be used), MP4_ERROR (out of memory).
// Transient failures are retried first (see HttpOptions::retries).
extern const NQsourceOps httpFileOps;

namespace nq {

// Whether this build can open http:// addresses at all.
bool HttpAvailable();

// The settings of the HTTP sources opened from now on. Sources already open
// keep the copy they took.
struct HttpOptions {
  uint32_t connect_ms = 10000;  // until the connection (and TLS) stands
  uint32_t stall_ms = 15000;    // without a byte, retry waits included
  uint32_t retries = 3;         // transient failures retried per read
  std::string ca_file;          // empty: the system's store
  std::string ca_path;
};
HttpOptions GetHttpOptions();
void SetHttpOptions(const HttpOptions& options);

// The timeouts alone. A value of 0 keeps the current setting.
void SetHttpTimeouts(uint32_t connect_ms, uint32_t stall_ms);
void GetHttpTimeouts(uint32_t* connect_ms, uint32_t* stall_ms);

// The cause of the calling thread's latest network failure, in words that
// never include the address ("" when none).
const char* LastNetworkError();
void SetLastNetworkError(const char* text);

// Traffic of one HTTP source.
struct HttpStats {
  uint64_t requests;        // HTTP requests sent (redirect hops included)
  uint64_t connections;     // TCP connections opened
  uint64_t bytes_received;  // body bytes received (discarded ones included)
  uint64_t cache_hits;      // read pieces served from the block cache
  uint64_t cache_misses;    // read pieces that needed a request
  uint64_t restarts;        // whole-body transfers restarted for a backward read
  uint64_t retries;         // requests repeated after a transient failure
};

// The statistics of a handle from fetchOpen, of the stream (or any clone)
// on it; false when it is not an HTTP source (api/handles.h adds the file
// handle's form).
bool GetHttpStats(void* handle, HttpStats* stats);
bool GetHttpStats(const NQfileStream* stream, HttpStats* stats);
// Sets a handle's counters to zero (its cache stays as it is).
void ResetHttpStats(void* handle);
// The fetchOpen handle under a stream, or nullptr.
void* HttpHandleOf(const NQfileStream* stream);

// The block cache of each source: small reads (the table streams) fill small
// blocks, larger ones big blocks, so that table entries are not pushed out by
// the sample data read between them. Both are replaced least recently used.
// A larger read that does not continue one of the latest reads (a seek)
// fills a big-pool block with only its own bytes, rounded out to 4 KiB.
constexpr uint32_t kHttpSmallBlockSize = 16 * 1024;
constexpr uint32_t kHttpSmallBlocks = 16;
constexpr uint32_t kHttpBigBlockSize = 128 * 1024;
constexpr uint32_t kHttpBigBlocks = 4;
// Reads of at most this many bytes go to the small blocks.
constexpr uint32_t kHttpSmallReadLimit = 4 * 1024;
// At most this many redirects are followed, only to http:// addresses.
constexpr long kHttpMaxRedirects = 5;

}  // namespace nq

#endif
