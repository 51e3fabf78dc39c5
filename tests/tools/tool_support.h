// Support for the nqmp4 tool tests: running the built tool, a small JSON reader for its output and
// a reader for the ffprobe facts stored beside the media files (the expected sample tables are read
// with support/expected_tables.h).
#ifndef NQ_TESTS_TOOLS_TOOL_SUPPORT_H
#define NQ_TESTS_TOOLS_TOOL_SUPPORT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/expected_tables.h"
#include "support/media_files.h"

namespace nqtest {

// ---- Running the tool ---------------------------------------------------------------------------

struct ToolResult {
  int exit_code = -1;  // -1: did not run or ended by a signal
  std::string out;
  std::string err;
};

// The built nqmp4 binary: the path the build hands the tests, else ../tools/nqmp4 beside this test
// program. Empty when neither exists.
std::string ToolPath();

// Skips the test when the build has no tool (NQ_BUILD_TOOLS=OFF); fails it when the tool should be
// there but is not.
#ifdef NQMP4_TOOL_PATH
#define NQ_REQUIRE_TOOL() \
  if (::nqtest::ToolPath().empty()) GTEST_FAIL() << "the nqmp4 tool was not built: " NQMP4_TOOL_PATH
#else
#define NQ_REQUIRE_TOOL() GTEST_SKIP() << "built without the nqmp4 tool (NQ_BUILD_TOOLS=OFF)"
#endif

// Runs the tool with the arguments (no shell), capturing stdout and stderr.
ToolResult RunTool(const std::vector<std::string>& args);
// Runs args[0] (looked up on PATH when it has no slash) with the rest as its arguments.
ToolResult RunProgram(const std::vector<std::string>& args);
// Whether an executable of that name is on PATH.
bool HaveProgram(const std::string& name);

// ---- JSON ---------------------------------------------------------------------------------------

class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  // Parses one document; false with a message (position included) on malformed text or trailing
  // bytes after it.
  static bool Parse(const std::string& text, Json* out, std::string* error);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool Has(const std::string& key) const { return type_ == Type::kObject && object_.count(key) != 0; }
  // Member or element; a null value when absent or of another type, so chains never crash.
  const Json& operator[](const std::string& key) const;
  const Json& operator[](size_t index) const;
  size_t size() const {
    return type_ == Type::kArray ? array_.size() : type_ == Type::kObject ? object_.size() : 0;
  }
  bool AsBool() const { return bool_; }
  double AsDouble() const { return number_; }
  // Integers as written (the text is kept, so 64-bit values stay exact); 0 for other types.
  uint64_t AsUint() const;
  const std::string& AsString() const { return string_; }

 private:
  friend class JsonParser;
  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string number_text_;
  std::string string_;
  std::vector<Json> array_;
  std::map<std::string, Json> object_;
};

// ---- Facts ------------------------------------------------------------------------------------

// key=value lines of a .facts file ("[track N]" lines start a section; keys are then "N.key").
std::map<std::string, std::string> ReadFacts(const std::string& path);

}  // namespace nqtest

#endif  // NQ_TESTS_TOOLS_TOOL_SUPPORT_H
