// The nqmp4 tool on addresses: https:// with the CA file from NQMP4_CA_FILE,
// failures named by their cause, and credentials never shown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/nq_http.h"
#include "support/http_test_server.h"
#include "support/movie_builder.h"
#include "support/test_certificates.h"
#include "tool_support.h"

namespace {

using nqtest::HttpTestServer;
using nqtest::RefusingPort;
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

  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  r = RunTool({"info", refusing.Url()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// key=value lines of the [FORMAT] section of an ffprobe view.
std::map<std::string, std::string> ProbeFormat(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      section = line;
      continue;
    }
    const size_t eq = line.find('=');
    if (section == "[FORMAT]" && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Brands, the movie header's creation time and the duration come from the library for every
// source: over http as ffprobe gives them for the local file. The bit rate needs the file's size,
// which only a local file tells.
TEST(ToolOverHttp, InfoShowsTheMovieFactsOfAnAddress) {
  NQ_REQUIRE_TOOL();
  if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
  const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, "tags_cover.m4a");
  const std::map<std::string, std::string> probe = ProbeFormat(media + ".ffprobe");
  ASSERT_FALSE(probe.empty());
  std::ifstream in(media, std::ios::binary);
  HttpTestServer server(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(server.Start());
  const ToolResult r = RunTool({"info", "--json", server.Url()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nqtest::Json doc;
  std::string why;
  ASSERT_TRUE(nqtest::Json::Parse(r.out, &doc, &why)) << why;
  EXPECT_EQ(doc["brands"]["major"].AsString(), probe.at("TAG:major_brand"));
  EXPECT_EQ(std::to_string(doc["brands"]["minor_version"].AsUint()), probe.at("TAG:minor_version"));
  std::string compatible;
  for (size_t i = 0; i < doc["brands"]["compatible"].size(); ++i) compatible += doc["brands"]["compatible"][i].AsString();
  EXPECT_EQ(compatible, probe.at("TAG:compatible_brands"));
  EXPECT_EQ(doc["creation_time"].AsString(), probe.at("TAG:creation_time").substr(0, 19) + "Z");
  EXPECT_EQ(std::llround(doc["duration_seconds"].AsDouble() * 1000), std::llround(std::stod(probe.at("duration")) * 1000));
  EXPECT_TRUE(doc["bit_rate"].IsNull());
  const ToolResult text = RunTool({"info", server.Url()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("  brands:            M4A  (minor version 512), compatible: M4A , isom, iso2\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  created:           2024-05-06T07:08:09Z\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  duration:          1.500 s (0:00:01.500)\n"), std::string::npos) << text.out;
}

}  // namespace
