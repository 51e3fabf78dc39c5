// HTTP source on libcurl.
//
// One handle per opened address. It owns one curl easy handle inside a multi
// handle of its own, so that the connection is kept alive and reused from
// request to request, and so that a transfer can be paused: against a server
// that ignores Range the whole body arrives in one response, which is read
// forward lazily and left paused between reads.
//
// Every stream of the file (the primary stream, the table clones, the raw
// handle) reads through the same handle. Reads are served from a block
// cache: small reads (the 4 KiB refills of the table streams) fill 16 KiB
// blocks, larger ones (the box scan, the sample window) 128 KiB blocks, each
// pool replaced least recently used, so that sample data read between two
// table refills cannot push the tables out. A request fetches one whole
// block; a read covering whole big blocks goes straight into the caller's
// buffer.
//
// The library is single-threaded per file and creates no thread: a request
// is driven to its end (or to its pause) inside the call that needs it, with
// our own stall timer on top of curl's connect timeout.
//
// A read that does not continue one of the last few reads (a seek) fetches
// only what it needs, rounded to 4 KiB; reads that follow each other fetch
// big blocks. A transient failure (connection lost or refused, 5xx, 408,
// 429) is retried from the byte reached, with growing waits that stay within
// the stall timeout. https:// verifies the peer and its name, always.
#include "platform/nq_http_source.h"

#include <cstring>
#include <new>

#include "platform/nq_memory.h"

#if defined(NQ_HAVE_CURL)

// libcurl's declarations only: the library itself is loaded when the first
// address opens, so that a program that reads files alone (a GStreamer
// pipeline, the tool) does not map libcurl and its TLS and name libraries.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The functions of libcurl this source calls.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  CURLcode (*easy_pause)(CURL* easy, int bitmask);
  void (*free)(void* p);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* msgs_in_queue);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart what, char** part, unsigned int flags);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
};

template <typename F>
bool Resolve(void* library, const char* name, F* function) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  std::memcpy(function, &symbol, sizeof symbol);  // object to function pointer, as POSIX allows
  return true;
}

// libcurl with its ABI version (4), loaded once and kept for the process;
// nullptr when it is absent or lacks a function used here.
const CurlApi* LoadCurl() {
  static CurlApi api;
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  bool all = Resolve(library, "curl_global_init", &api.global_init) &&
             Resolve(library, "curl_easy_init", &api.easy_init) &&
             Resolve(library, "curl_easy_cleanup", &api.easy_cleanup) &&
             Resolve(library, "curl_easy_setopt", &api.easy_setopt) &&
             Resolve(library, "curl_easy_getinfo", &api.easy_getinfo) &&
             Resolve(library, "curl_easy_pause", &api.easy_pause) && Resolve(library, "curl_free", &api.free) &&
             Resolve(library, "curl_multi_init", &api.multi_init) &&
             Resolve(library, "curl_multi_cleanup", &api.multi_cleanup) &&
             Resolve(library, "curl_multi_add_handle", &api.multi_add_handle) &&
             Resolve(library, "curl_multi_remove_handle", &api.multi_remove_handle) &&
             Resolve(library, "curl_multi_perform", &api.multi_perform) &&
             Resolve(library, "curl_multi_poll", &api.multi_poll) &&
             Resolve(library, "curl_multi_info_read", &api.multi_info_read) && Resolve(library, "curl_url", &api.url) &&
             Resolve(library, "curl_url_cleanup", &api.url_cleanup) &&
             Resolve(library, "curl_url_get", &api.url_get) && Resolve(library, "curl_url_set", &api.url_set);
  if (!all || api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    dlclose(library);
    return nullptr;
  }
  return &api;
}

// Function-local statics are initialised once, even with several threads.
const CurlApi* Curl() {
  static const CurlApi* const api = LoadCurl();
  return api;
}

bool CurlReady() { return Curl() != nullptr; }

}  // namespace

// Below, libcurl's names call through the loaded table; every path reaches
// them only after CurlReady().
#define curl_easy_init(...) Curl()->easy_init(__VA_ARGS__)
#define curl_easy_cleanup(...) Curl()->easy_cleanup(__VA_ARGS__)
#undef curl_easy_setopt  // curl.h's own argument-count check
#undef curl_easy_getinfo
#define curl_easy_setopt(...) Curl()->easy_setopt(__VA_ARGS__)
#define curl_easy_getinfo(...) Curl()->easy_getinfo(__VA_ARGS__)
#define curl_easy_pause(...) Curl()->easy_pause(__VA_ARGS__)
#define curl_free(...) Curl()->free(__VA_ARGS__)
#define curl_multi_init(...) Curl()->multi_init(__VA_ARGS__)
#define curl_multi_cleanup(...) Curl()->multi_cleanup(__VA_ARGS__)
#define curl_multi_add_handle(...) Curl()->multi_add_handle(__VA_ARGS__)
#define curl_multi_remove_handle(...) Curl()->multi_remove_handle(__VA_ARGS__)
#define curl_multi_perform(...) Curl()->multi_perform(__VA_ARGS__)
#define curl_multi_poll(...) Curl()->multi_poll(__VA_ARGS__)
#define curl_multi_info_read(...) Curl()->multi_info_read(__VA_ARGS__)
#define curl_url() Curl()->url()
#define curl_url_cleanup(...) Curl()->url_cleanup(__VA_ARGS__)
#define curl_url_get(...) Curl()->url_get(__VA_ARGS__)
#define curl_url_set(...) Curl()->url_set(__VA_ARGS__)

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

