#include "errors.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "boxes.h"
#include "json_writer.h"

namespace nqmp4tool {

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

struct Address {
  std::string host, port = "80", path = "/";
};

bool ParseHttp(const std::string& url, Address* a) {
  std::string rest = url.substr(7);
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) a->path = rest.substr(slash);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    a->port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  a->host = authority;
  return !a->host.empty();
}

// Connects to the address again to learn what the library's "network error" or "HTTP error" was:
// the connection's own failure, or the status line the server answers.
std::string ProbeHttp(const std::string& url, Mp4Status status) {
  Address a;
  if (!ParseHttp(url, &a)) return "not a valid http:// address";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &found) != 0 || found == nullptr)
    return "cannot find the host '" + a.host + "'";
  int error = 0;
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    // A host that never answers is not waited for long (the timeout bounds connect too).
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      error = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    if (error == ECONNREFUSED) return "connection refused";
    if (error == ETIMEDOUT || error == EINPROGRESS || error == EAGAIN) return "the connection timed out";
    return std::string("cannot connect: ") + std::strerror(error);
  }
  std::string line;
  if (status == MP4_HTTP_ERROR) {
    const std::string request = "GET " + a.path + " HTTP/1.1\r\nHost: " + a.host +
                                "\r\nRange: bytes=0-0\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char c;
      pollfd p{fd, POLLIN, 0};
      while (line.size() < 200 && poll(&p, 1, 5000) > 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') {
        if (c != '\r') line += c;
      }
    }
  }
  close(fd);
  // "HTTP/1.1 404 Not Found" -> "HTTP 404 Not Found".
  if (line.compare(0, 5, "HTTP/") == 0 && line.find(' ') != std::string::npos)
    return "HTTP " + line.substr(line.find(' ') + 1);
  if (status == MP4_TIMEOUT) return "the connection stalled (timed out)";
  if (status == MP4_HTTP_ERROR) return "the server answered with an error status";
  return "the connection failed or was cut short";
}

// A top-level box that runs past the end, in a file whose movie box is missing, is a file cut off
// before the movie box (a download stopped inside "mdat" of a file that keeps "moov" last) when the
// box is one of a media file's own, or an "ftyp" came first; the first bytes of a text or a picture
// read as a box header declare a size beyond the end too, and are no MP4 file.
bool LooksCutBeforeMovie(const MovieFacts& f) {
  if (f.cut_type.empty()) return false;
  if (f.have_brands) return true;
  for (const char* type : {"ftyp", "mdat", "free", "skip", "wide", "moof", "mfra", "sidx", "styp", "uuid", "meta",
                           "pdin", "emsg", "prft", "junk", "pnot"}) {
    if (f.cut_type == type) return true;
  }
  return false;
}

std::string LibraryWords(const char* name, Mp4Status status) {
  char words[256] = "";
  (void)nqmp4_describe_error(name, status, words, sizeof words);
  return words;
}

}  // namespace

std::string DescribeOpenFailure(const std::string& file, Mp4Status status) {
  // The library's words for the failure; those of the status alone when it
  // found nothing more to say (the probes and the box facts below add to
  // those only).
  const std::string words = LibraryWords(file.c_str(), status);
  const bool said_by_status = words == LibraryWords(nullptr, status);
  const bool network = status == MP4_NETWORK_ERROR || status == MP4_HTTP_ERROR || status == MP4_TIMEOUT ||
                       status == MP4_TLS_ERROR;
  if (StartsWithNoCase(file, "https://")) {
    // A library without https takes the address for a path that does not exist.
    if (status == MP4_ERROR) return "https is not supported (only http:// addresses)";
    if (network) return words;
  } else if (StartsWithNoCase(file, "http://")) {
    // Over http the library's words are kept when they count retries of a
    // server error ("HTTP 503 after 3 retries"); otherwise a probe of the
    // address says more ("HTTP 404 Not Found", "cannot find the host").
    if (status == MP4_HTTP_ERROR && words.find(" after ") != std::string::npos) return words;
    if (status == MP4_NETWORK_ERROR || status == MP4_HTTP_ERROR || status == MP4_TIMEOUT)
      return ProbeHttp(file, status);
  } else if (!said_by_status) {
    return words;  // what the path is: missing, a directory, empty, unreadable
  }
  if (status == MP4_NO_MOVIE || status == MP4_END_OF_FILE) {
    MovieFacts facts;
    const bool local = ReadMovieFacts(file, &facts);
    if (local && facts.moov_cut_off) return "the file ends inside the movie box (truncated?)";
    if (local && !facts.have_moov && LooksCutBeforeMovie(facts)) {
      return "truncated before its movie box (\"" + facts.cut_type + "\" at offset " +
             std::to_string(facts.cut_offset) + " declares " + std::to_string(facts.cut_declared_size) +
             " bytes; the file ends after " + std::to_string(facts.file_size) + ")";
    }
  }
  return words;
}

int ReportFailure(const Options& o, Mp4Status status, const std::string& message) {
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Key("error").BeginObject();
    j.Field("status", static_cast<uint32_t>(status)).Field("message", o.name + ": " + message);
    j.Field("file", o.name).EndObject().EndObject();
    std::printf("%s\n", j.Text().c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "nqmp4: %s: %s\n", o.name.c_str(), message.c_str());
  }
  return kExitFailure;
}

int ReportFileError(const Options& o, Mp4Status status) {
  return ReportFailure(o, status, DescribeOpenFailure(o.file, status));
}

}  // namespace nqmp4tool
