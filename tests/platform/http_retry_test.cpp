// Transient faults against the loopback test server: each is survived with
// the right bytes and the retries counted, resumed from the byte reached
// (from the start, forward, when the server ignores ranges); with retries
// off the read fails with the status it always had; a fault that persists
// ends with its status and words that say how often it was tried.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/nq_file_stream.h"
#include "platform/nq_http.h"
#include "platform/nq_raw_file.h"
#include "support/http_test_server.h"
#include "support/memory_source.h"
#include "support/test_certificates.h"

namespace {

using nqtest::HttpStream;
using nqtest::HttpTestServer;
using Fault = HttpTestServer::Fault;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 777;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

nq::HttpOptions Options(uint32_t retries, uint32_t stall_ms = 2000) {
  nq::HttpOptions options;
  options.connect_ms = 2000;
  options.stall_ms = stall_ms;
  options.retries = retries;
  return options;
}

// "bytes=first-last" -> first.
uint64_t RangeStart(const std::string& range) { return std::strtoull(range.c_str() + 6, nullptr, 10); }
uint64_t RangeLast(const std::string& range) {
  return std::strtoull(range.c_str() + range.find('-') + 1, nullptr, 10);
}

struct RetryCase {
  const char* name;
  Fault fault;
  uint64_t times;  // faulty requests in a row
  bool ranges;
  bool tls;
  uint32_t retries;          // the option
  Mp4Status status;          // of the read
  uint64_t retries_counted;  // in the statistics
};

class HttpRetries : public ::testing::TestWithParam<RetryCase> {
 protected:
  void SetUp() override {
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
  }
};

// The fault hits a read in the middle of the file. The read delivers every
// byte or fails as a whole.
TEST_P(HttpRetries, FaultIsSurvivedOrReported) {
  const RetryCase& c = GetParam();
  std::vector<uint8_t> data = Pattern(700 * 1000);
  HttpTestServer server(data);
  nq::HttpOptions options = Options(c.retries);
  if (c.tls) {
    std::string why;
    const nqtest::TestCertificates* certs = nqtest::GetTestCertificates(&why);
    if (certs == nullptr) GTEST_SKIP() << why;
    ASSERT_TRUE(server.EnableTls(certs->good));
    options.ca_file = certs->ca_file;
  }
  server.SetRangeSupport(c.ranges);
  ASSERT_TRUE(server.Start());
  nqtest::ScopedHttpOptions scoped(options);
  // From the first request on: a server without ranges then sends the whole
  // body, which the read has to go through to its bytes.
  server.SetFault(c.fault, 1, c.times);
  const uint64_t first_faulty = 1;
  HttpStream http(server.Url());
  ASSERT_EQ(http.status, MP4_OK);
  void* raw = nullptr;
  ASSERT_EQ(http.stream->GetHandle(&raw), MP4_OK);
  const uint64_t at = 400000;
  const uint32_t count = 150000;  // more than a big block: read straight into the buffer
  std::vector<uint8_t> bytes(count);
  uint32_t got = 0;
  NQSeekFile(raw, at, 0);
  EXPECT_EQ(NQReadFile(raw, bytes.data(), count, &got), c.status) << nqmp4_last_network_error();
  nq::HttpStats stats{};
  ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
  EXPECT_EQ(stats.retries, c.retries_counted);
  if (c.status == MP4_OK) {
    EXPECT_EQ(got, count);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + at)) << "wrong bytes";
  } else {
    EXPECT_EQ(got, 0u);
  }
  std::vector<std::string> ranges = server.RangesSeen();
  ASSERT_GE(ranges.size(), first_faulty + c.retries_counted - 1);
  if (c.ranges && (c.fault == Fault::kResetMidBody || c.fault == Fault::kDropMidBody)) {
    // Each retry asks for the rest: from where the cut response stopped to
    // the same end.
    for (uint64_t i = first_faulty; i < first_faulty + c.retries_counted; ++i) {
      const std::string& cut = ranges[i - 1];
      const std::string& next = ranges[i];
      SCOPED_TRACE(cut + " then " + next);
      uint64_t sent = (RangeLast(cut) - RangeStart(cut) + 1) / 2;
      EXPECT_EQ(RangeStart(next), RangeStart(cut) + sent);
      EXPECT_EQ(RangeLast(next), RangeLast(cut));
    }
  }
  if (!c.ranges) {
    // The first request asks for a range and gets the whole body; the
    // retries then ask for the whole body and read forward to the bytes.
    EXPECT_NE(ranges[0], "");
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i], "") << i;
  }
}