char* CopyString(const char* text) {
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(NQMalloc(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Parses decimal digits at text[*i]; false without digits or on overflow.
bool ParseNumber(const char* text, size_t length, size_t* i, uint64_t* value) {
  uint64_t v = 0;
  size_t start = *i;
  while (*i < length && text[*i] >= '0' && text[*i] <= '9') {
    uint64_t digit = static_cast<uint64_t>(text[*i] - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
    ++*i;
  }
  *value = v;
  return *i > start;
}

void SkipSpaces(const char* text, size_t length, size_t* i) {
  while (*i < length && (text[*i] == ' ' || text[*i] == '\t')) ++*i;
}

Mp4Status StatusOfCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return MP4_OK;
    case CURLE_OPERATION_TIMEDOUT: return MP4_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return MP4_HTTP_ERROR;
    case CURLE_OUT_OF_MEMORY: return MP4_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return MP4_TLS_ERROR;
    default: return MP4_NETWORK_ERROR;
  }
}

// Failures that may be gone a moment later: the connection could not be made
// or broke off. Certificates, names and timeouts are not retried.
bool TransientCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return true;
    default: return false;
  }
}

bool TransientHttp(long code) { return code >= 500 || code == 408 || code == 429; }

// OpenSSL's verification results that get words of their own.
constexpr long kX509CertNotYetValid = 9;
constexpr long kX509CertHasExpired = 10;
// curl checks the name itself after OpenSSL accepted the chain, and then
// reports "unspecified" (1); OpenSSL's own name checks give 62 and 64.
constexpr long kX509Unspecified = 1;
constexpr long kX509HostnameMismatch = 62;
constexpr long kX509IpAddressMismatch = 64;

// Waits between retries: 100 ms, then doubling, at most this long.
constexpr uint64_t kRetryFirstWaitMs = 100;
constexpr uint64_t kRetryLongestWaitMs = 4000;

// A read that starts within this distance after the end of one of the last
// reads continues it (the gap is the other tracks' interleaved chunks).
constexpr uint64_t kFollowSlack = 64 * 1024;
constexpr uint32_t kRecentEnds = 8;
// A seek's fetch is rounded out to this alignment.
constexpr uint64_t kSeekAlign = 4 * 1024;

// "scheme://host:port" of an address (the port filled in), or nullptr.
char* OriginOf(const char* url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return nullptr;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* origin = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    size_t n = std::strlen(scheme) + std::strlen(host) + std::strlen(port) + 5;
    origin = static_cast<char*>(NQMalloc(n));
    if (origin != nullptr) std::snprintf(origin, n, "%s://%s:%s", scheme, host, port);
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return origin;
}

struct Block {
  unsigned char* data;
  uint64_t start;
  uint32_t length;  // valid bytes (fewer than the block size only at the end)
  uint64_t last_use;
  bool valid;
};

class HttpHandle {
 public:
  static HttpHandle* Create(const char* url, const nq::HttpOptions& options) {
    void* memory = NQMalloc(sizeof(HttpHandle));
    if (memory == nullptr) return nullptr;
    auto* handle = new (memory) HttpHandle();
    handle->options_ = options;
    handle->url_ = CopyString(url);
    handle->multi_ = curl_multi_init();
    if (handle->url_ == nullptr || handle->multi_ == nullptr) {
      Destroy(handle);
      return nullptr;
    }
    return handle;
  }

  static void Destroy(HttpHandle* handle) {
    handle->~HttpHandle();
    NQFree(handle);
  }

  ~HttpHandle() {
    Detach();
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    for (Block& b : small_) NQFree(b.data);
    for (Block& b : big_) NQFree(b.data);
    NQFree(spill_);
    NQFree(url_);
    Wipe(user_);
    Wipe(password_);
    NQFree(origin_);
  }

