// The HTTP source against the loopback test server: reads through streams,
// clones and the raw handle, the block cache, servers without ranges,
// redirects, and every fault ending in a status in bounded time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "api/handles.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_http.h"
#include "platform/nq_raw_file.h"
#include "support/http_test_server.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::HttpStream;
using nqtest::HttpTestServer;
using Fault = HttpTestServer::Fault;

// Connect and stall timeouts of these tests: short, so faults end fast.
constexpr uint32_t kConnectMs = 2000;
constexpr uint32_t kStallMs = 300;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Reads `count` bytes at `at` through a stream; the bytes, or empty on failure.
std::vector<uint8_t> StreamBytes(NQfileStream* s, uint64_t at, uint32_t count, Mp4Status* status) {
  std::vector<uint8_t> out(count);
  s->Seek(at);
  *status = s->ReadBytes(count, out.data());
  return *status == MP4_OK ? out : std::vector<uint8_t>{};
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, uint64_t at, uint32_t count) {
  return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(at),
                              v.begin() + static_cast<std::ptrdiff_t>(at + count));
}

class HttpSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
    ASSERT_TRUE(server_.Start());
  }
  std::vector<uint8_t> data_ = Pattern(1000 * 1000 + 333);
  HttpTestServer server_{data_};
  nqtest::ScopedHttpTimeouts timeouts_{kConnectMs, kStallMs};
};

// Streams, clones and the raw handle read the same bytes as the vector at
// positions all over the file, with and without range support on the server.
class HttpReads : public HttpSourceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HttpReads, StreamsClonesAndRawHandleAgreeWithTheBytes) {
  server_.SetRangeSupport(GetParam());
  HttpStream http(server_.Url());
  ASSERT_NE(http.stream, nullptr);
  ASSERT_EQ(http.status, MP4_OK);
  uint64_t size = 0;
  ASSERT_TRUE(http.stream->GetSourceSize(&size));
  EXPECT_EQ(size, data_.size());

  NQfileStream* clone = http.stream->Clone();
  ASSERT_NE(clone, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(http.stream->GetHandle(&raw), MP4_OK);
  std::mt19937 rng(7);
  for (int i = 0; i < 150; ++i) {
    uint32_t count = 1 + rng() % (i % 3 == 0 ? 200000 : 3000);
    uint64_t at = rng() % (data_.size() - count);
    SCOPED_TRACE("at " + std::to_string(at) + " count " + std::to_string(count));
    Mp4Status status;
    EXPECT_EQ(StreamBytes(i % 2 ? clone : http.stream, at, count, &status), Slice(data_, at, count));
    EXPECT_EQ(status, MP4_OK);
    std::vector<uint8_t> bytes(count);
    uint32_t got = 0;
    NQSeekFile(raw, at, 0);
    ASSERT_EQ(NQReadFile(raw, bytes.data(), count, &got), MP4_OK);
    ASSERT_EQ(got, count);
    EXPECT_EQ(bytes, Slice(data_, at, count));
  }
  // The end of the data: short reads, then nothing.
  std::vector<uint8_t> tail(100);
  uint32_t got = 0;
  NQSeekFile(raw, data_.size() - 40, 0);
  EXPECT_EQ(NQReadFile(raw, tail.data(), 100, &got), MP4_OK);
  EXPECT_EQ(got, 40u);
  EXPECT_EQ(NQReadFile(raw, tail.data(), 100, &got), MP4_OK);
  EXPECT_EQ(got, 0u);
  clone->Seek(data_.size() - 2);
  EXPECT_EQ(clone->ReadBytes(4, tail.data()), MP4_END_OF_FILE);
  clone->Release();

  nq::HttpStats stats{};
  ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
  EXPECT_EQ(stats.requests, server_.Requests());
  if (GetParam()) {
    // One kept-alive connection carried every request.
    EXPECT_EQ(server_.Connections(), 1u);
    EXPECT_EQ(stats.connections, 1u);
    EXPECT_EQ(stats.restarts, 0u);
  } else {
    EXPECT_GT(stats.restarts, 0u);  // backward reads start the body again
  }
}

INSTANTIATE_TEST_SUITE_P(Server, HttpReads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Ranges" : "NoRanges"; });

// Reading the file forward costs one block request per big block and
// transfers each byte once; a server without ranges serves it in one response.
TEST_F(HttpSourceTest, ForwardReadTransfersEachByteOnce) {
  for (bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "ranges" : "no ranges");
    server_.SetRangeSupport(ranges);
    uint64_t requests_before = server_.FileRequests();
    HttpStream http(server_.Url());
    ASSERT_EQ(http.status, MP4_OK);
    std::vector<uint8_t> all;
    std::vector<uint8_t> piece(3000);
    for (uint64_t at = 0; at < data_.size(); at += piece.size()) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), data_.size() - at));
      ASSERT_EQ(http.stream->ReadBytes(n, piece.data()), MP4_OK);
      all.insert(all.end(), piece.begin(), piece.begin() + n);
    }
    EXPECT_EQ(all, data_);
    EXPECT_NE(http.stream->IsEOF(), 0);
    nq::HttpStats stats{};
    ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
    EXPECT_EQ(stats.bytes_received, data_.size());
    uint64_t blocks = (data_.size() + nq::kHttpBigBlockSize - 1) / nq::kHttpBigBlockSize;
    EXPECT_EQ(server_.FileRequests() - requests_before, ranges ? blocks : 1u);
  }
}

