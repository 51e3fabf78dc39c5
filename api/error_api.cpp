// The cause of a failed open or read in a short sentence, shared by the tool
// and the bindings so that each says the same thing for the same failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/nqmp4core.h"
#include "platform/nq_http.h"
#include "platform/nq_string.h"

namespace {

bool IsAddress(const char* name) {
  return NQNCompareAsciiCaseInsensitively(name, "http://", 7) != 0 ||
         NQNCompareAsciiCaseInsensitively(name, "https://", 8) != 0;
}

// strerror_r comes in two flavours (GNU returns the text, XSI fills the
// buffer); either way the text ends up behind the returned pointer.
[[maybe_unused]] const char* ErrorText(int /*xsi_result*/, const char* buffer) { return buffer; }
[[maybe_unused]] const char* ErrorText(const char* gnu_result, const char* /*buffer*/) { return gnu_result; }

// What a local open of `path` finds, as the library's own open does it:
// false with nothing written when the file opens, is regular and holds bytes.
bool DescribeLocalFile(const char* path, char* out, size_t size) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) {
      std::snprintf(out, size, "no such file");
    } else if (error == EACCES || error == EPERM) {
      std::snprintf(out, size, "permission denied");
    } else if (error == EISDIR) {
      std::snprintf(out, size, "is a directory");
    } else {
      char text[128] = "";
      std::snprintf(out, size, "cannot read the file: %s", ErrorText(strerror_r(error, text, sizeof text), text));
    }
    return true;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!stated) {
    std::snprintf(out, size, "cannot read the file");
  } else if (S_ISDIR(st.st_mode)) {
    std::snprintf(out, size, "is a directory");
  } else if (!S_ISREG(st.st_mode)) {
    std::snprintf(out, size, "not a regular file");
  } else if (st.st_size == 0) {
    std::snprintf(out, size, "the file is empty");
  } else {
    return false;
  }
  return true;
}

bool IsNetworkStatus(Mp4Status status) {
  return status == MP4_NETWORK_ERROR || status == MP4_HTTP_ERROR || status == MP4_TIMEOUT || status == MP4_TLS_ERROR;
}

void DescribeStatus(Mp4Status status, char* out, size_t size) {
  const char* words = nullptr;
  switch (status) {
    case MP4_OK: words = "no error"; break;
    case MP4_NO_MOVIE: words = "not an MP4 file (no movie box)"; break;
    case MP4_END_OF_FILE: words = "the file ends inside a box (truncated?)"; break;
    case MP4_NO_MORE_SAMPLES: words = "no more samples"; break;
    case MP4_NETWORK_ERROR: words = "the connection failed or was cut short"; break;
    case MP4_HTTP_ERROR: words = "the server answered with an error status"; break;
    case MP4_TIMEOUT: words = "the connection stalled (timed out)"; break;
    case MP4_TLS_ERROR: words = "TLS failure"; break;
    default: break;
  }
  if (words != nullptr) {
    std::snprintf(out, size, "%s", words);
  } else {
    std::snprintf(out, size, "cannot read the file (%s)", nqmp4_status_string(status));
  }
}

}  // namespace

extern "C" {

Mp4Status nqmp4_describe_error(const char* name, Mp4Status status, char* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return MP4_ERROR;
  // Long enough for every sentence below; the caller's buffer may be shorter.
  char words[256] = "";
  const bool address = name != nullptr && IsAddress(name);
  const char* cause = IsNetworkStatus(status) ? nq::LastNetworkError() : "";
  if (status == MP4_OK) {
    DescribeStatus(status, words, sizeof words);
  } else if (address && !nq::HttpAvailable() && status == MP4_ERROR) {
    std::snprintf(words, sizeof words, "addresses are not supported (built without libcurl)");
  } else if (address && cause != nullptr && cause[0] != '\0') {
    // The network source's own words; they never hold the address, so no
    // user name or password shows.
    std::snprintf(words, sizeof words, "%s", cause);
  } else if (address || name == nullptr || name[0] == '\0' || !DescribeLocalFile(name, words, sizeof words)) {
    DescribeStatus(status, words, sizeof words);
  }
  const size_t length = std::strlen(words);
  const size_t kept = length < capacity ? length : capacity - 1;
  std::memcpy(buffer, words, kept);
  buffer[kept] = '\0';
  return MP4_OK;
}

}  // extern "C"
