// The subcommands of nqmp4. Each returns the process exit code: 0 success, 1 the file (or the
// output) could not be read or written, 2 usage.
#ifndef NQMP4_TOOL_COMMANDS_H
#define NQMP4_TOOL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "api/nqmp4core.h"

namespace nqmp4tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A sample claiming more bytes than this is refused by extract instead of being allocated.
constexpr uint32_t kMaxSampleBytes = 256u << 20;

class JsonWriter;

struct Options {
  std::string command;
  std::string file;
  std::string name;    // the file as messages and output show it: no user name or password
  std::string output;  // extract -o
  bool json = false;
  bool have_track = false;
  uint32_t track = 0;
  uint32_t from = 0;
  bool have_count = false;
  uint64_t count = 0;
  bool have_time = false;
  double time = 0;
  uint32_t seek_mode = MP4_SEEK_SYNC_NEAREST;  // seek --mode
  bool have_mode = false;
  bool progress = true;  // extract: allow the progress bar (only ever on a terminal)
  bool full = false;     // boxes: every table entry
  std::string track_type;  // --track video|audio|text: resolved to `track` per file
  bool strict = false;   // --strict: nqmp4corefile_open, not the player's open with options
  std::vector<std::string> keys;  // extract --key: "KID:KEY" or "KEY", as given
  bool segments = false;  // --segments: the files are an init segment and media segments
};

// Whether `name` is an http:// or https:// address (any case).
bool IsAddress(const std::string& name);
// `name` with the user name and password of an address replaced by "***".
std::string MaskCredentials(const std::string& name);

int RunInfo(const Options& options);
int RunSamples(const Options& options);
int RunChapters(const Options& options);
int RunSeek(const Options& options);
// The --mode word of a seek mode ("before", "after", "nearest", "exact"), and back; false for any
// other word.
const char* SeekModeName(uint32_t mode);
bool SeekModeCode(const std::string& name, uint32_t* mode);
int RunExtract(const Options& options);

// info, samples and extract of an init segment and its media segments (--segments): the files
// of `files`, in that order, pushed through the stream interface.
int RunSegments(const Options& options, const std::vector<std::string>& files);

// The "codec" object of info's JSON for a track's codec facts (`status`: the library's answer).
void WriteCodecJson(JsonWriter& j, Mp4Status status, const Mp4CodecInfo& c);
// The coding the codec facts name, with the profile, level and tier they state; empty when they
// name none.
std::string CodingText(const Mp4CodecInfo& c);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_COMMANDS_H
