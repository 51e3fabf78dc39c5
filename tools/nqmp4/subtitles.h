// Timed text written out as subtitle files: SRT as ffmpeg writes it (-f srt) and WebVTT. No
// function here calls the library; the cues come in as plain records.
#ifndef NQMP4_TOOL_SUBTITLES_H
#define NQMP4_TOOL_SUBTITLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace nqmp4tool {

struct TextCue {
  int64_t start = 0, end = 0;  // presentation times, track time scale
  std::string id, settings, text;
  bool plain = false;  // text that is not WebVTT cue text ("tx3g"): & < > escaped in WebVTT
};

// `units` of a time scale in milliseconds, rounded to the nearest (halves away from zero), as
// ffmpeg rescales times to the millisecond base of its subtitle muxers. 0 for time scale 0.
int64_t ToMilliseconds(int64_t units, uint32_t timescale);

// "HH:MM:SS,mmm" (SRT) or "HH:MM:SS.mmm" (WebVTT); negative times are written as 0, hours grow
// past two digits when needed.
std::string CueTimestamp(int64_t milliseconds, char separator);

// The cues as SRT: numbered from 1; the start and the duration each rounded to milliseconds (so
// the end is start + duration, as ffmpeg computes it); line breaks inside a cue as CR LF; a blank
// line after each cue. Cues with no text are left out.
std::string FormatSrt(const std::vector<TextCue>& cues, uint32_t timescale);

// The cues as a WebVTT file: the "WEBVTT" line, then per cue its id (when it has one), the timing
// line with its settings, the payload and a blank line. A cue that goes on unchanged in the next
// sample (same id, settings and payload, starting where it ended: a cue the writer split at the
// start or end of another) is written once, over both spans. Times as HH:MM:SS.mmm.
std::string FormatWebVtt(const std::vector<TextCue>& cues, uint32_t timescale);

}  // namespace nqmp4tool

#endif  // NQMP4_TOOL_SUBTITLES_H