  Mp4Status ReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got);
  bool GetSize(uint64_t* size);
  // The credentials of the address and the origin ("scheme://host:port")
  // they belong to; false when out of memory.
  bool SetCredentials(const char* user, const char* password, const char* origin) {
    user_ = CopyString(user != nullptr ? user : "");
    password_ = CopyString(password != nullptr ? password : "");
    origin_ = CopyString(origin);
    return user_ != nullptr && password_ != nullptr && origin_ != nullptr;
  }

  nq::HttpStats stats{};

 private:
  enum class Mode { kRanged, kWhole, kIgnore };

  HttpHandle() = default;

  Block* Find(uint64_t position);
  Mp4Status FillBlock(bool small, uint64_t position, Block** filled);
  // Fills a big-pool block with [start, start + length) (length at most a
  // big block).
  Mp4Status FillRange(uint64_t start, uint64_t length, Block** filled);
  // Fetches [start, start + length) (at most a block) into the least recently
  // used block of `pool`; `note_end` records where it ends as a read end.
  Mp4Status FillPool(Block* pool, uint32_t count, uint32_t block_size, uint64_t start, uint64_t length, bool note_end,
                     Block** filled);
  bool Follows(uint64_t position) const;
  void NoteEnd(uint64_t end);
  // One attempt of Fetch: continues the paused whole body or sends a request
  // for the bytes of the destination not yet filled.
  Mp4Status Attempt();
  // Whether the failure of the last attempt may be retried, and after how long.
  bool Retryable(Mp4Status status, uint64_t* wait_ms) const;
  void RecordFailure(Mp4Status status, uint32_t retries);
  static int OnPrereq(void* user, char*, char*, int, int);
  // Fetches [start, start + length) into `out`; *got < length only at the
  // end of the data.
  Mp4Status Fetch(uint64_t start, unsigned char* out, uint32_t length, uint32_t* got);
  Mp4Status StartRequest(uint64_t start, uint64_t end);
  Mp4Status Pump();
  Mp4Status Evaluate();
  bool StartBody();
  bool LearnSize(uint64_t size);
  void Detach();
  void CollectTransferInfo();
  size_t Place(uint64_t position, const unsigned char* data, size_t n);
  void DrainSpill();
  bool Spill(uint64_t position, const unsigned char* data, size_t n);
  bool StreamUsableAt(uint64_t position) const;

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  size_t Header(const char* data, size_t length);
  size_t Body(const unsigned char* data, size_t length);

  static void Wipe(char* secret) {
    if (secret == nullptr) return;
    volatile char* p = secret;
    while (*p != '\0') *p++ = '\0';
    NQFree(secret);
  }

  nq::HttpOptions options_;  // the copy taken at the open
  char* url_ = nullptr;      // never holds credentials
  char* user_ = nullptr;
  char* password_ = nullptr;
  char* origin_ = nullptr;   // where the credentials may go
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  char curl_error_[CURL_ERROR_SIZE] = {};
  bool transfer_saw_tls_ = false;  // a hop of this transfer went over https
  const char* refusal_ = nullptr;  // why a callback stopped the transfer
  bool timed_out_connecting_ = false;

  // What the last failed attempt met, for the retry decision and the words.
  struct Failure {
    CURLcode curl = CURLE_OK;
    long http = 0;          // the final response's status, if any
    long os_errno = 0;
    long verify = 0;        // OpenSSL's verification result
    const char* text = nullptr;
    bool transient = false;
    uint64_t retry_after_ms = 0;
  };
  Failure failure_;

  // Ends of the latest reads, for telling a seek from reading on.
  uint64_t recent_ends_[kRecentEnds] = {};
  uint32_t next_end_ = 0;

  // Size of the resource, once a response has told it.
  bool size_known_ = false;
  uint64_t size_ = 0;
  bool probed_ = false;
  Mp4Status pending_ = MP4_OK;  // a probe's failure, reported by the next read
  bool range_unsupported_ = false;

  // The current transfer.
  bool in_multi_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool sent_range_ = false;
  uint64_t request_start_ = 0;
  uint64_t request_end_ = 0;
  uint64_t activity_ = 0;
  uint64_t requests_of_transfer_ = 0;  // redirect hops already counted
  // The final response so far.
  long code_ = 0;
  bool have_range_ = false;
  uint64_t range_start_ = 0, range_end_ = 0;
  bool have_total_ = false;
  uint64_t total_ = 0;
  bool have_length_ = false;
  uint64_t length_ = 0;
  bool body_started_ = false;
  Mode mode_ = Mode::kIgnore;
  uint64_t body_pos_ = 0;       // file position of the next body byte
  uint64_t body_received_ = 0;  // body bytes of this response
  Mp4Status body_error_ = MP4_OK;

  // Where the bytes of the current read go.
  unsigned char* dst_ = nullptr;
  uint64_t dst_pos_ = 0;
  uint32_t dst_len_ = 0;
  uint32_t dst_filled_ = 0;

  // Bytes of a whole-body transfer that arrived past the last destination.
  unsigned char* spill_ = nullptr;
  uint32_t spill_capacity_ = 0;
  uint32_t spill_len_ = 0;
  uint64_t spill_pos_ = 0;

  Block small_[nq::kHttpSmallBlocks] = {};
  Block big_[nq::kHttpBigBlocks] = {};
  uint64_t tick_ = 0;
};

size_t HttpHandle::OnHeader(char* data, size_t size, size_t count, void* user) {
  return static_cast<HttpHandle*>(user)->Header(data, size * count);
}

size_t HttpHandle::OnBody(char* data, size_t size, size_t count, void* user) {
  return static_cast<HttpHandle*>(user)->Body(reinterpret_cast<unsigned char*>(data), size * count);
}

size_t HttpHandle::Header(const char* data, size_t length) {
  ++activity_;
  size_t i = 0;
  if (StartsWithNoCase(data, length, "http/")) {
    // A new response (a redirect's, then the final one): forget the last.
    code_ = 0;
    have_range_ = have_total_ = have_length_ = false;
    while (i < length && data[i] != ' ') ++i;
    SkipSpaces(data, length, &i);
    uint64_t code = 0;
    if (ParseNumber(data, length, &i, &code) && code < 1000) code_ = static_cast<long>(code);
  } else if (StartsWithNoCase(data, length, "content-length:")) {
    i = std::strlen("content-length:");
    SkipSpaces(data, length, &i);
    have_length_ = ParseNumber(data, length, &i, &length_);
  } else if (StartsWithNoCase(data, length, "content-range:")) {
    // "bytes first-last/total", "bytes first-last/*" or "bytes */total".
    i = std::strlen("content-range:");
    SkipSpaces(data, length, &i);
    if (!StartsWithNoCase(data + i, length - i, "bytes")) return length;
    i += 5;
    SkipSpaces(data, length, &i);
    if (i < length && data[i] == '*') {
      ++i;
    } else {
      uint64_t first = 0, last = 0;
      if (!ParseNumber(data, length, &i, &first) || i >= length || data[i] != '-') return length;
      ++i;
      if (!ParseNumber(data, length, &i, &last) || last < first) return length;
      range_start_ = first;
      range_end_ = last;
      have_range_ = true;
    }
    if (i < length && data[i] == '/') {
      ++i;
      have_total_ = ParseNumber(data, length, &i, &total_);
    }
  }
  return length;
}

