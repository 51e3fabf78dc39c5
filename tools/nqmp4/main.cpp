// nqmp4: inspect MP4/MOV/M4A/3GP files with nqmp4core and extract their tracks.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

using nqmp4tool::Options;

const char kToolHelp[] =
    "usage: nqmp4 [--json] COMMAND [options] FILE|URL\n"
    "\n"
    "Inspect ISO base media files (MP4, MOV, M4A, 3GP) with nqmp4core.\n"
    "\n"
    "commands:\n"
    "  info       file facts and one block per track\n"
    "  samples    one row per sample of a track (--track ID [--from N] [--count N])\n"
    "  chapters   the chapter list: index, start time, title\n"
    "  seek       the random access point a seek reaches (--track ID --time SECONDS)\n"
    "  extract    a track as an elementary stream (--track ID -o OUT)\n"
    "\n"
    "options for every command:\n"
    "  --json     print one JSON document on stdout (fields: tools/README.md)\n"
    "  --strict   open strictly: no movie fragments, no tolerance of damage, unsigned\n"
    "             version-0 composition offsets, no track without samples (the default opens\n"
    "             the way a player does)\n"
    "  -h, --help this text, or a command's own with 'nqmp4 COMMAND --help'\n"
    "\n"
    "exit status: 0 success, 1 the file could not be read (or the output written), 2 usage\n";

const char kInfoHelp[] =
    "usage: nqmp4 info [--json] FILE|URL\n"
    "\n"
    "File facts (Nero brand, initial object descriptor size, chapter count, video and audio track)\n"
    "and one block per track: identifier, media type, sample entry type, time scale, duration,\n"
    "sample count, random access points, total size and mean bit rate, track size, audio rate,\n"
    "channels and sample size, H.264 profile, level and NAL length size, decoder configuration\n"
    "size. Tracks that have no samples are listed as such.\n";

const char kSamplesHelp[] =
    "usage: nqmp4 samples [--json] FILE|URL --track ID [--from N] [--count N]\n"
    "\n"
    "One row per sample in decoding order: index, decoding time, composition time (both in the\n"
    "track's time scale, no edit list applied), size, file position and sync flag (K: random\n"
    "access point). --from skips to sample N (from 0); --count limits the rows.\n";

const char kChaptersHelp[] =
    "usage: nqmp4 chapters [--json] FILE|URL\n"
    "\n"
    "The chapter list (\"chpl\"): index, start time (h:mm:ss.mmm) and title.\n";

const char kSeekHelp[] =
    "usage: nqmp4 seek [--json] FILE|URL --track ID --time SECONDS\n"
    "\n"
    "Seeks the track to the random access point whose composition time is nearest SECONDS and\n"
    "prints that sample: number, decoding and composition time, size and position.\n";

const char kExtractHelp[] =
    "usage: nqmp4 extract [--json] [--no-progress] FILE|URL --track ID -o OUT\n"
    "\n"
    "Writes the track's samples as an elementary stream: H.264 as Annex B (parameter sets\n"
    "first, every NAL unit behind a start code), AAC as ADTS, anything else as the samples\n"
    "one after another. OUT '-' writes to stdout (the --json summary then goes to stderr).\n"
    "A progress bar is drawn on stderr when it is a terminal.\n";

const char* CommandHelp(const std::string& command) {
  if (command == "info") return kInfoHelp;
  if (command == "samples") return kSamplesHelp;
  if (command == "chapters") return kChaptersHelp;
  if (command == "seek") return kSeekHelp;
  if (command == "extract") return kExtractHelp;
  return nullptr;
}

int Usage(const std::string& command, const char* fmt, const char* arg) {
  std::fprintf(stderr, "nqmp4: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n%s",
               command.empty() ? "usage: nqmp4 [--json] COMMAND [options] FILE|URL\n" : CommandHelp(command));
  std::fprintf(stderr, "try 'nqmp4 --help'\n");
  return nqmp4tool::kExitUsage;
}

bool ParseU64(const char* text, uint64_t* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseU32(const char* text, uint32_t* out) {
  uint64_t v;
  if (!ParseU64(text, &v) || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseSeconds(const char* text, double* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  bool have_output = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--json") {
      o.json = true;
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--no-progress") {
      o.progress = false;
    } else if (a == "--track" || a == "-t") {
      if (!ParseU32(value, &o.track))
        return Usage(o.command, "--track needs a track ID, not '%s'", value ? value : "");
      o.have_track = true;
      ++i;
    } else if (a == "--from") {
      if (!ParseU32(value, &o.from))
        return Usage(o.command, "--from needs a sample number, not '%s'", value ? value : "");
      ++i;
    } else if (a == "--count") {
      if (!ParseU64(value, &o.count))
        return Usage(o.command, "--count needs a number, not '%s'", value ? value : "");
      o.have_count = true;
      ++i;
    } else if (a == "--time") {
      if (!ParseSeconds(value, &o.time)) {
        return Usage(o.command, "--time needs seconds (0 or more), not '%s'", value ? value : "");
      }
      o.have_time = true;
      ++i;
    } else if (a == "-o" || a == "--output") {
      if (value == nullptr || *value == '\0') return Usage(o.command, "%s needs a file name", a.c_str());
      o.output = value;
      have_output = true;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(o.command, "unknown option '%s'", a.c_str());
    } else if (o.command.empty()) {
      if (CommandHelp(a) == nullptr) return Usage("", "unknown command '%s'", a.c_str());
      o.command = a;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return Usage(o.command, "unexpected argument '%s'", a.c_str());
    }
  }
  if (help) {
    std::fputs(o.command.empty() ? kToolHelp : CommandHelp(o.command), stdout);
    return nqmp4tool::kExitOk;
  }
  if (o.command.empty()) return Usage("", "%s", "no command given");
  if (o.file.empty()) return Usage(o.command, "%s", "no file given");
  const bool needs_track = o.command == "samples" || o.command == "seek" || o.command == "extract";
  if (needs_track && !o.have_track) return Usage(o.command, "%s", "--track ID is required");
  if (!needs_track && o.have_track) return Usage(o.command, "%s", "--track does not apply here");
  if (o.command == "seek" && !o.have_time) return Usage(o.command, "%s", "--time SECONDS is required");
  if (o.command != "seek" && o.have_time) return Usage(o.command, "%s", "--time applies to seek only");
  if (o.command == "extract" && !have_output) return Usage(o.command, "%s", "-o OUT is required");
  if (o.command != "extract" && have_output) return Usage(o.command, "%s", "-o applies to extract only");
  if (o.command != "samples" && (o.have_count || o.from != 0)) {
    return Usage(o.command, "%s", "--from and --count apply to samples only");
  }
  if (o.command == "info") return nqmp4tool::RunInfo(o);
  if (o.command == "samples") return nqmp4tool::RunSamples(o);
  if (o.command == "chapters") return nqmp4tool::RunChapters(o);
  if (o.command == "seek") return nqmp4tool::RunSeek(o);
  return nqmp4tool::RunExtract(o);
}
