// nqmp4: inspect MP4/MOV/M4A/3GP files with nqmp4core and extract their tracks.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "boxes.h"
#include "commands.h"
#include "decrypt.h"
#include "api/nqmp4core.h"
#include "options.h"

namespace {

using nqmp4tool::Options;

// Printed with fputs, so a percent sign in it needs no doubling.
const char kToolHelp[] =
    "usage: nqmp4 [--json] COMMAND [options] FILE|URL...\n"
    "\n"
    "Inspect ISO base media files (MP4, MOV, M4A, 3GP) with nqmp4core.\n"
    "\n"
    "commands:\n"
    "  info       brands, times, duration, bit rate, tags, chapters, one block per track\n"
    "  samples    one row per sample of a track (--track ID [--from N] [--count N])\n"
    "  chapters   the chapters (a chapter list or a chapter track): index, start, end, title\n"
    "  boxes      the box tree: offsets, sizes and the fields that matter (--full: every entry)\n"
    "  seek       the sample a seek by presentation time reaches (--track ID --time SECONDS\n"
    "             [--mode before|after|nearest|exact])\n"
    "  extract    a track as an elementary stream (--track ID -o OUT)\n"
    "\n"
    "options for every command:\n"
    "  --json     print one JSON document on stdout (fields: tools/README.md)\n"
    "  --strict   open strictly: no movie fragments, no tolerance of damage, unsigned\n"
    "             version-0 composition offsets, no track without samples (the default opens\n"
    "             the way a player does)\n"
    "  -h, --help this text, or a command's own with 'nqmp4 COMMAND --help'\n"
    "  --version  the tool's version\n"
    "  --track    ID, or video, audio or text for the first track of that type (--track=ID too)\n"
    "\n"
    "Several files may be given: each gets its own block (or JSON document, one per line).\n"
    "  --segments info, samples and extract of INIT SEG...: an init segment and its media segments\n"
    "             (DASH, HLS fMP4, CMAF) read in that order through the stream interface\n"
    "\n"
    "exit status: 0 success, 1 a file could not be read (or the output written), 2 usage\n"
    "errors name the file in plain words; with --json they are {\"error\": {\"status\": N, ...}} on stdout\n";

// The command texts also follow the message of a usage error on stderr. Each must end in a
// newline, because another line is printed straight after it.
const char kInfoHelp[] =
    "usage: nqmp4 info [--json] FILE|URL...\n"
    "       nqmp4 info [--json] --segments INIT SEG...\n"
    "\n"
    "Brands, creation and modification time (ISO 8601, UTC), duration, overall bit rate (a local\n"
    "file's), the tags (a cover as its image type and size) and the chapters with start and end;\n"
    "then file facts (Nero brand, initial object descriptor size, video and audio track) and one\n"
    "block per track: identifier, media type, sample entry type, time scale, duration, sample\n"
    "count, random access points, total size and mean bit rate, track size, audio rate, channels\n"
    "and sample size (the decoder configuration's; the sample entry's too where it differs), the\n"
    "RFC 6381 codecs string, the coding's profile, level and tier (H.264, HEVC, AV1, VP8, VP9, AAC),\n"
    "the ES descriptor and the configuration with their sizes, the edit list and the presentation\n"
    "duration in seconds (as ffprobe gives it). Each fact is given once; a duration of all ones\n"
    "is unknown. Tracks that have no samples are listed as such.\n"
    "A protected track shows its scheme, default KID, IV size, pattern and constant IV; the file\n"
    "its \"pssh\" boxes with the DRM system named where known.\n"
    "With --segments INIT SEG... (local files, read in that order through the stream interface): the\n"
    "number of media segments and per track of the last init segment its identifier, media type,\n"
    "time scale, samples and their size, and the codec facts.\n";

const char kSamplesHelp[] =
    "usage: nqmp4 samples [--json] FILE|URL --track ID [--from N] [--count N]\n"
    "       nqmp4 samples [--json] --segments INIT SEG... --track ID [--from N] [--count N]\n"
    "\n"
    "One row per sample in decoding order: index, decoding time and composition time (in the\n"
    "track's time scale, no edit list applied), presentation time (pts: after the edit list,\n"
    "may be negative), the decoding and presentation times and the duration in seconds\n"
    "(dts_time, pts_time, duration_time), size, file position, sync flag (K: random access\n"
    "point) and discard flag (D: decode it, do not present it: outside the edit list).\n"
    "--from skips to sample N (from 0); --count limits the rows.\n"
    "With --json a protected track's rows also give encrypted, kid, iv and subsamples.\n"
    "With --segments INIT SEG... (local files, read in that order through the stream interface) the\n"
    "rows have no file position: the column 'segment' gives the media segment (from 0) instead.\n";

const char kChaptersHelp[] =
    "usage: nqmp4 chapters [--json] FILE|URL\n"
    "\n"
    "The chapters: those of the chapter list (\"chpl\") when there is one, else those of a QuickTime\n"
    "chapter track. Index, start and end (h:mm:ss.mmm) and title.\n";

const char kBoxesHelp[] =
    "usage: nqmp4 boxes [--json] [--full] FILE\n"
    "\n"
    "The box tree of a local file as it is stored: type, offset, size and the fields that matter\n"
    "(versions, counts, handler, sample entry types, time scales, durations). Sample tables show\n"
    "their entry count and first entries; --full shows every entry. Works on files the library\n"
    "cannot open, and says where the tree breaks.\n";

// The default mode named here is not set in main: o.seek_mode is touched only when --mode is
// given, so the default is the initial value in Options.
const char kSeekHelp[] =
    "usage: nqmp4 seek [--json] FILE|URL --track ID --time SECONDS [--mode MODE]\n"
    "\n"
    "Seeks the track to a sample chosen by presentation time (after the edit list, as the pts of\n"
    "'nqmp4 samples') and prints that sample: number, presentation, composition and decoding time,\n"
    "size and position. MODE:\n"
    "  before     the random access point presented at or before SECONDS (else the first)\n"
    "  after      the first random access point presented at or after SECONDS (else the last)\n"
    "  nearest    whichever of the two is nearer, the earlier on a tie (the default)\n"
    "  exact      the sample presented at SECONDS, random access point or not\n"
    "A track without random access points answers every mode as exact.\n";

// Of the limits on --segments in the last lines, main enforces those it can tell from the command
// line: the output's ending and the use of --key. Whether a track is protected shows only once the
// segments are read.
const char kExtractHelp[] =
    "usage: nqmp4 extract [--json] [--no-progress] [--key KID:KEY]... FILE|URL --track ID -o OUT\n"
    "       nqmp4 extract [--json] --segments INIT SEG... --track ID -o OUT\n"
    "\n"
    "Writes the track's samples as a stream that players read on its own (the JSON\n"
    "result's \"format\" in brackets):\n"
    "  H.264            Annex B: parameter sets first, every NAL unit behind a start code [h264-annexb]\n"
    "  HEVC             Annex B from the hvcC parameter sets [hevc-annexb]\n"
    "  AV1              IVF, temporal delimiters put back [av1-ivf]\n"
    "  VP8, VP9         IVF [vp8-ivf, vp9-ivf]\n"
    "  FLAC             a native FLAC stream [flac]\n"
    "  Opus             Ogg Opus [ogg-opus]\n"
    "  AMR, AMR-WB      the .amr storage format [amr, amr-wb]\n"
    "  AAC              ADTS [adts]\n"
    "  text (tx3g, wvtt, QuickTime text, sbtt, stxt) with OUT ending in .srt or .vtt:\n"
    "                   SRT as ffmpeg writes it [srt] or WebVTT, cue ids and settings kept [webvtt]\n"
    "  AC-3, E-AC-3, MP3 and anything else (stpp: the TTML documents one after another):\n"
    "                   the samples one after another [raw]\n"
    "OUT '-' writes to stdout (the --json summary then goes to stderr).\n"
    "A track under Common Encryption (\"cenc\", \"cbcs\", \"cens\", \"cbc1\") is decrypted with\n"
    "  --key KID:KEY  the AES-128 key (32 hex digits) for a KID (32 hex digits, dashes allowed);\n"
    "                 repeat it for more KIDs\n"
    "  --key KEY      the key for every KID not given its own\n"
    "and written in the clear as above; without a key for each of its encrypted samples the\n"
    "extract fails and writes nothing.\n"
    "A progress bar is drawn on stderr when it is a terminal.\n"
    "With --segments INIT SEG... (local files, read in that order through the stream interface) the\n"
    "same stream is written; not for SRT or WebVTT output or a protected track.\n";

// Doubles as the list of known commands: main refuses a command word for which this returns null.
// A new command therefore needs a branch here before it can be reached at all.
const char* CommandHelp(const std::string& command) {
  if (command == "info") return kInfoHelp;
  if (command == "samples") return kSamplesHelp;
  if (command == "chapters") return kChaptersHelp;
  if (command == "seek") return kSeekHelp;
  if (command == "extract") return kExtractHelp;
  if (command == "boxes") return kBoxesHelp;
  return nullptr;
}

// `fmt` must hold exactly one %s, which takes `arg`; a fixed message is passed as the argument of
// a bare "%s". `command` is what has been parsed so far, so an error ahead of the command word
// shows the general usage line instead of a command's help.
int Usage(const std::string& command, const char* fmt, const char* arg) {
  std::fprintf(stderr, "nqmp4: ");
  std::fprintf(stderr, fmt, arg);
  // CommandHelp cannot return null here, since main passes either an empty command or one it has
  // already looked up.
  std::fprintf(stderr, "\n%s",
               command.empty() ? "usage: nqmp4 [--json] COMMAND [options] FILE|URL...\n" : CommandHelp(command));
  std::fprintf(stderr, "try 'nqmp4 --help'\n");
  return nqmp4tool::kExitUsage;
}

bool ParseU64(const char* text, uint64_t* out) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest 64-bit
  // value. Asking for a digit first rules that out, and the null test covers an option at the end
  // of the line with no value.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtoull leaves errno alone on success, so an old error would otherwise look like an overflow.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // errno catches a number too large for the type, and the end test catches trailing text as in
  // "12x".
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseU32(const char* text, uint32_t* out) {
  uint64_t v;
  // `v` is looked at only after ParseU64 has set it. 4294967296 is the first value refused.
  if (!ParseU64(text, &v) || v > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseSeconds(const char* text, double* out) {
  // An empty text must be caught here: strtod would convert nothing, leave `end` on the terminator
  // and pass as 0.
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // strtod also accepts "inf" and "nan", which the finite test turns away. "1.5" passes, while
  // "1.5s" fails on the rest of the text and "-1" on the sign.
  if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

// Works in stages: split the --name=value forms, collect everything into Options, check the
// combination, then run the command on each file. Usage errors return before any file is opened.
int main(int argc, char** argv) {
  Options o;
  bool help = false;
  bool have_output = false;
  std::vector<std::string> files;
  // --name=value is --name value for the options that take a value.
  std::vector<std::string> args;
  // After this pass a value always stands in its own element, so the option loop knows only one
  // form. The split is at the first '=': "--output=a=b.aac" gives "--output" and "a=b.aac".
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    // Only these names are split. A file called "a=b.mp4" stays whole, and "--json=1" reaches the
    // option loop as it is and is refused as unknown.
    if (eq != std::string::npos &&
        (name == "--track" || name == "--from" || name == "--count" || name == "--time" || name == "--output" ||
         name == "--mode" || name == "--key")) {
      args.push_back(name);
      args.push_back(a.substr(eq + 1));
    } else {
      args.push_back(a);
    }
  }
  const int count = static_cast<int>(args.size());
  for (int i = 0; i < count; ++i) {
    const std::string a = args[i];
    // Null when nothing follows. The pointer stays good because `args` no longer changes. A branch
    // that uses the value must step `i` once more, or the value would be read again as a command
    // or file.
    const char* value = i + 1 < count ? args[i + 1].c_str() : nullptr;
    if (a == "--json") {
      o.json = true;
    } else if (a == "-h" || a == "--help") {
      // Only noted here, so that a command word further on still decides which help is shown:
      // "--help seek" and "seek --help" print the same text.
      help = true;
    } else if (a == "--version") {
      // Answers at once, so a command or file is not needed and later arguments are not looked at.
      std::printf("nqmp4 %s\n", nqmp4tool::kToolVersion);
      return nqmp4tool::kExitOk;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--no-progress") {
      o.progress = false;
    } else if (a == "--segments") {
      o.segments = true;
    } else if (a == "--full") {
      o.full = true;
    } else if (a == "--track" || a == "-t") {
      // The type words are tried before the number, and the null test comes first because `value`
      // may be missing. ParseU32 handles null itself, so a missing value ends in the same message
      // with empty quotes.
      if (value != nullptr && nqmp4tool::TrackTypeCode(value) != 0) {
        o.track_type = value;
      } else if (!ParseU32(value, &o.track)) {
        return Usage(o.command, "--track needs a track ID or video, audio or text, not '%s'", value ? value : "");
      }
      o.have_track = true;
      ++i;
    } else if (a == "--from") {
      if (!ParseU32(value, &o.from))
        return Usage(o.command, "--from needs a sample number, not '%s'", value ? value : "");
      ++i;
    } else if (a == "--count") {
      // Parsed as 64 bits, so unlike --from the count may go beyond 4294967295.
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
    } else if (a == "--mode") {
      if (value == nullptr || !nqmp4tool::SeekModeCode(value, &o.seek_mode)) {
        return Usage(o.command, "--mode needs before, after, nearest or exact, not '%s'", value ? value : "");
      }
      o.have_mode = true;
      ++i;
    } else if (a == "--key") {
      if (value == nullptr) return Usage(o.command, "%s", "--key needs KID:KEY or KEY (32 hex digits each)");
      // A throwaway ring tests the form of the key now, before any file is opened; only the text
      // is kept in the options. The ring is new for each --key, so this checks one text by itself
      // and does not compare it with the others.
      nqmp4tool::KeyRing check;
      std::string why;
      if (!check.Add(value, &why)) return Usage(o.command, "--key: %s", why.c_str());
      o.keys.push_back(value);
      ++i;
    } else if (a == "-o" || a == "--output") {
      // The value is taken whatever it starts with, which is how "-o -" reaches the output name
      // without being read as an option.
      if (value == nullptr || *value == '\0') return Usage(o.command, "%s needs a file name", a.c_str());
      o.output = value;
      have_output = true;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not treated as an option; it falls through to the command or file branches.
      return Usage(o.command, "unknown option '%s'", a.c_str());
    } else if (o.command.empty()) {
      // The first bare word is the command and the later ones are files. Checking it right here
      // keeps o.command either empty or known, which Usage and the help output depend on.
      if (CommandHelp(a) == nullptr) return Usage("", "unknown command '%s'", a.c_str());
      o.command = a;
    } else {
      files.push_back(a);
    }
  }
  // With --segments this is the first file of the list; the loop at the end replaces it for each
  // file in turn.
  if (!files.empty()) o.file = files.front();
  // Comes before the checks for required options, so "nqmp4 seek --help" works without a track,
  // time or file.
  if (help) {
    std::fputs(o.command.empty() ? kToolHelp : CommandHelp(o.command), stdout);
    return nqmp4tool::kExitOk;
  }
  if (o.command.empty()) return Usage("", "%s", "no command given");
  if (files.empty()) return Usage(o.command, "%s", "no file given");
  // These checks wait until all arguments are read because options may stand before the command,
  // as in "--track 1 samples a.mp4". An option that does not belong to the command is refused, not
  // ignored.
  const bool needs_track = o.command == "samples" || o.command == "seek" || o.command == "extract";
  if (needs_track && !o.have_track) return Usage(o.command, "%s", "--track ID is required");
  if (!needs_track && o.have_track) return Usage(o.command, "%s", "--track does not apply here");
  if (o.command == "seek" && !o.have_time) return Usage(o.command, "%s", "--time SECONDS is required");
  if (o.command != "seek" && o.have_time) return Usage(o.command, "%s", "--time applies to seek only");
  if (o.command != "seek" && o.have_mode) return Usage(o.command, "%s", "--mode applies to seek only");
  if (o.command == "extract" && !have_output) return Usage(o.command, "%s", "-o OUT is required");
  if (o.command != "extract" && have_output) return Usage(o.command, "%s", "-o applies to extract only");
  // --from has no flag of its own, so a value of 0 counts as not given.
  if (o.command != "samples" && (o.have_count || o.from != 0)) {
    return Usage(o.command, "%s", "--from and --count apply to samples only");
  }
  if (o.command != "boxes" && o.full) return Usage(o.command, "%s", "--full applies to boxes only");
  if (o.command != "extract" && !o.keys.empty()) return Usage(o.command, "%s", "--key applies to extract only");
  // Exits with 1, not 2: the command line is well formed, but this build cannot carry it out.
  if (!o.keys.empty() && !nqmp4tool::DecryptionAvailable()) {
    std::fprintf(stderr, "nqmp4: --key cannot be used: nqmp4 was built without OpenSSL\n");
    return nqmp4tool::kExitFailure;
  }
  // The files of a segment run belong together, so they go to a single call and not through the
  // loop below. Returning here also keeps them clear of the one-file limit on extract and of the
  // HTTP setup, which local files do not need.
  if (o.segments) {
    if (o.command != "info" && o.command != "samples" && o.command != "extract") {
      return Usage(o.command, "%s", "--segments applies to info, samples and extract only");
    }
    if (!o.keys.empty()) return Usage(o.command, "%s", "--key does not apply with --segments");
    // The length test keeps the pointer from starting before the text. Only the last four
    // characters count, in either case: "a.SRT" is refused and "a.srt.txt" is not.
    const size_t n = o.output.size();
    if (n >= 4 && (strcasecmp(o.output.c_str() + n - 4, ".srt") == 0 || strcasecmp(o.output.c_str() + n - 4, ".vtt") == 0)) {
      return Usage(o.command, "%s", "SRT and WebVTT output is not available with --segments");
    }
    for (const std::string& file : files) {
      if (nqmp4tool::IsAddress(file)) return Usage(o.command, "%s", "--segments reads local files only");
    }
    return nqmp4tool::RunSegments(o, files);
  }
  // There is one output name, so a second file would have nowhere of its own to go.
  if (o.command == "extract" && files.size() > 1) return Usage(o.command, "%s", "extract takes one file");
  // The library reads no environment: the tool hands the CA file on.
  const char* ca_file = std::getenv("NQMP4_CA_FILE");
  // An empty variable counts as unset and leaves the library's options untouched.
  if (ca_file != nullptr && ca_file[0] != '\0') {
    Mp4HttpOptions http{};
    http.size = sizeof http;
    // The current options are read first, so that setting them back changes only the CA file. If
    // they cannot be read, the run goes on without the change.
    if (nqmp4_get_http_options(&http) == MP4_OK) {
      http.ca_file = ca_file;
      (void)nqmp4_set_http_options(&http);
    }
  }
  int result = nqmp4tool::kExitOk;
  for (const std::string& file : files) {
    // A fresh copy for each file, so nothing a command does to its options reaches the next one.
    // The file is opened by its full address in `file`, while messages print `name`, which has the
    // credentials masked.
    Options each = o;
    each.file = file;
    each.name = nqmp4tool::MaskCredentials(file);
    const int rc = nqmp4tool::RunCommand(each);
    // One file's failure does not stop the rest, and the highest code wins: results of 0, 1 and 0
    // exit with 1.
    if (rc > result) result = rc;
    // Into a pipe stdout is buffered while stderr is not; flushing after each file keeps its
    // output ahead of the next file's error messages.
    std::fflush(stdout);
  }
  return result;
}