bool HttpHandle::LearnSize(uint64_t size) {
  if (size_known_ && size != size_) {
    // The resource changed under us, or the server contradicts itself.
    body_error_ = MP4_NETWORK_ERROR;
    return false;
  }
  size_known_ = true;
  size_ = size;
  return true;
}

bool HttpHandle::StartBody() {
  body_started_ = true;
  if (code_ == 206) {
    mode_ = Mode::kRanged;
    if (!have_range_ || range_start_ != request_start_ || range_end_ >= request_end_) {
      body_error_ = MP4_NETWORK_ERROR;
      return false;
    }
    if (have_length_ && length_ != range_end_ - range_start_ + 1) {
      body_error_ = MP4_NETWORK_ERROR;
      return false;
    }
    if (have_total_ && (range_end_ >= total_ || !LearnSize(total_))) {
      if (body_error_ == MP4_OK) body_error_ = MP4_NETWORK_ERROR;
      return false;
    }
    body_pos_ = range_start_;
  } else if (code_ == 200) {
    // The whole body: the server does not do ranges (or was not asked).
    mode_ = Mode::kWhole;
    if (sent_range_) range_unsupported_ = true;
    if (have_length_ && !LearnSize(length_)) return false;
    body_pos_ = 0;
  } else {
    mode_ = Mode::kIgnore;
  }
  return true;
}

size_t HttpHandle::Place(uint64_t position, const unsigned char* data, size_t n) {
  size_t used = 0;
  uint64_t want = dst_pos_ + dst_filled_;
  if (position < want) {
    uint64_t skip = want - position;
    used = skip < n ? static_cast<size_t>(skip) : n;
    position += used;
  }
  if (used < n && position == want && dst_filled_ < dst_len_) {
    size_t room = dst_len_ - dst_filled_;
    size_t c = n - used < room ? n - used : room;
    std::memcpy(dst_ + dst_filled_, data + used, c);
    dst_filled_ += static_cast<uint32_t>(c);
    used += c;
  }
  return used;
}

bool HttpHandle::Spill(uint64_t position, const unsigned char* data, size_t n) {
  if (n > UINT32_MAX - spill_len_) return false;
  uint32_t need = spill_len_ + static_cast<uint32_t>(n);
  if (need > spill_capacity_) {
    auto* bigger = static_cast<unsigned char*>(NQMalloc(need));
    if (bigger == nullptr) return false;
    if (spill_len_ != 0) std::memcpy(bigger, spill_, spill_len_);
    NQFree(spill_);
    spill_ = bigger;
    spill_capacity_ = need;
  }
  if (spill_len_ == 0) spill_pos_ = position;
  std::memcpy(spill_ + spill_len_, data, n);
  spill_len_ = need;
  return true;
}

void HttpHandle::DrainSpill() {
  if (spill_len_ == 0) return;
  size_t used = Place(spill_pos_, spill_, spill_len_);
  std::memmove(spill_, spill_ + used, spill_len_ - used);
  spill_len_ -= static_cast<uint32_t>(used);
  spill_pos_ += used;
}

size_t HttpHandle::Body(const unsigned char* data, size_t length) {
  if (!body_started_ && !StartBody()) return 0;  // ends the transfer with a write error
  if (mode_ == Mode::kWhole && dst_filled_ >= dst_len_) return CURL_WRITEFUNC_PAUSE;
  ++activity_;
  stats.bytes_received += length;
  body_received_ += length;
  if (mode_ == Mode::kIgnore) return length;  // an error page
  uint64_t at = body_pos_;
  body_pos_ += length;
  size_t used = Place(at, data, length);
  if (used < length && mode_ == Mode::kWhole && !Spill(at + used, data + used, length - used)) {
    body_error_ = MP4_ERROR;
    return 0;
  }
  // Bytes of a ranged response beyond the range asked for are dropped; the
  // length check at the end reports them.
  return length;
}

void HttpHandle::CollectTransferInfo() {
  long redirects = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
      static_cast<uint64_t>(redirects) > requests_of_transfer_) {
    stats.requests += static_cast<uint64_t>(redirects) - requests_of_transfer_;
    requests_of_transfer_ = static_cast<uint64_t>(redirects);
  }
}

void HttpHandle::Detach() {
  if (!in_multi_) return;
  CollectTransferInfo();
  long connects = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
    stats.connections += static_cast<uint64_t>(connects);
  if (done_ && result_ == CURLE_OK) {
    // Later requests go straight to where a redirect led.
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
        std::strcmp(effective, url_) != 0) {
      char* copy = CopyString(effective);
      if (copy != nullptr) {
        NQFree(url_);
        url_ = copy;
      }
    }
  }
  curl_multi_remove_handle(multi_, easy_);
  in_multi_ = false;
  if (!done_) {
    // Cut off in the middle (or paused): that connection is closed, and a
    // fresh easy handle carries no state of the abandoned transfer.
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  done_ = false;
  spill_len_ = 0;
  body_started_ = false;
}

