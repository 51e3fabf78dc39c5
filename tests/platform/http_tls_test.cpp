// https:// against the loopback test server with certificates made at run
// time: a trusted certificate reads like a local open; untrusted, expired
// and wrong-host certificates fail with MP4_TLS_ERROR and say why; redirects
// never fall back from https to http; credentials stay with their host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nq_http.h"
#include "support/http_test_server.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "support/test_certificates.h"

namespace {

using nqtest::HttpTestServer;
using nqtest::TestCertificates;

std::vector<uint8_t> SmallMovie(bool moov_first) {
  nqtest::MovieSpec movie_spec;
  movie_spec.moov_first = moov_first;
  nqtest::TrackSpec video;
  for (uint32_t i = 0; i < 120; ++i) video.sizes.push_back(1000 + (i * 7919) % 5000);
  video.has_stss = true;
  for (uint32_t s = 1; s <= 120; s += 10) video.sync.push_back(s);
  nqtest::TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  audio.timescale = 44100;
  audio.sizes.assign(200, 300);
  audio.samples_per_chunk = 4;
  audio.stts = {{200, 1024}};
  movie_spec.tracks = {video, audio};
  return nqtest::BuildMovie(movie_spec).bytes;
}

nq::HttpOptions TestOptions(const std::string& ca_file) {
  nq::HttpOptions options;
  options.connect_ms = 2000;
  options.stall_ms = 2000;
  options.retries = 3;
  options.ca_file = ca_file;
  return options;
}

class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
    std::string why;
    certs_ = nqtest::GetTestCertificates(&why);
    if (certs_ == nullptr) GTEST_SKIP() << why;
  }
  const TestCertificates* certs_ = nullptr;
};

TEST_F(HttpTls, TrustedCertificateReadsLikeALocalOpen) {
  nqtest::ScopedHttpOptions options(TestOptions(certs_->ca_file));
  for (bool moov_first : {true, false}) {
    SCOPED_TRACE(moov_first ? "moov first" : "moov last");
    std::vector<uint8_t> bytes = SmallMovie(moov_first);
    HttpTestServer server(bytes);
    ASSERT_TRUE(server.EnableTls(certs_->good));
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Url().compare(0, 8, "https://"), 0);
    Mp4CoreFile* remote = nullptr;
    ASSERT_EQ(nqmp4corefile_open(server.Url().c_str(), 0, &remote), MP4_OK) << nqmp4_last_network_error();
    nqtest::FilePtr remote_owner(remote);
    nqtest::OpenedFile local = nqtest::OpenBytes(bytes);
    ASSERT_EQ(local.status, MP4_OK);
    Mp4Status remote_status = MP4_ERROR, local_status = MP4_ERROR;
    auto got = nqtest::ReadEverySample(remote, 1 << 20, &remote_status);
    auto want = nqtest::ReadEverySample(local.file.get(), 1 << 20, &local_status);
    EXPECT_EQ(remote_status, MP4_OK);
    EXPECT_EQ(local_status, MP4_OK);
    ASSERT_EQ(got.size(), 320u);
    EXPECT_TRUE(got == want);
    Mp4HttpStats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(nqmp4corefile_get_http_stats(remote, &stats), MP4_OK);
    EXPECT_EQ(stats.requests, server.Requests());
    EXPECT_EQ(stats.connections, 1u);  // one TLS session carried every request
    EXPECT_EQ(server.Connections(), 1u);
    EXPECT_EQ(stats.retries, 0u);
    EXPECT_GE(stats.bytes, bytes.size() / 2);
  }
}

// Each certificate that must not verify fails the open with MP4_TLS_ERROR
// and words of its own, and is not retried. The good certificate is refused
// too when only the system store is trusted: verification is never off.
TEST_F(HttpTls, CertificatesThatDoNotVerifyFailWithTheirCause) {
  struct Case {
    const char* name;
    const nqtest::TlsIdentity* identity;
    bool trust_test_ca;
    const char* words;
  } cases[] = {
      {"untrusted", &certs_->untrusted, true, "certificate not trusted"},
      {"expired", &certs_->expired, true, "certificate expired"},
      {"wrong host", &certs_->wrong_host, true, "certificate does not match the host name"},
      {"system store only", &certs_->good, false, "certificate not trusted"},
  };
  std::vector<uint8_t> bytes = SmallMovie(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::ScopedHttpOptions options(TestOptions(c.trust_test_ca ? certs_->ca_file : ""));
    HttpTestServer server(bytes);
    ASSERT_TRUE(server.EnableTls(*c.identity));
    ASSERT_TRUE(server.Start());
    Mp4CoreFile* file = nullptr;
    EXPECT_EQ(nqmp4corefile_open(server.Url().c_str(), 0, &file), MP4_TLS_ERROR);
    EXPECT_EQ(file, nullptr);
    EXPECT_STREQ(nqmp4_last_network_error(), c.words);
    EXPECT_EQ(server.Requests(), 0u);     // nothing was sent
    EXPECT_EQ(server.Connections(), 1u);  // and nothing retried
  }
  EXPECT_STREQ(nqmp4_status_string(MP4_TLS_ERROR), "TLS certificate not verified");
}

