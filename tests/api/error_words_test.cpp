// nqmp4_describe_error: each failure of an open said in the words the tool and
// the bindings share (a table of local files and addresses, each opened for
// real first), credentials never shown, a network cause never carried over to
// a later failure of another kind, and the buffer's limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_http.h"
#include "support/http_test_server.h"
#include "support/movie_builder.h"
#include "support/test_certificates.h"

namespace {

namespace fs = std::filesystem;
using nqtest::HttpTestServer;

std::string Describe(const std::string& name, Mp4Status status) {
  char words[256];
  std::memset(words, 'x', sizeof words);
  EXPECT_EQ(nqmp4_describe_error(name.c_str(), status, words, sizeof words), MP4_OK);
  return words;
}

// The open's status and, right after it, the words for it.
struct Opened {
  Mp4Status status;
  std::string words;
};

Opened OpenAndDescribe(const std::string& name) {
  Mp4CoreFile* file = nullptr;
  const Mp4Status status = nqmp4corefile_open(name.c_str(), 0, &file);
  if (file != nullptr) nqmp4corefile_close(file);
  return {status, Describe(name, status)};
}

class ScratchDir {
 public:
  ScratchDir() {
    char dir[] = "/tmp/nqmp4_words_XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~ScratchDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::permissions(path_ + "/unreadable.mp4", fs::perms::owner_all, ignored);
      fs::remove_all(path_, ignored);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> SmallMovie() {
  nqtest::MovieSpec spec;
  nqtest::TrackSpec video;
  video.sizes.assign(5, 100);
  spec.tracks.push_back(video);
  return nqtest::BuildMovie(spec).bytes;
}

struct Row {
  std::string what, name;
  Mp4Status status;
  std::string words;
};

TEST(ErrorWords, LocalFilesAreSaidByWhatTheOpenFinds) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string d = scratch.path();
  std::ofstream(d + "/empty.mp4").close();
  std::ofstream(d + "/text.mp4") << "just some words, and no box in them at all\n";
  const std::vector<uint8_t> movie = SmallMovie();
  std::ofstream(d + "/cut.mp4", std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), 40);
  std::vector<Row> rows = {
      {"missing", d + "/missing.mp4", MP4_ERROR, "no such file"},
      {"missing folder", d + "/nowhere/missing.mp4", MP4_ERROR, "no such file"},
      {"directory", d, MP4_ERROR, "is a directory"},
      {"device", "/dev/null", MP4_ERROR, "not a regular file"},
      {"empty", d + "/empty.mp4", MP4_NO_MOVIE, "the file is empty"},
      {"text", d + "/text.mp4", MP4_NO_MOVIE, "not an MP4 file (no movie box)"},
      {"cut", d + "/cut.mp4", MP4_END_OF_FILE, "the file ends inside a box (truncated?)"},
  };
  // Permissions bind only those without the power to pass over them.
  const std::string unreadable = d + "/unreadable.mp4";
  std::ofstream(unreadable) << "bytes";
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  FILE* probe = std::fopen(unreadable.c_str(), "rb");
  if (probe == nullptr) {
    rows.push_back({"unreadable", unreadable, MP4_ERROR, "permission denied"});
  } else {
    std::fclose(probe);
    std::printf("running with the power to read any file: the unreadable file is left out\n");
  }
  for (const Row& row : rows) {
    const Opened opened = OpenAndDescribe(row.name);
    EXPECT_EQ(opened.status, row.status) << row.what;
    EXPECT_EQ(opened.words, row.words) << row.what;
  }
}

class ErrorWordsOnAddresses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
    // Without retries the words are the failure's alone ("... after 3 retries" otherwise).
    nq::HttpOptions options;
    options.retries = 0;
    options_ = std::make_unique<nqtest::ScopedHttpOptions>(options);
  }
  std::unique_ptr<nqtest::ScopedHttpOptions> options_;
};

