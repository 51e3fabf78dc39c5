/*
 * Turns the text form of expected sample tables into track records for tests to compare against.
 * The parser goes line by line: a track line starts a new record, and each sample line is added to
 * the latest one. The sample count declared by a track can only be checked once its lines have
 * ended, so that happens at the next track line and at the end of the text. The file loader reads
 * everything into memory, runs the same parser and puts the path in front of its message.
 */
#include "expected_tables.h"

#include <fstream>
#include <sstream>

namespace nqtest {

namespace {

// Returns false in every case, so a caller can report and leave in one statement. `error` may be
// null.
bool Fail(std::string* error, size_t line_number, const std::string& why) {
  if (error != nullptr) *error = "line " + std::to_string(line_number) + ": " + why;
  return false;
}

// Reads "key=value" from `field` into `value` (the key must match).
bool Field(const std::string& field, const std::string& key, std::string* value) {
  // The comparison includes the "=", so the key "id" does not match "idx=5". An empty value is
  // refused below.
  if (field.compare(0, key.size() + 1, key + "=") != 0) return false;
  *value = field.substr(key.size() + 1);
  return !value->empty();
}

bool Number(const std::string& s, uint64_t* value) {
  // Only digits are let through because stoull would also take signs, leading spaces and trailing
  // text. The largest 64-bit value has 20 digits; a larger 20-digit number makes stoull throw,
  // which is caught.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 20) return false;
  try {
    *value = std::stoull(s);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

bool ParseExpectedTables(const std::string& text, std::vector<ExpectedTrack>* tracks, std::string* error) {
  // After a failure the list still holds what was parsed before the bad line.
  tracks->clear();
  std::istringstream in(text);
  std::string line;
  size_t line_number = 0;
  uint64_t declared = 0;
  auto check_count = [&](size_t at) {
    if (!tracks->empty() && tracks->back().samples.size() != declared)
      return Fail(error, at, "track " + std::to_string(tracks->back().id) + " declares " +
                                 std::to_string(declared) + " samples but lists " +
                                 std::to_string(tracks->back().samples.size()));
    return true;
  };
  while (std::getline(in, line)) {
    ++line_number;
    // getline removes only the "\n", so text with Windows line endings leaves a "\r" that would
    // stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts[0] == "track") {
      // Must come before the fields are parsed, since that overwrites `declared` with the new
      // track's count.
      if (!check_count(line_number)) return false;
      std::string id, type, timescale, samples;
      uint64_t id_value = 0, timescale_value = 0;
      // The checks run left to right, so the fields are indexed only once there are known to be
      // five.
      if (parts.size() != 5 || !Field(parts[1], "id", &id) || !Field(parts[2], "type", &type) ||
          !Field(parts[3], "timescale", &timescale) || !Field(parts[4], "samples", &samples) ||
          !Number(id, &id_value) || !Number(timescale, &timescale_value) || !Number(samples, &declared) ||
          id_value > UINT32_MAX || timescale_value > UINT32_MAX) {
        return Fail(error, line_number, "malformed track line: " + line);
      }
      ExpectedTrack track;
      track.id = static_cast<uint32_t>(id_value);
      track.type = type;
      track.timescale = static_cast<uint32_t>(timescale_value);
      tracks->push_back(track);
      continue;
    }
    if (tracks->empty()) return Fail(error, line_number, "sample line before any track line");
    ExpectedSample sample;
    uint64_t size = 0;
    if (parts.size() != 5 || !Number(parts[0], &sample.dts) || !Number(parts[1], &sample.cts) ||
        !Number(parts[2], &size) || size > UINT32_MAX || !Number(parts[3], &sample.pos) ||
        (parts[4] != "K" && parts[4] != "-")) {
      return Fail(error, line_number, "malformed sample line: " + line);
    }
    sample.size = static_cast<uint32_t>(size);
    sample.sync = parts[4] == "K";
    tracks->back().samples.push_back(sample);
  }
  // No track line follows the last track, so its count is checked here.
  return check_count(line_number);
}

bool LoadExpectedTables(const std::string& path, std::vector<ExpectedTrack>* tracks, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseExpectedTables(text.str(), tracks, error)) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace nqtest
