// End to end against nginx: the test starts /usr/sbin/nginx on 127.0.0.1
// with a configuration of its own in a temporary directory, serving http and
// (with a certificate made at run time) https, opens real MP4 files by both
// addresses and compares everything with a local open of the same files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/handles.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_http.h"
#include "platform/nq_raw_file.h"
#include "support/http_test_server.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "support/test_certificates.h"

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Binds a loopback socket with sin_port left at 0, which makes the kernel pick a free port, and
// reads the choice back with getsockname. The port is free again once the socket is closed, so
// another process may take it before nginx does; Start() therefore asks for new ports on each
// attempt. Returns 0 when a step fails.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Probes by really connecting: success means something listens on the port. Start() polls this to
// learn when nginx is ready.
bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteText(const std::string& path, const std::string& text) {
  return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// nginx as a child process, serving `dir`/www over http and, given an
// identity, over https on a second port.
class Nginx {
 public:
  // Returns true once nginx accepts connections on the configured ports. On false, `why` holds the
  // reason, and the temporary directory may remain until Stop() removes it. A null `tls` means
  // http only.
  bool Start(const nqtest::TlsIdentity* tls, std::string* why) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/nqmp4core-nginx-XXXXXX";
    if (::mkdtemp(templ) == nullptr) {
      *why = "no temporary directory";
      return false;
    }
    dir_ = templ;
    for (const char* sub : {"/www", "/tmp"}) ::mkdir((dir_ + sub).c_str(), 0700);
    if (tls != nullptr && (!WriteText(dir_ + "/server.pem", tls->certificate) ||
                           !WriteText(dir_ + "/server.key", tls->key))) {
      *why = "could not write the certificate";
      return false;
    }
    // At most three attempts, each with fresh ports and a rewritten configuration. A positive pid_
    // ends the loop, as it stays set only when nginx came up.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = FreePort();
      // Port 0 stands for "no https"; SecureUrl() tests for it.
      tls_port_ = tls != nullptr ? FreePort() : 0;
      std::string secure;
      if (tls != nullptr) {
        secure = "  server { listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl; root " + dir_ + "/www;\n" +
                 "    ssl_certificate " + dir_ + "/server.pem; ssl_certificate_key " + dir_ + "/server.key; }\n";
      }
      std::string conf = dir_ + "/nginx.conf";
      std::ofstream out(conf);
      // With daemon and master process off, the forked child is the one nginx process, so its pid
      // is enough to watch, stop and reap it. The pid file, log and temporary paths all lie below
      // dir_, so nginx needs no system directories for them and they go away with it.
      out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
          << "events { worker_connections 64; }\n"
          << "http {\n  access_log off;\n"
          << "  client_body_temp_path " << dir_ << "/tmp/body;\n"
          << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
          << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
          << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
          << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
          << "  types { video/mp4 mp4; }\n"
          << "  server { listen 127.0.0.1:" << port_ << "; root " << dir_ << "/www; }\n"
          << secure << "}\n";
      // Closing flushes the configuration to disk before the child reads it.
      out.close();
      pid_t pid = ::fork();
      // The child silences its output and becomes nginx. If execl fails, _exit leaves without
      // running the exit handlers or flushing the stdio buffers copied from the test process.
      if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
        ::execl(kNginx, "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-e", (dir_ + "/error.log").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // A failed fork ends the attempts; pid_ is still -1, so the error below is reported.
      if (pid < 0) break;
      pid_ = pid;
      bool up = false;
      // Up to 250 polls with 20 ms between them, so an attempt gets about 5 seconds.
      for (int i = 0; i < 250 && !up; ++i) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) break;  // it gave up (port taken, say)
        // With a certificate both ports must answer, or an https test could run too early.
        up = Accepts(port_) && (tls == nullptr || Accepts(tls_port_));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Back to -1, so that the loop condition allows another attempt.
        pid_ = -1;
      }
    }
    if (pid_ <= 0) *why = "nginx did not start (see " + dir_ + "/error.log)";
    return pid_ > 0;
  }

  // The process is waited for before its directory is deleted. Resetting pid_ and dir_ makes a
  // second call do nothing.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::string command = "rm -rf '" + dir_ + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
      dir_.clear();
    }
  }

  std::string Www() const { return dir_ + "/www/"; }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  // Empty when nginx serves no https.
  std::string SecureUrl(const std::string& name) const {
    return tls_port_ == 0 ? "" : "https://127.0.0.1:" + std::to_string(tls_port_) + "/" + name;
  }

 private:
  std::string dir_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  // Positive only while a child is running or starting.
  pid_t pid_ = -1;
};

Nginx* g_nginx = nullptr;
// Why no test can run; empty when nginx is up. Tests check it before they touch g_nginx, which is
// null when SetUp() gave up early.
std::string g_skip;
std::string g_tls_skip;  // why https is not served, when it is not

