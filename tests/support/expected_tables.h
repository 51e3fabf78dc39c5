// The expected-table text format: per track a header line
//   track id=<id> type=<video|audio|subtitle|data> timescale=<n> samples=<N>
// followed by one line per sample in decoding order
//   <dts> <cts> <size> <pos> <K|->
#ifndef NQMP4CORE_TESTS_SUPPORT_EXPECTED_TABLES_H
#define NQMP4CORE_TESTS_SUPPORT_EXPECTED_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace nqtest {

struct ExpectedSample {
  uint64_t dts = 0;
  uint64_t cts = 0;
  uint32_t size = 0;
  uint64_t pos = 0;
  bool sync = false;
};

struct ExpectedTrack {
  uint32_t id = 0;
  std::string type;  // "video", "audio", "subtitle" or "data"
  uint32_t timescale = 0;
  std::vector<ExpectedSample> samples;
};

// Parses the text. On a malformed line (or a sample count that disagrees
// with the lines that follow) returns false and says why in *error.
bool ParseExpectedTables(const std::string& text, std::vector<ExpectedTrack>* tracks, std::string* error);
// Reads and parses a file; false when it cannot be read or parsed.
bool LoadExpectedTables(const std::string& path, std::vector<ExpectedTrack>* tracks, std::string* error);

}  // namespace nqtest

#endif