int HttpHandle::OnPrereq(void* user, char*, char*, int, int) {
  // Called before each request of a transfer, redirect hops included: once
  // a hop went over https, none may fall back to plain http.
  auto* self = static_cast<HttpHandle*>(user);
  char* scheme = nullptr;
  if (curl_easy_getinfo(self->easy_, CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr)
    return CURL_PREREQFUNC_OK;
  bool https = StartsWithNoCase(scheme, std::strlen(scheme), "https");
  if (https) {
    self->transfer_saw_tls_ = true;
  } else if (self->transfer_saw_tls_) {
    self->refusal_ = "redirect from https to http refused";
    self->body_error_ = MP4_HTTP_ERROR;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

Mp4Status HttpHandle::StartRequest(uint64_t start, uint64_t end) {
  Detach();
  if (easy_ == nullptr) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return MP4_ERROR;
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    // Credentials of the address go to its host only, never to where a
    // redirect leads.
    curl_easy_setopt(easy_, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (!options_.ca_path.empty()) curl_easy_setopt(easy_, CURLOPT_CAPATH, options_.ca_path.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, curl_error_);
    curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &HttpHandle::OnPrereq);
    curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, nq::kHttpMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Never through a proxy from the environment: the address is the server.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "nqmp4core");
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpHandle::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpHandle::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  }
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_ms));
  if (curl_easy_setopt(easy_, CURLOPT_URL, url_) != CURLE_OK) return MP4_ERROR;
  // From https only to https; from http to either (the hook above stops a
  // chain that comes back to http).
  bool from_tls = StartsWithNoCase(url_, std::strlen(url_), "https://");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, from_tls ? "https" : "http,https");
  transfer_saw_tls_ = from_tls;
  // After a redirect to another host the credentials stay behind; within a
  // transfer curl keeps them from other hosts (CURLOPT_UNRESTRICTED_AUTH).
  bool own_host = false;
  if (user_ != nullptr) {
    char* origin = OriginOf(url_);
    own_host = origin != nullptr && std::strcmp(origin, origin_) == 0;
    NQFree(origin);
  }
  curl_easy_setopt(easy_, CURLOPT_USERNAME, own_host ? user_ : static_cast<char*>(nullptr));
  curl_easy_setopt(easy_, CURLOPT_PASSWORD, own_host ? password_ : static_cast<char*>(nullptr));
  refusal_ = nullptr;
  timed_out_connecting_ = false;
  curl_error_[0] = '\0';
  char range[48];
  sent_range_ = !range_unsupported_;
  if (sent_range_) {
    std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(end - 1));
    curl_easy_setopt(easy_, CURLOPT_RANGE, range);  // copied by curl
  } else {
    curl_easy_setopt(easy_, CURLOPT_RANGE, static_cast<char*>(nullptr));
  }
  request_start_ = start;
  request_end_ = end;
  code_ = 0;
  have_range_ = have_total_ = have_length_ = false;
  body_started_ = false;
  mode_ = Mode::kIgnore;
  body_received_ = 0;
  body_error_ = MP4_OK;
  result_ = CURLE_OK;
  done_ = false;
  requests_of_transfer_ = 0;
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return MP4_ERROR;
  in_multi_ = true;
  ++stats.requests;
  return MP4_OK;
}

Mp4Status HttpHandle::Pump() {
  const uint32_t connect_ms = options_.connect_ms, stall_ms = options_.stall_ms;
  uint64_t seen = activity_;
  // Until the connection stands curl's connect timeout runs; our stall timer
  // allows for it, and starts over once the request is on its way.
  bool connected = body_started_;
  uint64_t deadline = NowMs() + (connected ? 0 : connect_ms) + stall_ms;
  for (;;) {
    if (done_) return Evaluate();
    if (mode_ == Mode::kWhole && body_started_ && dst_filled_ >= dst_len_) return MP4_OK;  // stays paused
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      Detach();
      return MP4_ERROR;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (done_) continue;
    if (mode_ == Mode::kWhole && body_started_ && dst_filled_ >= dst_len_) continue;
    uint64_t now = NowMs();
    if (!connected) {
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
        connected = true;
        deadline = now + stall_ms;
      }
    }
    if (activity_ != seen) {
      seen = activity_;
      deadline = now + stall_ms;
    } else if (now >= deadline) {
      timed_out_connecting_ = !connected;
      Detach();
      return MP4_TIMEOUT;
    }
    uint64_t wait = deadline - now;
    if (wait > 100) wait = 100;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait == 0 ? 1 : wait), nullptr);
  }
}