// Table-like readers (4 KiB refills at their own positions) interleaved with
// sample-like reads moving through the file: the tables' blocks survive the
// sample traffic, so nothing is fetched twice.
TEST_F(HttpSourceTest, InterleavedTableAndSampleReadsDoNotThrash) {
  HttpStream http(server_.Url());
  ASSERT_EQ(http.status, MP4_OK);
  constexpr int kTables = 12;
  NQfileStream* tables[kTables];
  for (int t = 0; t < kTables; ++t) {
    tables[t] = http.stream->Clone();
    ASSERT_NE(tables[t], nullptr);
    tables[t]->Seek(static_cast<uint64_t>(t) * 40000);  // spread over more big blocks than there are
  }
  void* raw = nullptr;
  ASSERT_EQ(http.stream->GetHandle(&raw), MP4_OK);
  uint64_t sample_at = 500000;
  std::vector<uint8_t> sample(5000);
  for (int step = 0; step < 130; ++step) {
    for (int t = 0; t < kTables; ++t) {
      uint64_t at = tables[t]->Tell();
      uint32_t v = 0;
      ASSERT_EQ(tables[t]->ReadUInt32(&v), 4u);
      uint32_t expect = (uint32_t{data_[at]} << 24) | (uint32_t{data_[at + 1]} << 16) |
                        (uint32_t{data_[at + 2]} << 8) | data_[at + 3];
      ASSERT_EQ(v, expect);
      tables[t]->Seek(at + 60);
    }
    uint32_t got = 0;
    NQSeekFile(raw, sample_at, 0);
    ASSERT_EQ(NQReadFile(raw, sample.data(), static_cast<uint32_t>(sample.size()), &got), MP4_OK);
    ASSERT_EQ(sample, Slice(data_, sample_at, static_cast<uint32_t>(sample.size())));
    sample_at += 3700;
  }
  for (NQfileStream* t : tables) t->Release();
  nq::HttpStats stats{};
  ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
  // Each table cursor moves 7800 bytes: at most two small blocks each; the
  // samples span [500000, 986000) in big blocks. Every block fetched once.
  uint64_t table_bytes = kTables * 2 * nq::kHttpSmallBlockSize;
  uint64_t sample_bytes = 486000 + 2 * nq::kHttpBigBlockSize;
  EXPECT_LE(stats.bytes_received, table_bytes + sample_bytes);
  EXPECT_LE(stats.requests, kTables * 2u + 6u);
}