const RetryCase kRetryCases[] = {
    {"ResetTwice", Fault::kResetMidBody, 2, true, false, 3, MP4_OK, 2},
    {"ResetTwiceOverTls", Fault::kResetMidBody, 2, true, true, 3, MP4_OK, 2},
    {"ResetTwiceNoRanges", Fault::kResetMidBody, 2, false, false, 3, MP4_OK, 2},
    {"DropOnce", Fault::kDropMidBody, 1, true, false, 3, MP4_OK, 1},
    {"DropOnceNoRanges", Fault::kDropMidBody, 1, false, false, 3, MP4_OK, 1},
    {"ServiceUnavailableThenOk", Fault::kServerError, 1, true, false, 3, MP4_OK, 1},
    {"ResetMoreThanRetries", Fault::kResetMidBody, 4, true, false, 3, MP4_NETWORK_ERROR, 3},
    {"ServiceUnavailableAlways", Fault::kServerError, UINT64_MAX, true, false, 3, MP4_HTTP_ERROR, 3},
    // Retries off: the statuses a fault always gave.
    {"ResetRetriesOff", Fault::kResetMidBody, 1, true, false, 0, MP4_NETWORK_ERROR, 0},
    {"DropRetriesOff", Fault::kDropMidBody, 1, false, false, 0, MP4_NETWORK_ERROR, 0},
    {"ServiceUnavailableRetriesOff", Fault::kServerError, 1, true, false, 0, MP4_HTTP_ERROR, 0},
    {"TooManyRequestsRetriesOff", Fault::kTooManyRequests, 1, true, false, 0, MP4_HTTP_ERROR, 0},
    // Not transient: never retried.
    {"NotFound", Fault::kNotFound, 1, true, false, 3, MP4_HTTP_ERROR, 0},
    {"ContentLengthShort", Fault::kLengthShort, 1, true, false, 3, MP4_NETWORK_ERROR, 0},
};

INSTANTIATE_TEST_SUITE_P(Faults, HttpRetries, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& p) { return std::string(p.param.name); });

class HttpRetryTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
    ASSERT_TRUE(server_.Start());
  }
  std::vector<uint8_t> data_ = Pattern(300 * 1000);
  HttpTestServer server_{data_};
};

// 429 asks for a wait: the retry comes after it, not before.
TEST_F(HttpRetryTiming, TooManyRequestsWaitsForRetryAfter) {
  nqtest::ScopedHttpOptions scoped(Options(3, 3000));
  server_.SetRetryAfter(1);
  server_.SetFault(Fault::kTooManyRequests, 1, 1);
  HttpStream http(server_.Url());
  ASSERT_EQ(http.status, MP4_OK);
  std::vector<uint8_t> bytes(1000);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(http.stream->ReadBytes(1000, bytes.data()), MP4_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data_.begin()));
  nq::HttpStats stats{};
  ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
  EXPECT_EQ(stats.retries, 1u);
  EXPECT_EQ(server_.FileRequests(), 2u);
}

// A wait that would pass the stall timeout is not made: the read fails at
// once with the server's answer.
TEST_F(HttpRetryTiming, RetryAfterBeyondTheStallTimeoutGivesUp) {
  nqtest::ScopedHttpOptions scoped(Options(3, 1000));
  server_.SetRetryAfter(30);
  server_.SetFault(Fault::kTooManyRequests);
  HttpStream http(server_.Url());
  ASSERT_EQ(http.status, MP4_OK);
  std::vector<uint8_t> bytes(1000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http.stream->ReadBytes(1000, bytes.data()), MP4_HTTP_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_STREQ(nqmp4_last_network_error(), "HTTP 429");
  EXPECT_EQ(server_.FileRequests(), 1u);
}

// A server that closes after every response: each request on a new
// connection, nothing to retry.
TEST_F(HttpRetryTiming, ServerClosingAfterEveryResponse) {
  nqtest::ScopedHttpOptions scoped(Options(3));
  server_.SetFault(Fault::kCloseAfterResponse);
  HttpStream http(server_.Url());
  ASSERT_EQ(http.status, MP4_OK);
  void* raw = nullptr;
  ASSERT_EQ(http.stream->GetHandle(&raw), MP4_OK);
  for (uint64_t at : {250000u, 100000u, 180000u, 20000u}) {
    std::vector<uint8_t> bytes(5000);
    uint32_t got = 0;
    NQSeekFile(raw, at, 0);
    ASSERT_EQ(NQReadFile(raw, bytes.data(), 5000, &got), MP4_OK);
    ASSERT_EQ(got, 5000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  nq::HttpStats stats{};
  ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
  EXPECT_EQ(stats.retries, 0u);
  EXPECT_EQ(stats.connections, stats.requests);
  EXPECT_EQ(server_.Connections(), server_.Requests());
  EXPECT_GE(stats.requests, 4u);
}

// Faults that persist end with words naming the cause and the retries.
TEST_F(HttpRetryTiming, PersistentFaultsNameTheirCause) {
  nqtest::ScopedHttpOptions scoped(Options(3));
  server_.SetFault(Fault::kServerError);
  {
    HttpStream http(server_.Url());
    uint8_t byte = 0;
    EXPECT_EQ(http.stream->ReadBytes(1, &byte), MP4_HTTP_ERROR);
    EXPECT_STREQ(nqmp4_last_network_error(), "HTTP 503 after 3 retries");
  }
  // Nothing listens on the port of a socket just closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  HttpStream http("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file");
  ASSERT_EQ(http.status, MP4_OK);
  uint8_t byte = 0;
  EXPECT_EQ(http.stream->ReadBytes(1, &byte), MP4_NETWORK_ERROR);
  EXPECT_STREQ(nqmp4_last_network_error(), "connection refused after 3 retries");
  nq::HttpStats stats{};
  ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
  EXPECT_EQ(stats.retries, 3u);
  EXPECT_EQ(stats.requests, 4u);
}

}  // namespace