// The transfer has ended: judge it.
Mp4Status HttpHandle::Evaluate() {
  CollectTransferInfo();
  if (result_ == CURLE_OK && !body_started_) StartBody();  // no body bytes at all
  Mp4Status status = MP4_OK;
  Failure f;
  f.curl = result_;
  f.http = code_;
  if (body_error_ != MP4_OK) {
    status = body_error_;
    // A callback refused the transfer or the response contradicted the
    // request: nothing a retry mends.
    f.text = refusal_ != nullptr ? refusal_ : "the response does not match the request";
  } else if (result_ != CURLE_OK) {
    status = StatusOfCurl(result_);
    f.transient = TransientCurl(result_);
    f.http = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &f.os_errno);
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &f.verify);
  } else if (code_ == 206) {
    uint64_t expected = range_end_ - range_start_ + 1;
    if (body_received_ != expected) {
      status = MP4_NETWORK_ERROR;
      f.transient = body_received_ < expected;  // cut short
      f.text = "connection lost";
    } else if (range_end_ + 1 < request_end_) {
      // A short range is the end of the data.
      if (size_known_ && range_end_ + 1 != size_) {
        status = MP4_NETWORK_ERROR;
        f.text = "the size of the resource changed";
      } else if (!size_known_) {
        LearnSize(range_end_ + 1);
      }
    }
  } else if (code_ == 200) {
    if (have_length_ && body_received_ != length_) {
      status = MP4_NETWORK_ERROR;
      f.transient = body_received_ < length_;
      f.text = "connection lost";
    } else if (!have_length_ && !LearnSize(body_pos_)) {
      status = MP4_NETWORK_ERROR;
      f.text = "the size of the resource changed";
    }
  } else if (code_ == 416 && have_total_ && request_start_ >= total_) {
    // Asked past the end while the size was unknown: the end of the data.
    if (!LearnSize(total_)) {
      status = MP4_NETWORK_ERROR;
      f.text = "the size of the resource changed";
    }
  } else {
    status = MP4_HTTP_ERROR;
    f.transient = TransientHttp(code_);
    curl_off_t after = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_RETRY_AFTER, &after) == CURLE_OK && after > 0)
      f.retry_after_ms = after < 3600 ? static_cast<uint64_t>(after) * 1000 : 3600u * 1000u;
  }
  if (status != MP4_OK) failure_ = f;
  if (status != MP4_OK || mode_ != Mode::kWhole) {
    Detach();
  }
  // A finished whole-body transfer stays attached while its spill may still
  // serve a later read; the next request detaches it.
  return status;
}

bool HttpHandle::StreamUsableAt(uint64_t position) const {
  if (!in_multi_ || mode_ != Mode::kWhole || !body_started_) return false;
  uint64_t next = spill_len_ != 0 ? spill_pos_ : body_pos_;
  if (next > position) return false;
  return !done_ || spill_len_ != 0;
}

Mp4Status HttpHandle::Attempt() {
  uint64_t want = dst_pos_ + dst_filled_;
  if (StreamUsableAt(want)) {
    DrainSpill();
    if (dst_filled_ < dst_len_ && !done_) {
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver held data at once
      return Pump();
    }
    if (dst_filled_ < dst_len_) return Evaluate();
    return MP4_OK;
  }
  if (in_multi_ && mode_ == Mode::kWhole && body_started_) ++stats.restarts;
  // From the byte reached: a server without ranges answers with the whole
  // body again, which is read forward to it.
  Mp4Status status = StartRequest(want, dst_pos_ + dst_len_);
  if (status == MP4_OK) status = Pump();
  return status;
}

bool HttpHandle::Retryable(Mp4Status status, uint64_t* wait_ms) const {
  if (status == MP4_TIMEOUT || status == MP4_ERROR) return false;  // the caller's time is used up
  if (!failure_.transient) return false;
  *wait_ms = failure_.retry_after_ms;
  return true;
}

void HttpHandle::RecordFailure(Mp4Status status, uint32_t retries) {
  char text[160];
  const char* what = failure_.text;
  char scratch[64];
  if (status == MP4_TIMEOUT) {
    std::snprintf(scratch, sizeof scratch, timed_out_connecting_ ? "no connection within %u ms" : "no data for %u ms",
                  static_cast<unsigned>(timed_out_connecting_ ? options_.connect_ms : options_.stall_ms));
    what = scratch;
    if (failure_.curl == CURLE_OPERATION_TIMEDOUT) what = "no connection within the connect timeout";
  } else if (status == MP4_ERROR) {
    what = "out of memory";
  } else if (what == nullptr && failure_.http != 0) {
    std::snprintf(scratch, sizeof scratch, "HTTP %ld", failure_.http);
    what = scratch;
  } else if (what == nullptr) {
    switch (failure_.curl) {
      case CURLE_COULDNT_CONNECT:
        what = failure_.os_errno == ECONNREFUSED ? "connection refused" : "cannot connect";
        break;
      case CURLE_COULDNT_RESOLVE_HOST: what = "host name not found"; break;
      case CURLE_PEER_FAILED_VERIFICATION:
        if (failure_.verify == kX509CertHasExpired) what = "certificate expired";
        else if (failure_.verify == kX509CertNotYetValid) what = "certificate not yet valid";
        else if (failure_.verify == 0 || failure_.verify == kX509Unspecified || failure_.verify == kX509HostnameMismatch ||
                 failure_.verify == kX509IpAddressMismatch)
          what = "certificate does not match the host name";
        else what = "certificate not trusted";
        break;
      case CURLE_SSL_CONNECT_ERROR: what = "TLS handshake failed"; break;
      case CURLE_SSL_CACERT_BADFILE: what = "CA file or directory unusable"; break;
      case CURLE_TOO_MANY_REDIRECTS: what = "too many redirects"; break;
      case CURLE_UNSUPPORTED_PROTOCOL: what = "redirect to a scheme that is not allowed"; break;
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING: what = "connection lost"; break;
      default: what = status == MP4_TLS_ERROR ? "TLS failure" : "network failure"; break;
    }
  }
  if (retries == 1) {
    std::snprintf(text, sizeof text, "%s after 1 retry", what);
  } else if (retries > 1) {
    std::snprintf(text, sizeof text, "%s after %u retries", what, static_cast<unsigned>(retries));
  } else {
    std::snprintf(text, sizeof text, "%s", what);
  }
  nq::SetLastNetworkError(text);
}