// A file opened by address reads as it does from memory; the name's scheme
// may be in any case.
TEST_F(HttpSourceTest, FileOpensByAddressInAnyCase) {
  nqtest::MovieSpec movie_spec;
  nqtest::TrackSpec video;
  video.sizes.assign(300, 1500);
  movie_spec.tracks.push_back(video);
  movie_spec.moov_first = false;
  nqtest::BuiltMovie movie = nqtest::BuildMovie(movie_spec);
  HttpTestServer server(movie.bytes);
  ASSERT_TRUE(server.Start());
  for (const char* scheme : {"http://", "HTTP://", "hTtP://"}) {
    std::string url = std::string(scheme) + "127.0.0.1:" + std::to_string(server.Port()) + "/file";
    Mp4CoreFile* file = nullptr;
    ASSERT_EQ(nqmp4corefile_open(url.c_str(), 0, &file), MP4_OK) << url;
    nqtest::FilePtr owner(file);
    nq::HttpStats stats{};
    ASSERT_TRUE(nq::GetHttpStats(file, &stats));
    EXPECT_GE(stats.requests, 2u);  // the start, then the movie box at the end
    Mp4Status status;
    auto samples = nqtest::ReadEverySample(file, 1 << 20, &status);
    EXPECT_EQ(status, MP4_OK);
    ASSERT_EQ(samples.size(), 300u);
    for (uint32_t i = 0; i < 300; i += 37) {
      std::vector<uint8_t> want(1500);
      for (uint32_t j = 0; j < 1500; ++j) want[j] = nqtest::SampleByte(0, i, j);
      EXPECT_EQ(samples[i].bytes, want) << "sample " << i;
    }
  }
}

// Only valid http:// and https:// addresses give a handle; nothing is sent
// by fetchOpen.
TEST_F(HttpSourceTest, FetchOpenChecksTheAddressOnly) {
  for (const char* bad : {"", "http://", "http:///file", "https://", "https:///file", "ftp://127.0.0.1/file",
                          "file:///etc/hosts", "http://127.0.0.1:99999/file", "httpx://127.0.0.1/file"}) {
    void* handle = fetchOpen(bad, 0x20);
    EXPECT_EQ(handle, nullptr) << bad;
    if (handle != nullptr) httpFileOps.close(handle);
  }
  void* handle = fetchOpen(server_.Url().c_str(), 0x20);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(server_.Requests(), 0u);
  httpFileOps.close(handle);
  handle = fetchOpen("HTTPS://127.0.0.1:1/file", 0x20);
  EXPECT_NE(handle, nullptr);
  if (handle != nullptr) httpFileOps.close(handle);
  EXPECT_EQ(fetchOpen(nullptr, 0x20), nullptr);
}

// Redirects are followed within the bound, to http:// only; later requests
// go straight to the target.
TEST_F(HttpSourceTest, RedirectsAreFollowedWithinBounds) {
  {
    HttpStream http(server_.Url("/redirect/3"));
    ASSERT_EQ(http.status, MP4_OK);
    Mp4Status status;
    EXPECT_EQ(StreamBytes(http.stream, 10, 100, &status), Slice(data_, 10, 100));
    EXPECT_EQ(StreamBytes(http.stream, 700000, 100, &status), Slice(data_, 700000, 100));
    nq::HttpStats stats{};
    ASSERT_TRUE(nq::GetHttpStats(http.stream, &stats));
    EXPECT_EQ(server_.Requests(), 3u + 2u);  // three hops once, then two block requests
    EXPECT_EQ(stats.requests, server_.Requests());
  }
  struct Case {
    const char* path;
    Mp4Status status;
  } cases[] = {{"/redirect/6", MP4_HTTP_ERROR}, {"/loop", MP4_HTTP_ERROR}, {"/elsewhere", MP4_HTTP_ERROR},
               {"/missing", MP4_HTTP_ERROR}};
  for (const Case& c : cases) {
    HttpStream http(server_.Url(c.path));
    ASSERT_EQ(http.status, MP4_OK) << c.path;
    uint8_t byte = 0;
    EXPECT_EQ(http.stream->ReadBytes(1, &byte), c.status) << c.path;
  }
}