// The files: the real ones from tests/data, and two built ones larger than
// the cache blocks, so that reads cross many blocks and requests.
const char* const kFiles[] = {"h264_aac_chapters.mp4", "h264_aac_moov_last.mp4", "built_moov_first.mp4",
                              "built_moov_last.mp4"};

// 400 video frames of 1500 to 10499 bytes, where i = 1 gives 1500 + 7919 = 9419 and i = 2 gives
// 1500 + 15838 % 9000 = 8338. Key frames are numbered from 1: 1, 26, ... 376. The 900 audio
// packets of 200 to 499 bytes lie three to a chunk.
std::vector<uint8_t> BuiltMovie(bool moov_first) {
  nqtest::MovieSpec movie_spec;
  movie_spec.moov_first = moov_first;
  nqtest::TrackSpec video;
  for (uint32_t i = 0; i < 400; ++i) video.sizes.push_back(1500 + (i * 7919) % 9000);
  video.has_stss = true;
  for (uint32_t s = 1; s <= 400; s += 25) video.sync.push_back(s);
  video.ctts = {{400, 1000}};
  nqtest::TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  audio.timescale = 44100;
  for (uint32_t i = 0; i < 900; ++i) audio.sizes.push_back(200 + (i * 31) % 300);
  audio.samples_per_chunk = 3;
  audio.stts = {{900, 1024}};
  movie_spec.tracks = {video, audio};
  return nqtest::BuildMovie(movie_spec).bytes;
}

class NginxEnvironment : public ::testing::Environment {
 public:
  // Problems are left in g_skip instead of failing, so a machine without nginx or libcurl skips
  // the tests.
  void SetUp() override {
    if (::access(kNginx, X_OK) != 0) {
      g_skip = "nginx is not installed (apt-get install nginx-light)";
      return;
    }
    if (!nq::HttpAvailable()) {
      g_skip = "built without libcurl";
      return;
    }
    // Without certificates the http cases still run; only the https ones are skipped, with
    // g_tls_skip as the reason.
    const nqtest::TestCertificates* certs = nqtest::GetTestCertificates(&g_tls_skip);
    if (certs != nullptr) {
      // Every open in this program trusts the test CA (beside the system's).
      nq::HttpOptions options = nq::GetHttpOptions();
      options.ca_file = certs->ca_file;
      nq::SetHttpOptions(options);
    }
    // Stored before Start(), so that TearDown() also cleans up after a failed start.
    g_nginx = new Nginx();
    if (!g_nginx->Start(certs != nullptr ? &certs->good : nullptr, &g_skip)) return;
    for (const char* name : kFiles) {
      std::vector<uint8_t> bytes;
      std::string n = name;
      if (n == "built_moov_first.mp4") bytes = BuiltMovie(true);
      else if (n == "built_moov_last.mp4") bytes = BuiltMovie(false);
      else bytes = nqtest::ReadFileBytes(nqtest::MediaPath(nqtest::MediaDir::kTestData, n));
      // A file that could not be read is not served, and the fixture skips its cases.
      if (!bytes.empty()) WriteFile(g_nginx->Www() + n, bytes);
    }
  }
  void TearDown() override {
    if (g_nginx != nullptr) g_nginx->Stop();
    delete g_nginx;
    g_nginx = nullptr;
  }
};

// Registered during static initialization, before the tests run. GoogleTest owns and deletes the
// environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NginxEnvironment());

// A file of kFiles, by http or https.
struct NginxCase {
  const char* file;
  bool secure;
};

class NginxFiles : public ::testing::TestWithParam<NginxCase> {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
    if (GetParam().secure && g_nginx->SecureUrl("").empty()) GTEST_SKIP() << g_tls_skip;
    // The local side opens the very file nginx serves, so any difference comes from the way it is
    // read.
    local_path_ = g_nginx->Www() + GetParam().file;
    if (::access(local_path_.c_str(), R_OK) != 0) GTEST_SKIP() << GetParam().file << " is not there";
    local_bytes_ = nqtest::ReadFileBytes(local_path_);
    url_ = GetParam().secure ? g_nginx->SecureUrl(GetParam().file) : g_nginx->Url(GetParam().file);
  }
  std::string local_path_;
  std::vector<uint8_t> local_bytes_;
  std::string url_;
};