Mp4Status HttpHandle::Fetch(uint64_t start, unsigned char* out, uint32_t length, uint32_t* got) {
  *got = 0;
  dst_ = out;
  dst_pos_ = start;
  dst_len_ = length;
  dst_filled_ = 0;
  uint64_t progress_ms = NowMs();
  uint32_t retries = 0;
  Mp4Status status = MP4_OK;
  for (;;) {
    failure_ = Failure{};
    timed_out_connecting_ = false;
    uint32_t before = dst_filled_;
    status = Attempt();
    if (status == MP4_OK) break;
    uint64_t now = NowMs();
    if (dst_filled_ != before) progress_ms = now;
    uint64_t wait = 0;
    if (retries >= options_.retries || !Retryable(status, &wait)) break;
    uint64_t backoff = kRetryFirstWaitMs << (retries < 6 ? retries : 6);
    if (backoff > kRetryLongestWaitMs) backoff = kRetryLongestWaitMs;
    if (wait < backoff) wait = backoff;
    // The waits count as time without data: never past the stall timeout.
    if (now - progress_ms + wait > options_.stall_ms) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    ++retries;
    ++stats.retries;
  }
  if (status != MP4_OK) RecordFailure(status, retries);
  *got = dst_filled_;
  dst_ = nullptr;
  dst_len_ = 0;
  dst_filled_ = 0;
  if (status != MP4_OK) *got = 0;
  return status;
}

Block* HttpHandle::Find(uint64_t position) {
  for (Block& b : small_) {
    if (b.valid && position >= b.start && position - b.start < b.length) return &b;
  }
  for (Block& b : big_) {
    if (b.valid && position >= b.start && position - b.start < b.length) return &b;
  }
  return nullptr;
}

bool HttpHandle::Follows(uint64_t position) const {
  for (uint64_t end : recent_ends_) {
    if (position >= end && position - end <= kFollowSlack) return true;
  }
  return false;
}

void HttpHandle::NoteEnd(uint64_t end) {
  for (uint64_t e : recent_ends_) {
    if (e == end) return;
  }
  recent_ends_[next_end_] = end;
  next_end_ = (next_end_ + 1) % kRecentEnds;
}

Mp4Status HttpHandle::FillRange(uint64_t start, uint64_t length, Block** filled) {
  return FillPool(big_, nq::kHttpBigBlocks, nq::kHttpBigBlockSize, start, length, true, filled);
}

Mp4Status HttpHandle::FillBlock(bool small, uint64_t position, Block** filled) {
  if (!small) {
    // Reading on: a big block from here (4 KiB aligned, so that the bytes a
    // seek's fetch just brought are not fetched again).
    return FillRange(position - position % kSeekAlign, nq::kHttpBigBlockSize, filled);
  }
  const uint32_t block_size = nq::kHttpSmallBlockSize;
  return FillPool(small_, nq::kHttpSmallBlocks, block_size, position - position % block_size, block_size, false,
                  filled);
}

Mp4Status HttpHandle::FillPool(Block* pool, uint32_t count, uint32_t block_size, uint64_t start, uint64_t length,
                               bool note_end, Block** filled) {
  *filled = nullptr;
  // The least recently used block of the pool (an empty one first).
  Block* victim = &pool[0];
  for (uint32_t i = 0; i < count; ++i) {
    Block& b = pool[i];
    if (!b.valid) {
      victim = &b;
      break;
    }
    if (b.last_use < victim->last_use) victim = &b;
  }
  if (victim->data == nullptr) {
    victim->data = static_cast<unsigned char*>(NQMalloc(block_size));
    if (victim->data == nullptr) return MP4_ERROR;
  }
  victim->valid = false;
  if (length > block_size) length = block_size;
  if (size_known_) {
    if (start >= size_) return MP4_OK;
    if (size_ - start < length) length = size_ - start;
  }
  uint32_t got = 0;
  Mp4Status status = Fetch(start, victim->data, static_cast<uint32_t>(length), &got);
  if (status != MP4_OK) return status;
  if (got < length && !size_known_) LearnSize(start + got);
  victim->start = start;
  victim->length = got;
  victim->valid = got != 0;
  victim->last_use = ++tick_;
  if (victim->valid) {
    *filled = victim;
    if (note_end) NoteEnd(start + got);
  }
  return MP4_OK;
}

