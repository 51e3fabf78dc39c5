/*
 * Starts the nqmp4 binary or another program as a child process and turns what it leaves behind
 * into values that tests can query. RunTool puts the path found by ToolPath before the arguments
 * and passes them to RunProgram, which collects both output streams in temporary files and reads
 * them once the child has ended. A program that cannot be started is reported as text in the
 * result's err. JSON output is parsed by recursive descent into a tree of Json values, whose
 * look-ups give a null value for anything absent; ReadFacts does a similar job for key=value
 * files.
 */
#include "tool_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// POSIX leaves this declaration to the program. It is passed to the child so that it runs with the
// test's own environment.
extern char** environ;

namespace nqtest {

// Tries the path set at build time, then the place relative to the running test: for
// /build/tests/t that is /build/tests/../tools/nqmp4. Returns an empty string when neither file
// exists.
std::string ToolPath() {
#ifdef NQMP4_TOOL_PATH
  if (FileExists(NQMP4_TOOL_PATH)) return NQMP4_TOOL_PATH;
#endif
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    // readlink does not terminate what it writes; the byte held back in the call above leaves room
    // for this.
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    const std::string beside = dir + "/../tools/nqmp4";
    if (FileExists(beside)) return beside;
  }
  return std::string();
}

namespace {

std::string ReadAll(int fd) {
  std::string s;
  // The child wrote through a duplicate of this descriptor, which shares its file offset. The
  // offset thus stands behind the output, and reading without the seek would find nothing.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// A temporary file, removed on destruction.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/nqmp4_test_XXXXXX";
    // mkstemp replaces the X characters in place, so it needs the string's own writable buffer. On
    // failure fd_ is negative, which RunProgram checks for and the destructor skips.
    fd_ = mkstemp(&path_[0]);
  }
  ~TempFile() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
    }
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) {
  const std::string tool = ToolPath();
  if (tool.empty()) {
    ToolResult result;
    result.err = "nqmp4 binary not found";
    return result;
  }
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// Output goes to files instead of pipes, so a child that writes a lot to both streams cannot block
// on a full pipe while this process waits for it.
ToolResult RunProgram(const std::vector<std::string>& args) {
  ToolResult result;
  TempFile out, err;
  if (args.empty() || out.fd() < 0 || err.fd() < 0) {
    result.err = "no program or cannot create temporary files";
    return result;
  }
  // posix_spawnp wants pointers to writable strings, hence the copy. argv points into argv_store,
  // which must not change until the call is done; the list ends with a null pointer.
  std::vector<std::string> argv_store = args;
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  pid_t pid;
  // A name without a slash is looked up on PATH (ffmpeg, ffprobe).
  const int rc = posix_spawnp(&pid, argv_store[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
  if (rc != 0) {
    result.err = std::string("posix_spawn failed: ") + std::strerror(rc);
    return result;
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so it is repeated until status is
  // filled in.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal has no exit code and gets -1, which no normal exit can produce.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(out.fd());
  result.err = ReadAll(err.fd());
  return result;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  // With "/usr/bin:/bin" the entries are [0, 8) and [9, 13); from then becomes 14, past the size
  // of 13, and the loop ends. Empty entries are skipped by the to > from test.
  for (size_t from = 0; from <= dirs.size();) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (to > from && access(candidate.c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// ---- JSON ---------------------------------------------------------------------------------------

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  bool Document(Json* out, std::string* error) {
    // After the value only white space may follow. If anything else does, why_ is still empty, and
    // the message says "trailing text".
    if (!Value(out, 0) || (Space(), pos_ != s_.size())) {
      if (error)
        *error =
            "JSON error near byte " + std::to_string(pos_) + ": " + (why_.empty() ? "trailing text" : why_);
      return false;
    }
    return true;
  }

 private:
  bool Fail(const char* why) {
    why_ = why;
    return false;
  }
  void Space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
      ++pos_;
  }
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s_.compare(pos_, n, word) != 0) return Fail("unknown literal");
    pos_ += n;
    return true;
  }
  bool Value(Json* v, int depth) {
    // Bounds the recursion, and with it the stack, on deeply nested input. The outermost value has
    // depth 0.
    if (depth > 64) return Fail("nested too deeply");
    Space();
    if (pos_ >= s_.size()) return Fail("unexpected end");
    const char c = s_[pos_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v->type_ = Json::Type::kString;
      return String(&v->string_);
    }
    if (c == 't' || c == 'f') {
      v->type_ = Json::Type::kBool;
      v->bool_ = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v->type_ = Json::Type::kNull;
      return Literal("null");
    }
    // Whatever starts no other value ends up here; without a digit, Number reports "expected a
    // value".
    return Number(v);
  }
  bool Number(Json* v) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return Fail("expected a value");
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    v->type_ = Json::Type::kNumber;
    // The digits are kept beside the double because AsUint reads them again: a double cannot hold
    // every integer above 2^53.
    v->number_text_ = s_.substr(start, pos_ - start);
    v->number_ = std::strtod(v->number_text_.c_str(), nullptr);
    return true;
  }
  bool String(std::string* out) {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed, from
      // being taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          if (s_.size() - pos_ < 4) return Fail("short \\u escape");
          // For "00e9" cp is 0xE9, which takes the two-byte form below: 0xC0 | 3 and 0x80 | 0x29,
          // that is 0xC3 0xA9.
          const unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
          pos_ += 4;
          // The tool escapes control characters only; keep the code point as UTF-8 all the same.
          if (cp < 0x80) {
            *out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return Fail("unknown escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Array(Json* v, int depth) {
    v->type_ = Json::Type::kArray;
    ++pos_;
    Space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      v->array_.emplace_back();
      // Parses straight into the new element. The pointer stays valid because this vector grows
      // only after the element is finished.
      if (!Value(&v->array_.back(), depth + 1)) return false;
      Space();
      if (pos_ >= s_.size()) return Fail("unterminated array");
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      // After a comma the loop demands another value, so "[1,]" fails at the bracket.
      if (s_[pos_++] != ',') return Fail("expected , or ]");
    }
  }
  bool Object(Json* v, int depth) {
    v->type_ = Json::Type::kObject;
    ++pos_;
    Space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      Space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name");
      std::string key;
      if (!String(&key)) return false;
      // Refused because the second value would otherwise be parsed into the Json that already
      // holds the first.
      if (v->object_.count(key)) return Fail("duplicate member name");
      Space();
      if (pos_ >= s_.size() || s_[pos_++] != ':') return Fail("expected :");
      if (!Value(&v->object_[key], depth + 1)) return false;
      Space();
      if (pos_ >= s_.size()) return Fail("unterminated object");
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (s_[pos_++] != ',') return Fail("expected , or }");
    }
  }

  // A reference, not a copy: the text has to outlive the parser, which Parse ensures by using it
  // within one expression.
  const std::string& s_;
  size_t pos_ = 0;
  std::string why_;
};

bool Json::Parse(const std::string& text, Json* out, std::string* error) {
  *out = Json();
  return JsonParser(text).Document(out, error);
}

// A missing key or a value that is no object gives a shared null, so a chain such as
// doc["tracks"][i]["id"] needs no checks in between. Other results point into the tree and live
// only as long as it does.
const Json& Json::operator[](const std::string& key) const {
  static const Json kNull;
  if (type_ != Type::kObject) return kNull;
  auto it = object_.find(key);
  return it == object_.end() ? kNull : it->second;
}

const Json& Json::operator[](size_t index) const {
  static const Json kNull;
  return type_ == Type::kArray && index < array_.size() ? array_[index] : kNull;
}

// Reads the kept digits, so 9007199254740993 comes back exactly. Negative numbers give 0, since
// strtoull would wrap them round to huge values; a fraction is cut off at the dot.
uint64_t Json::AsUint() const {
  if (type_ != Type::kNumber || number_text_.empty() || number_text_[0] == '-') return 0;
  return std::strtoull(number_text_.c_str(), nullptr, 10);
}

// ---- Facts ----------------------------------------------------------------------------

std::map<std::string, std::string> ReadFacts(const std::string& path) {
  std::map<std::string, std::string> facts;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.size() > 7 && line.compare(0, 7, "[track ") == 0 && line.back() == ']') {
      // For "[track 2]" this takes one character from position 7 and makes the prefix "2.", so a
      // following "a=b" is stored as "2.a". Lines before the first such heading get no prefix.
      section = line.substr(7, line.size() - 8) + ".";
      continue;
    }
    const size_t eq = line.find('=');
    // Splits at the first "=", so a value may contain more of them. Lines without one are ignored,
    // and a repeated key keeps its last value.
    if (eq != std::string::npos) facts[section + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

}  // namespace nqtest
