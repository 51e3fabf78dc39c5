// A small HTTP/1.1 server on 127.0.0.1 (a port the system picks) that serves
// one byte vector, with byte ranges and keep-alive, and with faults that make
// it behave like a broken server or a bad network. It runs on threads of its
// own inside the test process.
//
// Paths: "/file" serves the bytes; "/redirect/N" answers 302 N times before
// landing on "/file"; "/loop" redirects to itself; "/elsewhere" redirects to
// an ftp:// address; "/to/ADDRESS" redirects to ADDRESS. Faults apply to
// "/file". With EnableTls the server speaks https only.
#ifndef NQMP4CORE_TESTS_SUPPORT_HTTP_TEST_SERVER_H
#define NQMP4CORE_TESTS_SUPPORT_HTTP_TEST_SERVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_http.h"
#include "support/test_certificates.h"

class NQfileStream;

namespace nqtest {

class HttpTestServer {
 public:
  enum class Fault {
    kNone,
    kDropMidBody,    // headers, half the body, then the connection is closed
    kStall,          // headers, half the body, then nothing (connection kept open)
    kStallHeaders,   // the request is read and never answered
    kNotFound,       // 404
    kRangeNotSatisfiable,  // 416 with "bytes */size" for every request
    kServerError,    // 503
    kLengthShort,    // Content-Length 10 less than the range; that many bytes sent
    kLengthLong,     // Content-Length 10 more than the range; the range sent
    kResetMidBody,   // headers, half the body, then a TCP reset
    kTooManyRequests,  // 429 with Retry-After (SetRetryAfter)
    kCloseAfterResponse,  // a whole, correct response, then the connection is closed
  };

  explicit HttpTestServer(std::vector<uint8_t> body);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Serves https with this certificate (before Start); false when the
  // tests were built without OpenSSL or the identity does not load.
  bool EnableTls(const TlsIdentity& identity);
  // Binds and starts accepting; false when the socket cannot be set up.
  bool Start();
  // Closes every connection and joins the threads.
  void Stop();

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path = "/file") const;

  // Faults apply to `count` requests for "/file" numbered from
  // `from_request` (counted from 1 since the server started) on, to every
  // `every`-th of them.
  void SetFault(Fault fault, uint64_t from_request = 1, uint64_t count = UINT64_MAX, uint64_t every = 1);
  void SetRetryAfter(uint32_t seconds) { retry_after_s_ = seconds; }
  // Without range support every request for "/file" gets 200 and the whole body.
  void SetRangeSupport(bool on) { ranges_ = on; }

  uint64_t Requests() const { return requests_; }      // every request
  uint64_t FileRequests() const { return file_requests_; }
  uint64_t Connections() const { return connections_; }
  uint64_t BodyBytesSent() const { return body_bytes_; }
  uint64_t FaultsMade() const { return faults_made_; }  // requests a fault hit
  // The Range header of every request for "/file" ("" when none), in order.
  std::vector<std::string> RangesSeen();
  // The Authorization header of every request ("" when none), in order.
  std::vector<std::string> AuthorizationsSeen();

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(Connection* c);
  bool Handshake(Connection* c);
  bool SendAll(Connection* c, const char* data, size_t size);
  bool SendAll(Connection* c, const std::string& text) { return SendAll(c, text.data(), text.size()); }
  bool WaitReadable(Connection* c, int timeout_ms);
  // Bytes received (0 when nothing arrived in time), or -1 when closed.
  long Receive(Connection* c, char* buffer, size_t size);
  void HoldUntilClosed(Connection* c);

  std::vector<uint8_t> body_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ranges_{true};
  std::atomic<int> fault_{0};
  std::atomic<uint64_t> fault_from_{1};
  std::atomic<uint64_t> fault_count_{UINT64_MAX};
  std::atomic<uint64_t> fault_every_{1};
  std::atomic<uint32_t> retry_after_s_{1};
  void* tls_ = nullptr;  // the SSL_CTX when serving https
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> file_requests_{0};
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> body_bytes_{0};
  std::atomic<uint64_t> faults_made_{0};
  std::thread acceptor_;
  std::mutex mutex_;  // guards workers_, ranges_seen_ and auth_seen_
  std::vector<std::thread> workers_;
  std::vector<std::string> ranges_seen_;
  std::vector<std::string> auth_seen_;
};

// Sets the HTTP options for a scope and puts the previous ones back.
class ScopedHttpOptions {
 public:
  explicit ScopedHttpOptions(const nq::HttpOptions& options);
  ~ScopedHttpOptions();

 private:
  nq::HttpOptions previous_;
};

// Sets the HTTP timeouts for a scope and puts the previous ones back.
class ScopedHttpTimeouts {
 public:
  ScopedHttpTimeouts(uint32_t connect_ms, uint32_t stall_ms);
  ~ScopedHttpTimeouts();

 private:
  uint32_t connect_ms_ = 0, stall_ms_ = 0;
};

// A stream opened on an address through fetchOpen and OpenWithOps, released
// at the end of its scope. `stream` is nullptr when fetchOpen refused.
struct HttpStream {
  explicit HttpStream(const std::string& url);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  NQfileStream* stream = nullptr;
  void* handle = nullptr;
  Mp4Status status = MP4_ERROR;
};

// One whole sample as a player receives it.
struct SampleRecord {
  uint32_t track_id;
  uint64_t dts, cts;
  uint32_t flags;  // of the first piece
  std::vector<uint8_t> bytes;
  bool operator==(const SampleRecord& o) const {
    return track_id == o.track_id && dts == o.dts && cts == o.cts && flags == o.flags && bytes == o.bytes;
  }
};

// Reads every sample of every track, track after track, in pieces of at most
// `capacity` bytes. *status is the first status other than MP4_OK and
// MP4_NO_MORE_SAMPLES (MP4_OK when every track read to its end).
std::vector<SampleRecord> ReadEverySample(Mp4CoreFile* file, uint32_t capacity, Mp4Status* status);

}  // namespace nqtest

#endif