Mp4Status HttpHandle::ReadAt(uint64_t position, void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (pending_ != MP4_OK) {
    Mp4Status status = pending_;
    pending_ = MP4_OK;
    return status;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  bool small = size <= nq::kHttpSmallReadLimit;
  // Decided once per read: its later misses continue its own first bytes.
  bool seek = !small && !Follows(position);
  while (*got < size) {
    uint64_t at = position + *got;
    if (at < position) break;  // wrapped
    uint32_t left = size - *got;
    if (size_known_ && at >= size_) break;
    Block* block = Find(at);
    if (block != nullptr) {
      ++stats.cache_hits;
      block->last_use = ++tick_;
      uint32_t offset = static_cast<uint32_t>(at - block->start);
      uint32_t n = block->length - offset;
      if (n > left) n = left;
      std::memcpy(out + *got, block->data + offset, n);
      *got += n;
      continue;
    }
    ++stats.cache_misses;
    uint64_t end = at + left;
    if (size_known_ && end > size_) end = size_;
    uint32_t direct = 0;  // bytes to fetch straight into the caller's buffer
    if (seek) {
      // A seek: what the read needs, rounded out to 4 KiB; a read larger than
      // a big block goes straight into the caller's buffer.
      uint64_t from = at - at % kSeekAlign;
      uint64_t to = end % kSeekAlign == 0 || end > UINT64_MAX - kSeekAlign ? end : end + kSeekAlign - end % kSeekAlign;
      if (to - from <= nq::kHttpBigBlockSize) {
        Mp4Status status = FillRange(from, to - from, &block);
        if (status != MP4_OK) return status;
        if (block == nullptr || block->start + block->length <= at) break;  // the end of the data
        continue;
      }
      direct = static_cast<uint32_t>(end - at);
    } else {
      // Whole big blocks of the read go straight into the caller's buffer;
      // the partial block at its end goes through the cache (the next read
      // most likely continues there).
      uint64_t direct_end = end - end % nq::kHttpBigBlockSize;
      if (direct_end > at && direct_end - at >= nq::kHttpBigBlockSize) direct = static_cast<uint32_t>(direct_end - at);
    }
    if (direct != 0) {
      uint32_t n = 0;
      Mp4Status status = Fetch(at, out + *got, direct, &n);
      if (status != MP4_OK) return status;
      *got += n;
      if (n < direct) {
        if (!size_known_) LearnSize(at + n);
        break;
      }
      continue;
    }
    Mp4Status status = FillBlock(small, at, &block);
    if (status != MP4_OK) return status;
    if (block == nullptr || block->start + block->length <= at) break;  // the end of the data
  }
  if (!small) NoteEnd(position + *got);
  return MP4_OK;
}

bool HttpHandle::GetSize(uint64_t* size) {
  if (!size_known_ && !probed_) {
    // One request for the first block tells the size (and is needed anyway).
    probed_ = true;
    Block* block = nullptr;
    Mp4Status status = FillBlock(false, 0, &block);
    if (status != MP4_OK) pending_ = status;
  }
  if (!size_known_) return false;
  *size = size_;
  return true;
}

Mp4Status HttpReadAt(void* handle, uint64_t position, void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (handle == nullptr || (buffer == nullptr && size != 0)) return MP4_ERROR;
  return static_cast<HttpHandle*>(handle)->ReadAt(position, buffer, size, got);
}

int HttpGetSize(void* handle, uint64_t* size) {
  if (handle == nullptr || size == nullptr) return 0;
  return static_cast<HttpHandle*>(handle)->GetSize(size) ? 1 : 0;
}

void HttpClose(void* handle) {
  if (handle != nullptr) HttpHandle::Destroy(static_cast<HttpHandle*>(handle));
}

}  // namespace

void* fetchOpen(const char* asciiName, uint32_t /*flags*/) {
  if (asciiName == nullptr) return nullptr;
  size_t length = std::strlen(asciiName);
  size_t host_at = 0;
  if (StartsWithNoCase(asciiName, length, "http://")) host_at = 7;
  else if (StartsWithNoCase(asciiName, length, "https://")) host_at = 8;
  else return nullptr;
  // curl would read "http:///x" as host "x"; an address names its host.
  if (asciiName[host_at] == '/' || asciiName[host_at] == '\0') return nullptr;
  if (!CurlReady()) return nullptr;
  // Check the address now, so that a malformed one fails the open at once;
  // curl's normalised form (lower-case scheme and host) is what is requested.
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return nullptr;
  HttpHandle* handle = nullptr;
  char* host = nullptr;
  char* normal = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  char* origin = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, asciiName, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0') {
    // User name and password leave the address: they are handed to curl on
    // their own, and only for requests to the host they came with.
    curl_url_get(parsed, CURLUPART_USER, &user, CURLU_URLDECODE);
    curl_url_get(parsed, CURLUPART_PASSWORD, &password, CURLU_URLDECODE);
    curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
    if (curl_url_get(parsed, CURLUPART_URL, &normal, 0) == CURLUE_OK && normal != nullptr) {
      handle = HttpHandle::Create(normal, nq::GetHttpOptions());
      if (handle != nullptr && (user != nullptr || password != nullptr)) {
        origin = OriginOf(normal);
        if (origin == nullptr || !handle->SetCredentials(user, password, origin)) {
          HttpHandle::Destroy(handle);
          handle = nullptr;
        }
      }
    }
  }
  NQFree(origin);
  curl_free(host);
  curl_free(normal);
  curl_free(user);
  curl_free(password);
  curl_url_cleanup(parsed);
  return handle;
}

const NQsourceOps httpFileOps = {HttpReadAt, HttpGetSize, HttpClose};

nq::HttpStats HttpSourceStats(void* handle) { return static_cast<HttpHandle*>(handle)->stats; }

void HttpSourceResetStats(void* handle) { static_cast<HttpHandle*>(handle)->stats = nq::HttpStats{}; }

namespace nq {
bool HttpAvailable() { return CurlReady(); }
}  // namespace nq

#else  // without libcurl: no address opens

namespace {
Mp4Status NoRead(void*, uint64_t, void*, uint32_t, uint32_t* got) {
  *got = 0;
  return MP4_ERROR;
}
int NoSize(void*, uint64_t*) { return 0; }
void NoClose(void*) {}
}  // namespace

void* fetchOpen(const char* /*asciiName*/, uint32_t /*flags*/) { return nullptr; }

const NQsourceOps httpFileOps = {NoRead, NoSize, NoClose};

nq::HttpStats HttpSourceStats(void* /*handle*/) { return nq::HttpStats{}; }
void HttpSourceResetStats(void* /*handle*/) {}

namespace nq {
bool HttpAvailable() { return false; }
}  // namespace nq

#endif