TEST_P(NginxFiles, OpensAndReadsLikeTheLocalFile) {
  Mp4CoreFile* local = nullptr;
  Mp4CoreFile* remote = nullptr;
  Mp4Status local_status = nqmp4corefile_open(local_path_.c_str(), 0, &local);
  // Owned before the first ASSERT, because a failed ASSERT returns from the test at once.
  nqtest::FilePtr local_owner(local);
  Mp4Status remote_status = nqmp4corefile_open(url_.c_str(), 0, &remote);
  nqtest::FilePtr remote_owner(remote);
  ASSERT_EQ(remote_status, local_status) << nqmp4_last_network_error();
  ASSERT_EQ(local_status, MP4_OK);
  nqmp4corefile_print(local);
  nqmp4corefile_print(remote);

  // File-level answers.
  for (MediaTypeCode type : {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO, MEDIA_TYPE_TEXT})
    EXPECT_EQ(nqmp4corefile_count_tracks_of_type(remote, type), nqmp4corefile_count_tracks_of_type(local, type));
  EXPECT_EQ(nqmp4corefile_get_video_trackid(remote), nqmp4corefile_get_video_trackid(local));
  EXPECT_EQ(nqmp4corefile_get_audio_trackid(remote), nqmp4corefile_get_audio_trackid(local));
  EXPECT_EQ(nqmp4corefile_get_video_width(remote), nqmp4corefile_get_video_width(local));
  EXPECT_EQ(nqmp4corefile_get_video_height(remote), nqmp4corefile_get_video_height(local));

  // Raw reads through the file's stream, a clone and the raw handle.
  NQfileStream* clone = remote->stream->Clone();
  ASSERT_NE(clone, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(remote->stream->GetHandle(&raw), MP4_OK);
  // A fixed seed repeats the same reads on every run.
  std::mt19937 rng(11);
  for (int i = 0; i < 120; ++i) {
    uint32_t count = 1 + rng() % 20000;
    if (count > local_bytes_.size()) count = static_cast<uint32_t>(local_bytes_.size());
    // The + 1 lets a read end exactly at the end of the file, and keeps the divisor at 1 when
    // count is the whole file. For 50000 bytes and a count of 20000, `at` runs from 0 to 30000.
    uint64_t at = rng() % (local_bytes_.size() - count + 1);
    std::vector<uint8_t> want(local_bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                              local_bytes_.begin() + static_cast<std::ptrdiff_t>(at + count));
    std::vector<uint8_t> got(count);
    // Odd rounds use the clone and even ones the original, so the two streams are read in turn at
    // unrelated offsets.
    NQfileStream* s = i % 2 ? clone : remote->stream;
    s->Seek(at);
    ASSERT_EQ(s->ReadBytes(count, got.data()), MP4_OK);
    EXPECT_EQ(got, want) << "stream at " << at;
    uint32_t n = 0;
    NQSeekFile(raw, at, 0);
    ASSERT_EQ(NQReadFile(raw, got.data(), count, &n), MP4_OK);
    EXPECT_EQ(n, count);
    EXPECT_EQ(got, want) << "raw handle at " << at;
  }
  clone->Release();

  // Every sample of every track, bytes and times.
  for (uint32_t capacity : {1u << 20, 1000u}) {
    // 1 MiB holds any sample of the built movies, while none of their video frames, 1500 bytes or
    // more, fits into 1000.
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Mp4Status local_read = MP4_ERROR, remote_read = MP4_ERROR;
    std::vector<nqtest::SampleRecord> want = nqtest::ReadEverySample(local, capacity, &local_read);
    std::vector<nqtest::SampleRecord> got = nqtest::ReadEverySample(remote, capacity, &remote_read);
    EXPECT_EQ(local_read, MP4_OK);
    EXPECT_EQ(remote_read, MP4_OK);
    // Two empty lists would compare equal and prove nothing.
    EXPECT_FALSE(want.empty());
    // Has to stop the test on a mismatch, since the loop indexes `got` by the size of `want`.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(got[i] == want[i]) << "sample " << i << " of track " << want[i].track_id;
    }
  }
}

// Four files by two schemes give eight cases. GoogleTest collects them before the environment is
// set up, so https cases are listed even if https turns out not to be served; the fixture skips
// them then.
std::vector<NginxCase> AllCases() {
  std::vector<NginxCase> cases;
  for (bool secure : {false, true}) {
    for (const char* file : kFiles) cases.push_back({file, secure});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, NginxFiles, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<NginxCase>& p) {
                           std::string name = std::string(p.param.secure ? "https_" : "http_") + p.param.file;
                           // Test names may hold only letters, digits and underscores, so
                           // built_moov_last.mp4 over https becomes https_built_moov_last_mp4.
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// A missing file is nginx's 404, and nothing stays allocated.
TEST(NginxErrors, MissingFileIsAnHttpError) {
  // This test has no fixture, so it checks g_skip itself before using g_nginx.
  if (!g_skip.empty()) GTEST_SKIP() << g_skip;
  Mp4CoreFile* file = nullptr;
  EXPECT_EQ(nqmp4corefile_open(g_nginx->Url("no_such_file.mp4").c_str(), 0, &file), MP4_HTTP_ERROR);
  EXPECT_EQ(file, nullptr);
}

}  // namespace