TEST_F(HttpSourceTest, RefusedConnectionIsANetworkError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);  // nothing listens there now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file";
  Mp4CoreFile* file = reinterpret_cast<Mp4CoreFile*>(&fd);
  EXPECT_EQ(nqmp4corefile_open(url.c_str(), 0, &file), MP4_NETWORK_ERROR);
  EXPECT_EQ(file, reinterpret_cast<Mp4CoreFile*>(&fd));  // untouched
}

// Every fault ends with its status within a bound set by the timeouts,
// whether it hits the first request (the open fails with it) or a later one
// (the read that meets it fails; the source recovers once the fault is gone).
struct FaultCase {
  const char* name;
  Fault fault;
  bool ranges;
  Mp4Status open_status;   // when the fault hits from the first request on
  Mp4Status later_status;  // when it hits a later request
};

class HttpFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
  }
  nqtest::ScopedHttpTimeouts timeouts_{kConnectMs, kStallMs};
};

// Generous against a slow sanitizer build, far below a hang.
constexpr auto kBound = std::chrono::milliseconds(kStallMs * 2 + 3000);

TEST_P(HttpFaults, OpenFailsWithTheStatus) {
  const FaultCase& c = GetParam();
  // The movie box at the end: even a whole-body response cut in its middle
  // is met by the open.
  nqtest::MovieSpec movie_spec;
  nqtest::TrackSpec video;
  video.sizes.assign(200, 4000);
  movie_spec.tracks.push_back(video);
  movie_spec.moov_first = false;
  HttpTestServer server(nqtest::BuildMovie(movie_spec).bytes);
  ASSERT_TRUE(server.Start());
  server.SetRangeSupport(c.ranges);
  server.SetFault(c.fault);
  Mp4CoreFile* file = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nqmp4corefile_open(server.Url().c_str(), 0, &file), c.open_status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(file, nullptr);
  nqmp4corefile_close(file);
}

