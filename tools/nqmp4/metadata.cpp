#include "metadata.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "boxes.h"
#include "errors.h"
#include "options.h"
#include "track_reader.h"

namespace nqmp4tool {

namespace {

// Counts characters without the terminator: the buffer in Chapters is one byte larger and zeroed,
// so a title that fills the whole capacity still ends in a zero.
constexpr uint32_t kTitleCapacity = 1023;
// A chapter track of more samples than this is cut off rather than listed for hours.
constexpr uint32_t kMaxChapters = 100000;

// Turns a count of 100 ns units into h:mm:ss.mmm. 36612345000 units (3661.2345 s) round to 3661235
// ms and give "1:01:01.235". The hours are not wrapped into days.
std::string Clock(uint64_t hundred_ns) {
  // Rounding comes before the split so that a carry reaches the larger fields: 59.9995 s becomes
  // 60000 ms and prints as 0:01:00.000, not with 60 in the seconds.
  const uint64_t ms = (hundred_ns + 5000) / 10000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// Both times are in 100 ns units, the unit Clock takes and the reason for the division by 1e7 in
// RunChapters.
struct Chapter {
  uint64_t start = 0, end = 0;
  std::string title;
};

// Appends to `out` and stops at the first chapter that fails, leaving those before it in place, so
// callers can show a partial list along with the status. Stopping at kMaxChapters still returns
// MP4_OK.
Mp4Status Chapters(Mp4CoreFile* file, std::vector<Chapter>* out) {
  uint32_t n = nqmp4corefile_get_chapter_count(file);
  if (n > kMaxChapters) n = kMaxChapters;
  for (uint32_t i = 0; i < n; ++i) {
    Chapter c;
    char title[kTitleCapacity + 1] = {};
    const Mp4Status status = nqmp4corefile_get_chapter(file, i, &c.start, &c.end, title, kTitleCapacity);
    if (status != MP4_OK) return status;
    c.title = title;
    out->push_back(c);
  }
  return MP4_OK;
}

// `number` is set only for an 8-byte integer tag; an integer of another size keeps 0 here and is
// described by its size, like binary data.
struct Tag {
  std::string key;
  uint32_t type = 0;
  std::string text;  // text and integers; other types: a description
  int64_t number = 0;
  uint32_t size = 0;
};

const char* MimeType(uint32_t type) {
  return type == MP4_TAG_JPEG ? "image/jpeg" : type == MP4_TAG_PNG ? "image/png" : "application/octet-stream";
}

// Unlike Chapters, this skips an entry that cannot be read and goes on, so the result may be
// shorter than the library's count.
std::vector<Tag> Tags(Mp4CoreFile* file) {
  std::vector<Tag> tags;
  const uint32_t n = nqmp4corefile_get_tag_count(file);
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Tag t{};
    if (nqmp4corefile_get_tag(file, i, &t) != MP4_OK) continue;
    Tag tag;
    tag.key = t.key;
    tag.type = t.type;
    tag.size = t.size;
    if (t.type == MP4_TAG_TEXT) {
      // The length is passed because the value is taken by its size, not up to a terminating zero.
      tag.text.assign(reinterpret_cast<const char*>(t.data), t.size);
    } else if (t.type == MP4_TAG_INTEGER && t.size == 8) {
      // Copied bytewise, as a byte pointer promises no alignment for an int64_t; the bytes are
      // taken in the machine's own order.
      std::memcpy(&tag.number, t.data, sizeof tag.number);
      tag.text = std::to_string(tag.number);
    } else {
      tag.text = std::string(MimeType(t.type)) + ", " + std::to_string(t.size) + " bytes";
    }
    tags.push_back(tag);
  }
  return tags;
}

const char* TagTypeName(uint32_t type) {
  switch (type) {
    case MP4_TAG_TEXT: return "text";
    case MP4_TAG_INTEGER: return "integer";
    case MP4_TAG_JPEG: return "jpeg";
    case MP4_TAG_PNG: return "png";
    default: return "binary";
  }
}

// The movie's facts: the library's (brands, times, duration) for every source, and for a local
// file the tool's own reading of its boxes (the file's size for the bit rate, and what the movie
// header itself says of the length).
struct Movie {
  bool have_info = false;
  Mp4MovieInfo info{};
  bool local = false;
  MovieFacts boxes;
  bool have_brands = false;
  std::string major_brand;
  uint32_t minor_version = 0;
  std::vector<std::string> compatible_brands;
};

Movie ReadMovie(const Options& o, Mp4CoreFile* file) {
  Movie m;
  m.info.size = sizeof m.info;
  m.have_info = nqmp4corefile_get_movie_info(file, &m.info) == MP4_OK;
  m.local = ReadMovieFacts(o.file, &m.boxes);
  if (m.have_info && m.info.major_brand[0] != '\0') {
    m.have_brands = true;
    m.major_brand = TypeText(reinterpret_cast<const uint8_t*>(m.info.major_brand));
    m.minor_version = m.info.minor_version;
    const uint32_t n = m.info.brand_count < 16 ? m.info.brand_count : 16;
    for (uint32_t i = 0; i < n; ++i)
      m.compatible_brands.push_back(TypeText(reinterpret_cast<const uint8_t*>(m.info.brands[i])));
    // The library keeps the first 16 compatible brands; the file's own list when it has more.
    if (m.local && m.boxes.have_brands && m.boxes.compatible_brands.size() > n) {
      m.compatible_brands = m.boxes.compatible_brands;
    }
  }
  return m;
}

// Whether the movie header's times are known: the library's movie has a time scale.
bool HaveHeader(const Movie& m) { return m.have_info && m.info.timescale != 0; }

// What is known of the movie's length.
enum class MovieLength { kSeconds, kNoHeader, kUnknown, kNotGiven };

MovieLength Duration(const Movie& m, bool fragmented, double* seconds) {
  if (!HaveHeader(m)) return MovieLength::kNoHeader;
  // A local file's movie header that says "unknown", or 0 in a file of movie fragments, is said as
  // such; elsewhere the library's length stands (which then counts from the tracks).
  if (m.local && m.boxes.have_header && m.boxes.duration_unknown) return MovieLength::kUnknown;
  if (m.local && m.boxes.have_header && m.boxes.duration == 0 && fragmented) return MovieLength::kNotGiven;
  *seconds = static_cast<double>(m.info.duration) / m.info.timescale;
  return MovieLength::kSeconds;
}

// The overall bit rate needs the file's size: local files only.
bool OverallBitRate(const Movie& m, double seconds, double* bits_per_second) {
  if (!m.local || seconds <= 0) return false;
  *bits_per_second = m.boxes.file_size * 8.0 / seconds;
  return true;
}

// Where the chapters come from: nqmp4corefile_get_chapter counts those of the chapter list when
// it holds any, else those of the chapter track.
const char* ChapterSource(Mp4CoreFile* file, size_t listed) {
  if (listed == 0) return nullptr;
  uint64_t time = 0;
  return nqmp4corefile_get_chapter_by_index(file, 0, &time, nullptr, 0) == MP4_OK ? "chpl" : "track";
}

}  // namespace

void PrintMovieFacts(const Options& o, Mp4CoreFile* file, bool fragmented) {
  const Movie m = ReadMovie(o, file);
  if (m.have_brands) {
    std::string compatible;
    for (const std::string& b : m.compatible_brands) compatible += (compatible.empty() ? "" : ", ") + b;
    std::printf("  brands:            %s (minor version %u), compatible: %s\n", m.major_brand.c_str(),
                m.minor_version, compatible.empty() ? "none" : compatible.c_str());
  }
  double seconds = 0;
  if (HaveHeader(m)) {
    // Writers that set no time leave 0, the epoch itself.
    std::printf("  created:           %s\n",
                m.info.creation_time ? Iso8601From1904(m.info.creation_time).c_str() : "not set");
    std::printf("  modified:          %s\n",
                m.info.modification_time ? Iso8601From1904(m.info.modification_time).c_str() : "not set");
  }
  const MovieLength length = Duration(m, fragmented, &seconds);
  double rate = 0;
  if (length == MovieLength::kSeconds) {
    std::printf("  duration:          %.3f s (%s)\n", seconds, Clock(static_cast<uint64_t>(std::llround(seconds * 1e7))).c_str());
    if (OverallBitRate(m, seconds, &rate)) std::printf("  bit rate:          %.1f kbit/s\n", rate / 1000);
  } else if (length == MovieLength::kUnknown) {
    std::printf("  duration:          unknown (all ones in the movie header)\n");
  } else if (length == MovieLength::kNotGiven) {
    std::printf("  duration:          not in the movie header (0: the movie fragments hold the media)\n");
  }
  const std::vector<Tag> tags = Tags(file);
  if (!tags.empty()) {
    std::printf("  tags:\n");
    for (const Tag& t : tags) std::printf("    %-18s %s\n", (t.key + ":").c_str(), t.text.c_str());
  }
  std::vector<Chapter> chapters;
  const Mp4Status status = Chapters(file, &chapters);
  const char* source = ChapterSource(file, chapters.size());
  if (chapters.empty()) {
    std::printf("  chapters:          none\n");
  } else {
    std::printf("  chapters:          %zu, from the %s\n", chapters.size(),
                std::string(source) == "chpl" ? "chapter list (\"chpl\")" : "chapter track");
    for (size_t i = 0; i < chapters.size(); ++i)
      std::printf("    %3zu  %s - %s  %s\n", i, Clock(chapters[i].start).c_str(), Clock(chapters[i].end).c_str(),
                  chapters[i].title.c_str());
  }
  if (status != MP4_OK) std::printf("  chapters cut short: %s\n", nqmp4_status_string(status));
}

void WriteMovieFactsJson(JsonWriter& j, const Options& o, Mp4CoreFile* file, bool fragmented) {
  const Movie m = ReadMovie(o, file);
  j.Key("brands");
  if (m.have_brands) {
    j.BeginObject().Field("major", m.major_brand).Field("minor_version", m.minor_version);
    j.Key("compatible").BeginArray();
    for (const std::string& b : m.compatible_brands) j.String(b);
    j.EndArray().EndObject();
  } else {
    j.Null();
  }
  // null when unknown or not set (0, the epoch itself).
  for (const auto& [key, value] : {std::make_pair("creation_time", m.info.creation_time),
                                   std::make_pair("modification_time", m.info.modification_time)}) {
    j.Key(key);
    if (HaveHeader(m) && value != 0) {
      j.String(Iso8601From1904(value));
    } else {
      j.Null();
    }
  }
  double seconds = 0;
  j.Key("duration_seconds");
  if (Duration(m, fragmented, &seconds) == MovieLength::kSeconds) {
    j.Double(seconds);
    j.Field("duration_time", Clock(static_cast<uint64_t>(std::llround(seconds * 1e7))));
    j.Key("bit_rate");
    double rate = 0;
    if (OverallBitRate(m, seconds, &rate)) {
      j.Uint(static_cast<uint64_t>(std::llround(rate)));
    } else {
      j.Null();
    }
  } else {
    j.Null().Key("duration_time").Null().Key("bit_rate").Null();
  }
  j.Key("tags").BeginArray();
  for (const Tag& t : Tags(file)) {
    j.BeginObject().Field("key", t.key).Field("type", std::string(TagTypeName(t.type)));
    if (t.type == MP4_TAG_TEXT) {
      j.Field("value", t.text);
    } else if (t.type == MP4_TAG_INTEGER && t.size == 8) {
      j.Field("value", t.number);
    } else {
      j.Field("mime_type", std::string(MimeType(t.type))).Field("size", t.size);
    }
    j.EndObject();
  }
  j.EndArray();
  std::vector<Chapter> chapters;
  (void)Chapters(file, &chapters);
  j.Key("chapter_list").BeginArray();
  for (size_t i = 0; i < chapters.size(); ++i) {
    const Chapter& c = chapters[i];
    j.BeginObject().Field("index", static_cast<uint64_t>(i)).Field("start", c.start).Field("end", c.end);
    j.Field("start_time", Clock(c.start)).Field("end_time", Clock(c.end)).Field("title", c.title).EndObject();
  }
  j.EndArray();
  // The number of chapter_list's entries, of either kind, and which kind they are.
  j.Field("chapters", static_cast<uint64_t>(chapters.size()));
  const char* source = ChapterSource(file, chapters.size());
  j.Key("chapter_source");
  if (source != nullptr) {
    j.String(source);
  } else {
    j.Null();
  }
}

// Prints whatever chapters were read, then returns kExitFailure if the list broke off, so a script
// can tell a partial list from a whole one.
int RunChapters(const Options& o) {
  FileHandle file;
  Mp4CoreFile* raw = nullptr;
  const Mp4Status open_status = OpenAsTheTool(o, &raw);
  if (open_status != MP4_OK) return ReportFileError(o, open_status);
  // From here the handle closes the file on every return path.
  file.reset(raw);
  std::vector<Chapter> chapters;
  const Mp4Status status = Chapters(file.get(), &chapters);
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Field("file", o.name).Key("chapters").BeginArray();
    for (size_t i = 0; i < chapters.size(); ++i) {
      const Chapter& c = chapters[i];
      j.BeginObject().Field("index", static_cast<uint64_t>(i)).Field("start", c.start).Field("end", c.end);
      // Seconds as a fraction: 15000000 units become 1.5.
      j.Field("start_seconds", c.start / 1e7).Field("end_seconds", c.end / 1e7);
      j.Field("start_time", Clock(c.start)).Field("end_time", Clock(c.end)).Field("title", c.title).EndObject();
    }
    j.EndArray().Field("count", static_cast<uint64_t>(chapters.size()));
    // Present only on failure; `count` then covers just the chapters listed.
    if (status != MP4_OK) j.Field("error", std::string(nqmp4_status_string(status)));
    j.EndObject();
    std::printf("%s\n", j.Text().c_str());
  } else {
    for (size_t i = 0; i < chapters.size(); ++i)
      std::printf("%3zu  %s - %s  %s\n", i, Clock(chapters[i].start).c_str(), Clock(chapters[i].end).c_str(),
                  chapters[i].title.c_str());
    // An empty list after a failure does not prove that the file has no chapters, so the message
    // needs MP4_OK too.
    if (chapters.empty() && status == MP4_OK) std::printf("no chapters\n");
  }
  if (status != MP4_OK) {
    // With --json the document above says so already.
    if (!o.json) std::fprintf(stderr, "nqmp4: %s: the chapters cannot be read to the end (%s)\n", o.name.c_str(),
                              nqmp4_status_string(status));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace nqmp4tool
