#include "subtitles.h"

#include <cstdio>

namespace nqmp4tool {

int64_t ToMilliseconds(int64_t units, uint32_t timescale) {
  if (timescale == 0) return 0;
  // Whole seconds and the remainder apart, so that large times cannot overflow the product.
  const int64_t ts = timescale;
  const int64_t seconds = units / ts;
  const int64_t rest = units % ts;  // same sign as units
  int64_t ms = (rest * 1000 * 2 + (rest < 0 ? -ts : ts)) / (2 * ts);
  return seconds * 1000 + ms;
}

std::string CueTimestamp(int64_t ms, char separator) {
  if (ms < 0) ms = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60), separator,
                static_cast<long long>(ms % 1000));
  return buf;
}

namespace {

// Line breaks as `newline`, a CR LF or lone CR taken as one break; none at the end.
std::string Lines(std::string text, const char* newline) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += newline;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatSrt(const std::vector<TextCue>& cues, uint32_t timescale) {
  std::string out;
  unsigned number = 0;
  for (const TextCue& c : cues) {
    const std::string text = Lines(c.text, "\r\n");
    if (text.empty()) continue;
    const int64_t start = ToMilliseconds(c.start, timescale);
    const int64_t end = start + ToMilliseconds(c.end - c.start, timescale);
    out += std::to_string(++number) + "\n";
    out += CueTimestamp(start, ',') + " --> " + CueTimestamp(end, ',') + "\n";
    out += text + "\n\n";
  }
  return out;
}

std::string FormatWebVtt(const std::vector<TextCue>& cues, uint32_t timescale) {
  std::vector<TextCue> merged;
  for (const TextCue& c : cues) {
    bool joined = false;
    // The cue may go on from any cue of the sample before, which ended where this one starts.
    for (size_t i = merged.size(); i-- > 0 && merged[i].end >= c.start;) {
      TextCue& m = merged[i];
      if (m.end == c.start && m.id == c.id && m.settings == c.settings && m.text == c.text) {
        m.end = c.end;
        joined = true;
        break;
      }
    }
    if (!joined) merged.push_back(c);
  }
  std::string out = "WEBVTT\n\n";
  for (const TextCue& c : merged) {
    const int64_t start = ToMilliseconds(c.start, timescale);
    const int64_t end = start + ToMilliseconds(c.end - c.start, timescale);
    // An id holds no line break; a payload no blank line (either would end the cue early).
    if (!c.id.empty()) out += Lines(c.id, " ") + "\n";
    out += CueTimestamp(start, '.') + " --> " + CueTimestamp(end, '.');
    if (!c.settings.empty()) out += " " + Lines(c.settings, " ");
    out += "\n";
    std::string text;
    for (char ch : Lines(c.text, "\n")) {
      if (c.plain && ch == '&') {
        text += "&amp;";
      } else if (c.plain && ch == '<') {
        text += "&lt;";
      } else if (c.plain && ch == '>') {
        text += "&gt;";
      } else {
        text += ch;
      }
    }
    for (size_t p; (p = text.find("\n\n")) != std::string::npos;) text.erase(p, 1);
    out += text + "\n\n";
  }
  return out;
}

}  // namespace nqmp4tool