TEST_P(HttpFaults, LaterReadFailsWithTheStatusThenRecovers) {
  const FaultCase& c = GetParam();
  std::vector<uint8_t> data = Pattern(600 * 1000);
  HttpTestServer server(data);
  ASSERT_TRUE(server.Start());
  server.SetRangeSupport(c.ranges);
  HttpStream http(server.Url());
  ASSERT_EQ(http.status, MP4_OK);
  void* raw = nullptr;
  ASSERT_EQ(http.stream->GetHandle(&raw), MP4_OK);
  std::vector<uint8_t> bytes(1000);
  uint32_t got = 0;
  NQSeekFile(raw, 590000, 0);
  ASSERT_EQ(NQReadFile(raw, bytes.data(), 1000, &got), MP4_OK);
  ASSERT_EQ(bytes, Slice(data, 590000, 1000));

  server.SetFault(c.fault, server.FileRequests() + 1);
  // Behind what was read: a new request, also without ranges, and one that
  // a whole-body response cut at its middle cannot serve.
  auto start = std::chrono::steady_clock::now();
  NQSeekFile(raw, 400000, 0);
  EXPECT_EQ(NQReadFile(raw, bytes.data(), 1000, &got), c.later_status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  NQfileStream* clone = http.stream->Clone();
  ASSERT_NE(clone, nullptr);
  clone->Seek(300000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(clone->ReadBytes(1000, bytes.data()), c.later_status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(clone->LastError(), c.later_status);
  clone->Release();

  server.SetFault(Fault::kNone);
  NQSeekFile(raw, 200000, 0);
  ASSERT_EQ(NQReadFile(raw, bytes.data(), 1000, &got), MP4_OK);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(bytes, Slice(data, 200000, 1000));
}

const FaultCase kFaults[] = {
    {"DropMidBody", Fault::kDropMidBody, true, MP4_NETWORK_ERROR, MP4_NETWORK_ERROR},
    {"DropMidBodyNoRanges", Fault::kDropMidBody, false, MP4_NETWORK_ERROR, MP4_NETWORK_ERROR},
    {"Stall", Fault::kStall, true, MP4_TIMEOUT, MP4_TIMEOUT},
    {"StallNoRanges", Fault::kStall, false, MP4_TIMEOUT, MP4_TIMEOUT},
    {"StallBeforeHeaders", Fault::kStallHeaders, true, MP4_TIMEOUT, MP4_TIMEOUT},
    {"NotFound", Fault::kNotFound, true, MP4_HTTP_ERROR, MP4_HTTP_ERROR},
    {"RangeNotSatisfiable", Fault::kRangeNotSatisfiable, true, MP4_HTTP_ERROR, MP4_HTTP_ERROR},
    {"ServerError", Fault::kServerError, true, MP4_HTTP_ERROR, MP4_HTTP_ERROR},
    {"ContentLengthShort", Fault::kLengthShort, true, MP4_NETWORK_ERROR, MP4_NETWORK_ERROR},
    {"ContentLengthLong", Fault::kLengthLong, true, MP4_NETWORK_ERROR, MP4_NETWORK_ERROR},
    // The whole body announced 10 bytes too long: the open waits for them at
    // the end; a later response contradicts the size learnt before.
    {"ContentLengthLongNoRanges", Fault::kLengthLong, false, MP4_TIMEOUT, MP4_NETWORK_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Faults, HttpFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The C interface of the settings: a copy in, a copy out, NULL for the
// defaults; opens on other threads meanwhile see one whole setting or the other.
TEST(HttpOptionsApi, SetGetAndDefaults) {
  Mp4HttpOptions before{};
  before.size = sizeof before;
  ASSERT_EQ(nqmp4_get_http_options(&before), MP4_OK);
  std::string file = "/tmp/some-ca.pem";
  Mp4HttpOptions set{};
  set.size = sizeof set;
  set.connect_timeout_ms = 1234;
  set.stall_timeout_ms = 0;  // the default
  set.retries = 0;
  set.ca_file = file.c_str();
  set.ca_path = "";
  ASSERT_EQ(nqmp4_set_http_options(&set), MP4_OK);
  file.assign("overwritten by the caller");
  Mp4HttpOptions got{};
  got.size = sizeof got;
  ASSERT_EQ(nqmp4_get_http_options(&got), MP4_OK);
  EXPECT_EQ(got.connect_timeout_ms, 1234u);
  EXPECT_EQ(got.stall_timeout_ms, 15000u);
  EXPECT_EQ(got.retries, 0u);
  ASSERT_NE(got.ca_file, nullptr);
  EXPECT_STREQ(got.ca_file, "/tmp/some-ca.pem");
  EXPECT_EQ(got.ca_path, nullptr);

  ASSERT_EQ(nqmp4_set_http_options(nullptr), MP4_OK);
  ASSERT_EQ(nqmp4_get_http_options(&got), MP4_OK);
  EXPECT_EQ(got.connect_timeout_ms, 10000u);
  EXPECT_EQ(got.stall_timeout_ms, 15000u);
  EXPECT_EQ(got.retries, 3u);
  EXPECT_EQ(got.ca_file, nullptr);
  EXPECT_EQ(got.ca_path, nullptr);

  Mp4HttpOptions small{};
  small.size = sizeof small - 1;
  EXPECT_EQ(nqmp4_get_http_options(&small), MP4_ERROR);
  EXPECT_EQ(nqmp4_set_http_options(&small), MP4_ERROR);
  EXPECT_EQ(nqmp4_get_http_options(nullptr), MP4_ERROR);

  Mp4HttpStats stats{};
  stats.size = sizeof stats;
  EXPECT_EQ(nqmp4corefile_get_http_stats(nullptr, &stats), MP4_ERROR);
  nqtest::MovieSpec movie_spec;
  nqtest::TrackSpec video;
  video.sizes.assign(10, 100);
  movie_spec.tracks.push_back(video);
  nqtest::OpenedFile local = nqtest::OpenBytes(nqtest::BuildMovie(movie_spec).bytes);
  ASSERT_EQ(local.status, MP4_OK);
  EXPECT_EQ(nqmp4corefile_get_http_stats(local.file.get(), &stats), MP4_ERROR);
  before.size = sizeof before;
  ASSERT_EQ(nqmp4_set_http_options(&before), MP4_OK);
}

}  // namespace