// The CA file comes from the options; one that cannot be read is a TLS
// failure, not a silent fallback to no verification.
TEST_F(HttpTls, UnreadableCaFileIsATlsError) {
  nqtest::ScopedHttpOptions options(TestOptions("/nonexistent/ca.pem"));
  HttpTestServer server(SmallMovie(true));
  ASSERT_TRUE(server.EnableTls(certs_->good));
  ASSERT_TRUE(server.Start());
  Mp4CoreFile* file = nullptr;
  EXPECT_EQ(nqmp4corefile_open(server.Url().c_str(), 0, &file), MP4_TLS_ERROR);
  EXPECT_EQ(server.Requests(), 0u);
}

// http may lead to https; https never leads back to http, neither directly
// nor through an https hop of a chain that began at http.
TEST_F(HttpTls, RedirectsNeverFallBackToHttp) {
  nqtest::ScopedHttpOptions options(TestOptions(certs_->ca_file));
  std::vector<uint8_t> bytes = SmallMovie(true);
  HttpTestServer secure(bytes);
  ASSERT_TRUE(secure.EnableTls(certs_->good));
  ASSERT_TRUE(secure.Start());
  HttpTestServer plain(bytes);
  ASSERT_TRUE(plain.Start());

  Mp4CoreFile* file = nullptr;
  ASSERT_EQ(nqmp4corefile_open(plain.Url("/to/" + secure.Url()).c_str(), 0, &file), MP4_OK);
  nqtest::FilePtr owner(file);
  Mp4Status status = MP4_ERROR;
  EXPECT_EQ(nqtest::ReadEverySample(file, 1 << 20, &status).size(), 320u);
  EXPECT_EQ(status, MP4_OK);
  EXPECT_EQ(plain.Requests(), 1u);  // later requests go straight to https

  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"https to http", secure.Url("/to/" + plain.Url())},
      {"http to https to http", plain.Url("/to/" + secure.Url("/to/" + plain.Url()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t plain_file_requests = plain.FileRequests();
    Mp4CoreFile* refused = nullptr;
    EXPECT_EQ(nqmp4corefile_open(c.url.c_str(), 0, &refused), MP4_HTTP_ERROR);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(plain.FileRequests(), plain_file_requests);  // http://.../file was never asked
    EXPECT_STRNE(nqmp4_last_network_error(), "");
  }
}

// The user name and password of an address go to its own host, on every
// request, and not to another host a redirect names.
TEST_F(HttpTls, CredentialsStayWithTheirHost) {
  nqtest::ScopedHttpOptions options(TestOptions(certs_->ca_file));
  std::vector<uint8_t> bytes = SmallMovie(true);
  HttpTestServer first(bytes);
  ASSERT_TRUE(first.EnableTls(certs_->good));
  ASSERT_TRUE(first.Start());
  HttpTestServer second(bytes);
  ASSERT_TRUE(second.EnableTls(certs_->good));
  ASSERT_TRUE(second.Start());
  const std::string basic = "Basic dXNlcjpzZWNyZXQ=";  // "user:secret"
  const std::string prefix = "https://user:secret@127.0.0.1:" + std::to_string(first.Port());

  {
    Mp4CoreFile* file = nullptr;
    ASSERT_EQ(nqmp4corefile_open((prefix + "/redirect/1").c_str(), 0, &file), MP4_OK);
    nqtest::FilePtr owner(file);
    Mp4Status status = MP4_ERROR;
    nqtest::ReadEverySample(file, 1 << 20, &status);
    EXPECT_EQ(status, MP4_OK);
    std::vector<std::string> seen = first.AuthorizationsSeen();
    ASSERT_GE(seen.size(), 2u);
    for (const std::string& a : seen) EXPECT_EQ(a, basic);
  }
  {
    // Another host name for the same loopback address: a different host.
    std::string elsewhere = "https://localhost:" + std::to_string(second.Port()) + "/file";
    Mp4CoreFile* file = nullptr;
    ASSERT_EQ(nqmp4corefile_open((prefix + "/to/" + elsewhere).c_str(), 0, &file), MP4_OK)
        << nqmp4_last_network_error();
    nqtest::FilePtr owner(file);
    EXPECT_EQ(first.AuthorizationsSeen().back(), basic);
    std::vector<std::string> seen = second.AuthorizationsSeen();
    ASSERT_FALSE(seen.empty());
    for (const std::string& a : seen) EXPECT_EQ(a, "");
  }
}

}  // namespace
