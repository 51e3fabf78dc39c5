/*
 * Serves one in-memory body over HTTP/1.1 on the loopback address, plain or with TLS, and
 * misbehaves on request so that tests can exercise a client's error paths. An acceptor thread
 * gives each connection its own worker, which answers requests in turn until either side ends the
 * connection. The threads wait in short polls and look at stop_ in between, which lets Stop join
 * them. Workers log the headers they see under mutex_, which also guards the list of workers.
 * Client-side helpers follow: guards that put HTTP settings back, a stream opened from a URL, and
 * a reader that joins sample pieces into whole samples.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(NQ_TEST_HAVE_OPENSSL)
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#endif

#include "platform/nq_file_stream.h"
#include "platform/nq_http.h"
#include "support/memory_source.h"

namespace nqtest {

namespace {

// Changes only ASCII letters, whatever the locale, which is enough for matching header names.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "bytes=first-last" or "bytes=first-"; false for anything else.
bool ParseRange(const std::string& value, uint64_t* first, uint64_t* last, bool* open_end) {
  const std::string prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return false;
  const char* p = value.c_str() + prefix.size();
  char* end = nullptr;
  // strtoull would skip spaces and accept a sign, so a digit is required first.
  if (*p < '0' || *p > '9') return false;
  *first = std::strtoull(p, &end, 10);
  if (*end != '-') return false;
  p = end + 1;
  // `last` is left untouched for an open range; the caller must look at `open_end` before using
  // it.
  if (*p == '\0') {
    *open_end = true;
    return true;
  }
  if (*p < '0' || *p > '9') return false;
  *last = std::strtoull(p, &end, 10);
  *open_end = false;
  // Refuses reversed ranges such as "9-5" and lists such as "0-1,5-6". The caller then answers as
  // if there had been no range, with the whole body.
  return *end == '\0' && *last >= *first;
}

}  // namespace

// One accepted connection, plain or TLS. A TLS socket is non-blocking, so
// that every wait can look at stop_.
struct HttpTestServer::Connection {
  int fd = -1;
#if defined(NQ_TEST_HAVE_OPENSSL)
  // Stays null on a plain connection; the receiving and sending code tests it to choose between
  // TLS and the bare socket.
  SSL* ssl = nullptr;
#endif
};

HttpTestServer::HttpTestServer(std::vector<uint8_t> body) : body_(std::move(body)) {}

HttpTestServer::~HttpTestServer() {
  // The workers must be joined before the TLS context is freed, as their handshakes use it.
  Stop();
#if defined(NQ_TEST_HAVE_OPENSSL)
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
#endif
}

// Call this before Start: workers read tls_ without taking the mutex, and Url picks its scheme
// from it.
bool HttpTestServer::EnableTls(const TlsIdentity& identity) {
#if defined(NQ_TEST_HAVE_OPENSSL)
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return false;
  // A memory BIO reads straight from the given buffer without copying it, so the identity has to
  // stay alive until parsing is done.
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
  BIO* key_bio = BIO_new_mem_buf(identity.key.data(), static_cast<int>(identity.key.size()));
  X509* cert = cert_bio != nullptr ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio != nullptr ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  // The last check confirms that the key belongs to the certificate.
  bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(context, cert) == 1 &&
            SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
  // The context holds its own references, so the local ones are released on success and failure
  // alike. These functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) {
    SSL_CTX_free(context);
    return false;
  }
  // The old context is replaced only once the new one is complete, so a failed call leaves the
  // earlier identity in place.
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = context;
  // OpenSSL writes with write(): a client that hung up must not kill the
  // test process.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
#else
  (void)identity;
  return false;
#endif
}

bool HttpTestServer::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  socklen_t length = sizeof address;
  // getsockname reads back the port the system chose; without it port_ and every URL would be
  // unknown.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Cleared before the thread starts, since the loop would end at once otherwise. This also lets
  // the server start again after Stop.
  stop_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpTestServer::Stop() {
  stop_ = true;
  // The acceptor goes first so that no worker can be added after the list is taken.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is swapped out under the lock but joined outside it. Workers take the same mutex to
    // log requests, so joining while holding it could deadlock.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::string HttpTestServer::Url(const std::string& path) const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Picks the "/file" requests that get the fault, counted from 1. From 3, count 6 and every 2 hits
// requests 3, 5 and 7: the count is the width of the window, not the number of faults. A step of 0
// becomes 1 because it is used as a divisor.
void HttpTestServer::SetFault(Fault fault, uint64_t from_request, uint64_t count, uint64_t every) {
  fault_from_ = from_request;
  fault_count_ = count;
  fault_every_ = every == 0 ? 1 : every;
  fault_ = static_cast<int>(fault);
}

std::vector<std::string> HttpTestServer::RangesSeen() {
  // The copy returned is made under the lock, so a test can read it while workers go on logging.
  std::lock_guard<std::mutex> lock(mutex_);
  return ranges_seen_;
}

std::vector<std::string> HttpTestServer::AuthorizationsSeen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return auth_seen_;
}

void HttpTestServer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waits at most 20 ms, so stop_ is seen soon even when nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Head and body go out in separate writes: without this, Nagle's
    // algorithm and the client's delayed acknowledgement hold small
    // responses back for tens of milliseconds.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    // The worker owns the descriptor and closes it whatever the outcome. Finished threads stay in
    // the list until Stop joins them.
    workers_.emplace_back([this, fd] {
      Connection c;
      c.fd = fd;
      if (Handshake(&c)) Serve(&c);
#if defined(NQ_TEST_HAVE_OPENSSL)
      // Frees the TLS state before its socket is closed; a null pointer is fine on a plain
      // connection.
      SSL_free(c.ssl);
#endif
      ::close(c.fd);
    });
  }
}

bool HttpTestServer::Handshake(Connection* c) {
#if defined(NQ_TEST_HAVE_OPENSSL)
  if (tls_ == nullptr) return true;
  ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
  c->ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
  // On failure c->ssl is left set, as the worker frees it after this returns.
  if (c->ssl == nullptr || SSL_set_fd(c->ssl, c->fd) != 1) return false;
  while (!stop_) {
    int r = SSL_accept(c->ssl);
    if (r == 1) return true;
    int e = SSL_get_error(c->ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;  // the client refused us
    // A handshake step may need to read or to write, so the poll waits for whichever OpenSSL asked
    // for.
    pollfd p{c->fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    ::poll(&p, 1, 20);
  }
  return false;
#else
  (void)c;
  return true;
#endif
}

bool HttpTestServer::WaitReadable(Connection* c, int timeout_ms) {
#if defined(NQ_TEST_HAVE_OPENSSL)
  // Bytes OpenSSL has already taken off the socket and decrypted no longer show up in poll, so
  // without this check a complete request could sit unnoticed.
  if (c->ssl != nullptr && SSL_pending(c->ssl) > 0) return true;
#endif
  pollfd p{c->fd, POLLIN, 0};
  // A hang-up or an error also counts as readable; the next Receive turns it into -1.
  return ::poll(&p, 1, timeout_ms) > 0;
}

// Returns the number of bytes read, 0 when a TLS record is not complete yet, and -1 when the
// connection has ended or failed. On a plain socket the orderly end, where recv returns 0, is
// reported as -1 too.
long HttpTestServer::Receive(Connection* c, char* buffer, size_t size) {
#if defined(NQ_TEST_HAVE_OPENSSL)
  if (c->ssl != nullptr) {
    int n = SSL_read(c->ssl, buffer, static_cast<int>(size));
    if (n > 0) return n;
    int e = SSL_get_error(c->ssl, n);
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }
#endif
  ssize_t n = ::recv(c->fd, buffer, size, 0);
  return n > 0 ? static_cast<long>(n) : -1;
}

bool HttpTestServer::SendAll(Connection* c, const char* data, size_t size) {
  while (size > 0) {
    // Checked on every round, so a client that stops reading cannot hold up Stop.
    if (stop_) return false;
    pollfd p{c->fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return false;
#if defined(NQ_TEST_HAVE_OPENSSL)
    if (c->ssl != nullptr) {
      // OpenSSL expects a repeated write to pass the same buffer and length, so `data` and `size`
      // move only after a success.
      int n = SSL_write(c->ssl, data, static_cast<int>(size));
      if (n <= 0) {
        int e = SSL_get_error(c->ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;  // the same bytes again
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
#endif
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(c->fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void HttpTestServer::HoldUntilClosed(Connection* c) {
  // Keep the connection open and silent until the client gives up.
  char scratch[256];
  while (!stop_) {
    if (!WaitReadable(c, 20)) continue;
    // Whatever the client still sends is thrown away; only the end of the connection or stop_ ends
    // the wait.
    if (Receive(c, scratch, sizeof scratch) < 0) return;
  }
}

void HttpTestServer::Serve(Connection* c) {
  // Kept across requests, because one read may bring the end of one head and the start of the
  // next.
  std::string pending;
  for (;;) {
    // Read one request head.
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (stop_) return;
      if (!WaitReadable(c, 20)) continue;
      char chunk[4096];
      long n = Receive(c, chunk, sizeof chunk);
      if (n < 0) return;
      pending.append(chunk, static_cast<size_t>(n));
      // Gives up on a head that passes 64 KiB without its blank line, so the buffer cannot grow
      // without limit.
      if (pending.size() > 64 * 1024) return;
    }
    std::string head = pending.substr(0, head_end);
    // The extra 4 removes the blank line that ends the head.
    pending.erase(0, head_end + 4);
    ++requests_;

    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::string path;
    {
      // The path is what stands between the first two spaces. A line without them leaves it empty,
      // which ends in the 404 below.
      size_t a = request_line.find(' ');
      size_t b = a == std::string::npos ? a : request_line.find(' ', a + 1);
      if (a != std::string::npos && b != std::string::npos) path = request_line.substr(a + 1, b - a - 1);
    }
    std::string range;
    std::string authorization;
    bool close_after = false;
    size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      size_t next = head.find("\r\n", at);
      // The last header has no line break of its own, as the head was cut off before the final
      // "\r\n\r\n".
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "range") range = value;
        if (name == "authorization") authorization = value;
        if (name == "connection" && Lower(value) == "close") close_after = true;
      }
      at = next + 2;
    }

    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Logged for every request, redirects and unknown paths included, with an empty string when
      // the header is absent. Ranges are logged only for "/file", so the two lists need not line
      // up.
      auth_seen_.push_back(authorization);
    }

    std::string response;
    if (path.compare(0, 10, "/redirect/") == 0 || path == "/loop" || path == "/elsewhere" ||
        path.compare(0, 4, "/to/") == 0) {
      std::string target;
      if (path.compare(0, 4, "/to/") == 0) {
        // Everything after "/to/" becomes the redirect target unchanged, so a test can send the
        // client to a full URL of its choice.
        target = path.substr(4);
      } else if (path == "/loop") {
        target = Url("/loop");
      } else if (path == "/elsewhere") {
        target = "ftp://127.0.0.1:" + std::to_string(port_) + "/file";
      } else {
        // "/redirect/3" leads to "/redirect/2", "/redirect/1" and then "/file", three redirects in
        // all. The 10 skips the "/redirect/" prefix.
        int hops = std::atoi(path.c_str() + 10);
        target = hops > 1 ? Url("/redirect/" + std::to_string(hops - 1)) : Url("/file");
      }
      response = "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(c, response)) return;
      if (close_after) return;
      continue;
    }
    if (path != "/file") {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
      if (!SendAll(c, response)) return;
      continue;
    }

    // Counts only requests for "/file", from 1 and over all connections, so redirects and retries
    // on a new connection do not upset the fault window.
    uint64_t number = ++file_requests_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ranges_seen_.push_back(range);
    }
    // The first comparison protects the unsigned subtraction: an earlier request would otherwise
    // wrap round to a huge number.
    bool faulty = number >= fault_from_ && number - fault_from_ < fault_count_ &&
                  (number - fault_from_) % fault_every_ == 0;
    Fault fault = faulty ? static_cast<Fault>(fault_.load()) : Fault::kNone;
    if (faulty && fault != Fault::kNone) ++faults_made_;
    const uint64_t size = body_.size();
    if (fault == Fault::kStallHeaders) {
      // The request has been read but nothing is answered, so the client sees silence before any
      // header.
      HoldUntilClosed(c);
      return;
    }
    if (fault == Fault::kTooManyRequests) {
      response = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + std::to_string(retry_after_s_.load()) +
                 "\r\nContent-Length: 4\r\n\r\nslow";
      if (!SendAll(c, response)) return;
      continue;
    }
    // Set before the headers are built, so the response announces the close as well as being
    // followed by it.
    if (fault == Fault::kCloseAfterResponse) close_after = true;
    if (fault == Fault::kNotFound || fault == Fault::kServerError) {
      response = fault == Fault::kNotFound ? "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"
                                           : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy";
      if (!SendAll(c, response)) return;
      continue;
    }
    uint64_t first = 0, last = size == 0 ? 0 : size - 1;
    bool partial = false;
    bool unsatisfiable = fault == Fault::kRangeNotSatisfiable;
    // With ranges switched off the header is ignored and the whole body goes out with status 200.
    if (!unsatisfiable && ranges_ && !range.empty()) {
      bool open_end = false;
      uint64_t a = 0, b = 0;
      if (ParseRange(range, &a, &b, &open_end)) {
        // With an empty body any start position lands here.
        if (a >= size) {
          unsatisfiable = true;
        } else {
          first = a;
          // An end beyond the body is cut back: for 100 bytes, "bytes=90-200" becomes 90 to 99.
          // Both ends are inclusive.
          last = open_end || b >= size ? size - 1 : b;
          partial = true;
        }
      }
    }
    if (unsatisfiable) {
      response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                 "\r\nContent-Length: 0\r\n\r\n";
      if (!SendAll(c, response)) return;
      continue;
    }
    // An empty body needs its own case, since 0 to 0 inclusive would count as one byte.
    uint64_t count = size == 0 ? 0 : last - first + 1;
    uint64_t declared = count;
    uint64_t send_count = count;
    // The promised length and the bytes sent part ways here. For 100 bytes, kLengthShort promises
    // and sends 90, kLengthLong promises 110 and sends 100, and the drop, stall and reset faults
    // promise 100 and send 50. Content-Range still describes the full range in each case.
    if (fault == Fault::kLengthShort) declared = send_count = count > 10 ? count - 10 : 0;
    if (fault == Fault::kLengthLong) declared = count + 10;
    if (fault == Fault::kDropMidBody || fault == Fault::kStall || fault == Fault::kResetMidBody)
      send_count = count / 2;
    if (partial) {
      response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                 std::to_string(last) + "/" + std::to_string(size) + "\r\n";
    } else {
      response = "HTTP/1.1 200 OK\r\n";
    }
    response += "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(declared) + "\r\n";
    if (close_after) response += "Connection: close\r\n";
    response += "\r\n";
    if (!SendAll(c, response)) return;
    if (send_count != 0) {
      if (!SendAll(c, reinterpret_cast<const char*>(body_.data() + first), send_count)) return;
      // Added only after the whole part was sent, so an interrupted transfer is not counted.
      body_bytes_ += send_count;
    }
    // Returning makes the worker close the connection with half of the promised body missing.
    if (fault == Fault::kDropMidBody) return;
    if (fault == Fault::kResetMidBody) {
      // Closing with a zero linger sends a reset instead of the orderly end.
      linger hard{1, 0};
      ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;
    }
    if (fault == Fault::kStall) {
      // Half the body is out and the connection stays open, so the client can only notice by its
      // own timeout.
      HoldUntilClosed(c);
      return;
    }
    if (close_after) return;
  }
}

// The current options are saved before the new ones are set, so nested guards restore them
// correctly as they go out of scope in reverse order.
ScopedHttpOptions::ScopedHttpOptions(const nq::HttpOptions& options) : previous_(nq::GetHttpOptions()) {
  nq::SetHttpOptions(options);
}

ScopedHttpOptions::~ScopedHttpOptions() { nq::SetHttpOptions(previous_); }

ScopedHttpTimeouts::ScopedHttpTimeouts(uint32_t connect_ms, uint32_t stall_ms) {
  // The members receive the old timeouts for the destructor; the parameters of similar name are
  // the new ones.
  nq::GetHttpTimeouts(&connect_ms_, &stall_ms_);
  nq::SetHttpTimeouts(connect_ms, stall_ms);
}

ScopedHttpTimeouts::~ScopedHttpTimeouts() { nq::SetHttpTimeouts(connect_ms_, stall_ms_); }

HttpStream::HttpStream(const std::string& url) {
  handle = fetchOpen(url.c_str(), 0x20);
  // A failed fetch leaves `stream` null, which the destructor checks before releasing it.
  if (handle == nullptr) return;
  stream = new NQfileStream();
  if (stream == nullptr) {
    httpFileOps.close(handle);
    handle = nullptr;
    return;
  }
  status = stream->OpenWithOps(handle, 0, 1, &httpFileOps);
  if (status != MP4_OK) handle = nullptr;  // given back by the failed open
}

HttpStream::~HttpStream() {
  if (stream != nullptr) stream->Release();
}

// Reads the tracks type by type and returns their samples in that order. `capacity` is the size of
// the one buffer each piece is read into, so a small value makes samples arrive in several pieces.
// On a read error the samples completed so far are returned with the error in `status`.
std::vector<SampleRecord> ReadEverySample(Mp4CoreFile* file, uint32_t capacity, Mp4Status* status) {
  std::vector<SampleRecord> samples;
  *status = MP4_OK;
  static const MediaTypeCode kTypes[] = {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO, MEDIA_TYPE_TEXT, MEDIA_TYPE_OTHER};
  std::vector<uint8_t> buffer(capacity);
  for (MediaTypeCode type : kTypes) {
    uint32_t count = nqmp4corefile_count_tracks_of_type(file, type);
    // Track indexes count from 1 within each type.
    for (uint32_t i = 1; i <= count; ++i) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(file, static_cast<int32_t>(i), type, &id) != MP4_OK) continue;
      TrackPtr track(nqmp4coretrack_open(file, id));
      if (!track) continue;
      uint32_t total = nqmp4coretrack_get_sample_count(track.get());
      SampleRecord current{};
      bool open = false;
      // The limit guarantees an end even if the reader never reports that the samples are
      // finished: a track of 3 samples gets at most 3 * 64 + 64 = 256 reads.
      for (uint64_t pieces = 0; pieces < uint64_t{total} * 64 + 64; ++pieces) {
        Mp4CoreSample piece{};
        piece.buffer = buffer.data();
        Mp4Status s = nqmp4coretrack_get_next_sample(track.get(), &piece, capacity);
        if (s == MP4_NO_MORE_SAMPLES) break;
        if (s != MP4_OK) {
          *status = s;
          return samples;
        }
        if ((piece.flags & MP4_SAMPLE_FIRST_PIECE) != 0) {
          // A first piece always starts afresh, dropping any sample whose last piece never came.
          // Times and flags are taken from this piece alone.
          current = SampleRecord{};
          current.track_id = id;
          current.dts = (uint64_t{piece.dts_high} << 32) | piece.dts_low;
          current.cts = (uint64_t{piece.cts_high} << 32) | piece.cts_low;
          current.flags = piece.flags;
          open = true;
        }
        // The next read reuses the buffer, so the bytes are copied now. Pieces that arrive before
        // any first piece are ignored.
        if (open) current.bytes.insert(current.bytes.end(), buffer.data(), buffer.data() + piece.size);
        // A sample that fits in one piece carries both marks, so it is opened and stored in the
        // same round.
        if ((piece.flags & MP4_SAMPLE_LAST_PIECE) != 0 && open) {
          samples.push_back(current);
          open = false;
        }
      }
    }
  }
  return samples;
}

}  // namespace nqtest
