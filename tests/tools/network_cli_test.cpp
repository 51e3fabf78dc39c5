// The nqmp4 tool on addresses: https:// with the CA file from NQMP4_CA_FILE,
// failures named by their cause, and credentials never shown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/nq_http.h"
#include "support/http_test_server.h"
#include "support/movie_builder.h"
#include "support/test_certificates.h"
#include "tool_support.h"

namespace {

using nqtest::HttpTestServer;
using nqtest::RunTool;
using nqtest::ToolResult;

std::vector<uint8_t> Movie() {
  nqtest::MovieSpec movie_spec;
  nqtest::TrackSpec video;
  video.sizes.assign(50, 2000);
  movie_spec.tracks.push_back(video);
  return nqtest::BuildMovie(movie_spec).bytes;
}

// Sets an environment variable of this process (and so of the tool it runs)
// for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class ToolOnAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    NQ_REQUIRE_TOOL();
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
    std::string why;
    certs_ = nqtest::GetTestCertificates(&why);
    if (certs_ == nullptr) GTEST_SKIP() << why;
    ASSERT_TRUE(secure_.EnableTls(certs_->good));
    ASSERT_TRUE(secure_.Start());
  }
  const nqtest::TestCertificates* certs_ = nullptr;
  HttpTestServer secure_{Movie()};
};

TEST_F(ToolOnAddresses, HttpsWithTheCaFileFromTheEnvironment) {
  {
    ScopedEnv ca("NQMP4_CA_FILE", certs_->ca_file);
    ToolResult r = RunTool({"info", secure_.Url()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("samples"), std::string::npos) << r.out;
  }
  ToolResult r = RunTool({"info", secure_.Url()});  // the system store does not know the test CA
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("certificate not trusted"), std::string::npos) << r.err;
}

TEST_F(ToolOnAddresses, CredentialsAreMaskedInMessagesAndOutput) {
  ScopedEnv ca("NQMP4_CA_FILE", certs_->ca_file);
  const std::string url = "https://someone:s3cr3t@127.0.0.1:" + std::to_string(secure_.Port()) + "/file";
  ToolResult ok = RunTool({"--json", "info", url});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_NE(ok.out.find("https://***@127.0.0.1:"), std::string::npos) << ok.out;
  secure_.SetFault(HttpTestServer::Fault::kNotFound);
  ToolResult failed = RunTool({"info", url});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("***@127.0.0.1"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("HTTP 404"), std::string::npos) << failed.err;
  for (const ToolResult* r : {&ok, &failed}) {
    EXPECT_EQ(r->out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(r->err.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(r->out.find("someone"), std::string::npos);
    EXPECT_EQ(r->err.find("someone"), std::string::npos);
  }
}

TEST_F(ToolOnAddresses, FailuresNameTheirCause) {
  HttpTestServer busy(Movie());
  busy.SetFault(HttpTestServer::Fault::kServerError);
  ASSERT_TRUE(busy.Start());
  ToolResult r = RunTool({"info", busy.Url()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("HTTP 503 after 3 retries"), std::string::npos) << r.err;

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);  // nothing listens there now
  r = RunTool({"info", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/file"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
}

}  // namespace