TEST_F(ErrorWordsOnAddresses, EachFailureNamesItsCauseAndNoCredentials) {
  HttpTestServer missing(SmallMovie());
  missing.SetFault(HttpTestServer::Fault::kNotFound);
  ASSERT_TRUE(missing.Start());
  const std::string text = "just some words, and no box in them at all\n";
  HttpTestServer words(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(words.Start());
  nqtest::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string port = std::to_string(missing.Port());
  std::vector<Row> rows = {
      {"refused", refusing.Url(), MP4_NETWORK_ERROR, "connection refused"},
      {"not found", missing.Url(), MP4_HTTP_ERROR, "HTTP 404"},
      {"credentials", "http://someone:s3cr3t@127.0.0.1:" + port + "/file", MP4_HTTP_ERROR, "HTTP 404"},
      // A failure of another kind after a network one: the network's words are not carried over.
      {"refused again", refusing.Url(), MP4_NETWORK_ERROR, "connection refused"},
      {"served text", words.Url(), MP4_NO_MOVIE, "not an MP4 file (no movie box)"},
  };
  std::string why;
  const nqtest::TestCertificates* certs = nqtest::GetTestCertificates(&why);
  HttpTestServer secure(SmallMovie());
  if (certs != nullptr && secure.EnableTls(certs->untrusted) && secure.Start()) {
    const std::string url = "https://someone:s3cr3t@127.0.0.1:" + std::to_string(secure.Port()) + "/file";
    rows.push_back({"untrusted certificate", url, MP4_TLS_ERROR, "certificate not trusted"});
  } else {
    std::printf("no TLS server (%s): the certificate case is left out\n", why.c_str());
  }
  for (const Row& row : rows) {
    const Opened opened = OpenAndDescribe(row.name);
    EXPECT_EQ(opened.status, row.status) << row.what;
    EXPECT_EQ(opened.words, row.words) << row.what;
    EXPECT_EQ(opened.words.find("s3cr3t"), std::string::npos) << row.what;
    EXPECT_EQ(opened.words.find("someone"), std::string::npos) << row.what;
  }
}

TEST_F(ErrorWordsOnAddresses, AStalledServerIsATimeout) {
  HttpTestServer stalled(SmallMovie());
  stalled.SetFault(HttpTestServer::Fault::kStallHeaders);
  ASSERT_TRUE(stalled.Start());
  nqtest::ScopedHttpTimeouts timeouts(2000, 300);
  const Opened opened = OpenAndDescribe(stalled.Url());
  EXPECT_EQ(opened.status, MP4_TIMEOUT);
  EXPECT_EQ(opened.words, "no data for 300 ms");
  stalled.Stop();
}

TEST(ErrorWords, TheStatusSpeaksWithoutAName) {
  struct StatusRow {
    Mp4Status status;
    const char* words;
  };
  const StatusRow rows[] = {
      {MP4_OK, "no error"},
      {MP4_NO_MOVIE, "not an MP4 file (no movie box)"},
      {MP4_END_OF_FILE, "the file ends inside a box (truncated?)"},
      {MP4_ERROR, "cannot read the file (error)"},
      {MP4_TIMEOUT, "the connection stalled (timed out)"},
  };
  for (const StatusRow& row : rows) {
    char words[256];
    ASSERT_EQ(nqmp4_describe_error(nullptr, row.status, words, sizeof words), MP4_OK);
    EXPECT_STREQ(words, row.words) << row.status;
  }
}

TEST(ErrorWords, TheBufferIsCutAndNeverOverrun) {
  char words[8];
  std::memset(words, 'x', sizeof words);
  ASSERT_EQ(nqmp4_describe_error("/nonexistent/nqmp4/missing.mp4", MP4_ERROR, words, 5), MP4_OK);
  EXPECT_STREQ(words, "no s");
  EXPECT_EQ(words[5], 'x');
  std::memset(words, 'x', sizeof words);
  ASSERT_EQ(nqmp4_describe_error("/nonexistent/nqmp4/missing.mp4", MP4_ERROR, words, 1), MP4_OK);
  EXPECT_EQ(words[0], '\0');
  EXPECT_EQ(words[1], 'x');
  EXPECT_EQ(nqmp4_describe_error("/nonexistent", MP4_ERROR, nullptr, 10), MP4_ERROR);
  words[0] = 'y';
  EXPECT_EQ(nqmp4_describe_error("/nonexistent", MP4_ERROR, words, 0), MP4_ERROR);
  EXPECT_EQ(words[0], 'y');
}

}  // namespace
