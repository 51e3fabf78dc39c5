// The tool's movie facts, tags and chapters against ffprobe's view of the same files, the box tree
// on every test file, the plain-language errors and the command-line conventions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/http_test_server.h"
#include "support/media_files.h"
#include "tool_support.h"

namespace {

using nqtest::Json;
using nqtest::RunTool;
using nqtest::ToolResult;
namespace fs = std::filesystem;

// Both paths are computed during static initialisation, before any test or SetUp runs, so
// MediaDirPath must not depend on work done there.
const std::string kData = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
const std::string kShared = nqtest::MediaDirPath(nqtest::MediaDir::kShared);

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. After a
// parse failure the test is marked failed but goes on with whatever the parser left in json, so
// callers that index into it should assert sizes first.
Json ParseOrFail(const std::string& text) {
  Json json;
  std::string error;
  EXPECT_TRUE(Json::Parse(text, &json, &error)) << error << "\n" << text.substr(0, 400);
  return json;
}

// ffprobe's default output for -show_format -show_chapters (as the media script stores it).
struct ProbeView {
  std::map<std::string, std::string> format;  // format fields and TAG:key fields
  // One map per [CHAPTER] section, in file order, with keys such as start_time and TAG:title.
  std::vector<std::map<std::string, std::string>> chapters;
};

// A file that cannot be opened gives an empty view and no error, so callers have to check that
// something was read before they compare against it.
ProbeView ReadProbe(const std::string& path) {
  ProbeView view;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // Closing lines such as [/FORMAT] land here too and replace the section name, so text
      // between sections is ignored.
      section = line;
      // The entry is added at the opening line, which is what makes back() valid for the key lines
      // that follow.
      if (line == "[CHAPTER]") view.chapters.emplace_back();
      continue;
    }
    // Splits at the first '=' only, so a value may itself contain one. Lines without any, such as
    // the continuation of a value that spans lines, are dropped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (section == "[FORMAT]") view.format[line.substr(0, eq)] = line.substr(eq + 1);
    if (section == "[CHAPTER]") view.chapters.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return view;
}

// Turns ffprobe's decimal seconds into whole milliseconds, "1.500000" into 1500. Rounding instead
// of truncating keeps a value that lies just under a millisecond in binary from losing one.
// std::stod throws on text that is not a number.
long long Ms(const std::string& seconds) { return std::llround(std::stod(seconds) * 1000); }

class ToolMetadata : public ::testing::Test {
 protected:
  // Done in SetUp so that the check for the tool comes before every test body of this fixture and
  // none has to repeat it.
  void SetUp() override { NQ_REQUIRE_TOOL(); }
};

TEST_F(ToolMetadata, InfoShowsWhatFfprobeShowsOfATaggedFileWithChapters) {
  const std::string media = kData + "/tags_cover.m4a";
  const ProbeView probe = ReadProbe(media + ".ffprobe");
  // Without this an absent .ffprobe file would show up as an exception from at() further down.
  ASSERT_FALSE(probe.format.empty());
  const ToolResult r = RunTool({"info", "--json", media});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json info = ParseOrFail(r.out);
  EXPECT_EQ(info["brands"]["major"].AsString(), probe.format.at("TAG:major_brand"));
  std::string compatible;
  // ffprobe prints the four-character brands run together, so they are joined without a separator,
  // trailing spaces included: "M4A ", "isom" and "iso2" become "M4A isomiso2".
  for (size_t i = 0; i < info["brands"]["compatible"].size(); ++i) compatible += info["brands"]["compatible"][i].AsString();
  EXPECT_EQ(compatible, probe.format.at("TAG:compatible_brands"));
  EXPECT_EQ(std::to_string(info["brands"]["minor_version"].AsUint()), probe.format.at("TAG:minor_version"));
  // ffprobe: 2024-05-06T07:08:09.000000Z.
  EXPECT_EQ(info["creation_time"].AsString(), probe.format.at("TAG:creation_time").substr(0, 19) + "Z");
  EXPECT_EQ(std::llround(info["duration_seconds"].AsDouble() * 1000), Ms(probe.format.at("duration")));
  EXPECT_EQ(info["duration_time"].AsString(), "0:00:01.500");
  EXPECT_EQ(std::to_string(info["bit_rate"].AsUint()), probe.format.at("bit_rate"));

  std::map<std::string, std::string> tags;
  uint64_t cover_size = 0;
  for (size_t i = 0; i < info["tags"].size(); ++i) {
    const Json& t = info["tags"][i];
    // The cover is described by type and size instead of a text value, so it stays out of the map
    // and is compared with the extracted picture below.
    if (t["key"].AsString() == "cover") {
      EXPECT_EQ(t["mime_type"].AsString(), "image/jpeg");
      cover_size = t["size"].AsUint();
    } else {
      tags[t["key"].AsString()] = t["value"].AsString();
    }
  }
  for (const auto& [key, value] : probe.format) {
    if (key.compare(0, 4, "TAG:") != 0) continue;
    const std::string name = key.substr(4);
    // These four come from the file type and movie header boxes, not from the tag list, and have
    // been compared above.
    if (name == "major_brand" || name == "minor_version" || name == "compatible_brands" || name == "creation_time")
      continue;
    // Looking up a missing name inserts an empty string, so a tag the tool dropped fails the
    // comparison instead of crashing. The loop runs over ffprobe's tags, so an extra tag shown
    // only by the tool goes unnoticed.
    EXPECT_EQ(tags[name], value) << name;
  }
  std::error_code ec;
  // With an error code, file_size returns the largest value instead of throwing, so a missing
  // .cover file fails as a mismatch.
  EXPECT_EQ(cover_size, fs::file_size(media + ".cover", ec));

  const Json& chapters = info["chapter_list"];
  ASSERT_EQ(chapters.size(), probe.chapters.size());
  for (size_t i = 0; i < probe.chapters.size(); ++i) {
    EXPECT_EQ(chapters[i]["title"].AsString(), probe.chapters[i].at("TAG:title"));
    // The tool gives chapter times in units of 100 nanoseconds, so dividing by 1e4 yields
    // milliseconds: 5000000 becomes 500, the same as ffprobe's 0.500000.
    EXPECT_EQ(std::llround(chapters[i]["start"].AsUint() / 1e4), Ms(probe.chapters[i].at("start_time")));
    EXPECT_EQ(std::llround(chapters[i]["end"].AsUint() / 1e4), Ms(probe.chapters[i].at("end_time")));
  }

  const ToolResult text = RunTool({"info", media});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The lines are matched whole, with their column spacing, so a change to the text layout has to
  // be made here as well. The non-ASCII titles must come out as plain UTF-8.
  for (const char* line : {"  brands:            M4A  (minor version 512), compatible: M4A , isom, iso2\n",
                           "  created:           2024-05-06T07:08:09Z\n", "  duration:          1.500 s (0:00:01.500)\n",
                           "    title:             Tëst tïtle ♫\n", "    cover:             image/jpeg, 230 bytes\n",
                           "    track:             3/12\n",
                           "      1  0:00:00.500 - 0:00:01.000  Второй\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
}

TEST_F(ToolMetadata, ChaptersListEitherKindAsFfprobeDoes) {
  // A chapter track only; a chapter list beside a chapter track.
  for (const char* name : {"qt_chapters.mp4", "tags_cover.m4a"}) {
    const std::string media = kData + "/" + name;
    const ProbeView probe = ReadProbe(media + ".ffprobe");
    const ToolResult r = RunTool({"chapters", "--json", media});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = ParseOrFail(r.out);
    ASSERT_EQ(doc["count"].AsUint(), probe.chapters.size()) << name;
    // Two empty lists would agree, so this makes sure the loop below compares something.
    ASSERT_GT(probe.chapters.size(), 0u);
    for (size_t i = 0; i < probe.chapters.size(); ++i) {
      EXPECT_EQ(doc["chapters"][i]["title"].AsString(), probe.chapters[i].at("TAG:title")) << name;
      EXPECT_EQ(std::llround(doc["chapters"][i]["start"].AsUint() / 1e4), Ms(probe.chapters[i].at("start_time")));
      EXPECT_EQ(std::llround(doc["chapters"][i]["end"].AsUint() / 1e4), Ms(probe.chapters[i].at("end_time")));
    }
  }
}

TEST_F(ToolMetadata, InfoCountsTheChaptersItListsOfEitherKind) {
  // qt_chapters.mp4: a chapter track only; tags_cover.m4a: a chapter list beside a chapter track,
  // which nqmp4corefile_get_chapter prefers (both made by scripts/make_metadata_media.sh).
  struct Case {
    const char* file;
    const char* source;
    const char* words;
  } cases[] = {{"qt_chapters.mp4", "track", "from the chapter track"},
               {"tags_cover.m4a", "chpl", "from the chapter list (\"chpl\")"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string media = kData + "/" + c.file;
    const ProbeView probe = ReadProbe(media + ".ffprobe");
    ASSERT_GT(probe.chapters.size(), 0u);
    const ToolResult r = RunTool({"info", "--json", media});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json info = ParseOrFail(r.out);
    EXPECT_EQ(info["chapter_list"].size(), probe.chapters.size());
    EXPECT_EQ(info["chapters"].AsUint(), probe.chapters.size());
    EXPECT_EQ(info["chapter_source"].AsString(), c.source);
    const ToolResult text = RunTool({"info", media});
    const std::string line = "  chapters:          " + std::to_string(probe.chapters.size()) + ", " + c.words + "\n";
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
    // The count is given once, above the list.
    EXPECT_EQ(text.out.find("chapters:"), text.out.rfind("chapters:")) << text.out;
  }
}

// ---- boxes --------------------------------------------------------------------------------------

// Siblings follow one another without gap or overlap from `start`, and the last ends where their
// parent does (bytes too few for a header aside), unless the parent says where its tree breaks.
void CheckSpan(const Json& boxes, uint64_t start, uint64_t end, uint64_t trailing, bool broken,
               const std::string& where, int* checked) {
  // The first box may start later than the parent's header ends, since some containers, such as
  // stsd, have fields of their own before their children. With no boxes at all, the span counts as
  // filled only if the trailing bytes cover it.
  uint64_t at = boxes.size() > 0 ? boxes[0]["offset"].AsUint() : start;
  EXPECT_GE(at, start) << where;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Json& b = boxes[i];
    const std::string here = where + "/" + b["type"].AsString() + "@" + std::to_string(b["offset"].AsUint());
    EXPECT_EQ(b["offset"].AsUint(), at) << here << ": a gap or an overlap before it";
    const uint64_t size = b["size"].AsUint();
    // A size smaller than the header would make the child span end before it begins.
    EXPECT_GE(size, b["header_size"].AsUint()) << here;
    if (b.Has("children")) {
      // Children live between the end of the header and the end of the box: one at offset 100 with
      // size 50 and an 8-byte header has to be filled from 108 to 150. A break is excused only at
      // the level that reports the error; the levels around it are still checked in full.
      CheckSpan(b["children"], b["offset"].AsUint() + b["header_size"].AsUint(), b["offset"].AsUint() + size,
                b["trailing_bytes"].AsUint(), b.Has("error"), here, checked);
    }
    at += size;
    // Counted through the shared pointer at every depth, so the caller can tell that the walk saw
    // any boxes.
    ++*checked;
  }
  if (!broken) {
    EXPECT_EQ(at + trailing, end) << where << ": the boxes do not fill their parent";
  }
}

std::vector<std::string> AllMedia() {
  std::vector<std::string> files;
  for (const nqtest::MediaFile& f : nqtest::RealMediaFiles()) files.push_back(f.path);
  // And the damaged inputs the fuzzer once found.
  for (const nqtest::MediaFile& f : nqtest::FilesIn(NQ_SOURCE_DIR "/fuzz/regressions", "regressions"))
    files.push_back(f.path);
  return files;
}

TEST_F(ToolMetadata, BoxesFillEveryFileAndTheirJsonIsValid) {
  const std::vector<std::string> files = AllMedia();
  // Guards against a wrong media directory, where the loop would pass without testing anything.
  ASSERT_GE(files.size(), 10u);
  for (const std::string& media : files) {
    const ToolResult r = RunTool({"boxes", "--json", media});
    ASSERT_EQ(r.exit_code, 0) << media << ": " << r.err;
    const Json doc = ParseOrFail(r.out);
    std::error_code ec;
    const uint64_t size = fs::file_size(media, ec);
    EXPECT_EQ(doc["size"].AsUint(), size) << media;
    int checked = 0;
    // The file itself plays the parent of the top-level boxes, spanning from 0 to its size on
    // disk.
    CheckSpan(doc["boxes"], 0, size, doc["trailing_bytes"].AsUint(), doc.Has("error"), media, &checked);
    EXPECT_GT(checked, 0) << media;
    const ToolResult text = RunTool({"boxes", media});
    EXPECT_EQ(text.exit_code, 0) << media;
  }
}

// Searches depth first in file order, so with several tracks the result belongs to the first one
// that has such a box. The pointer leads into the document passed in, which must outlive it. The
// recursion counts on a box without children giving a list of size zero.
const Json* Find(const Json& boxes, const std::string& type) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i]["type"].AsString() == type) return &boxes[i];
    if (const Json* inner = Find(boxes[i]["children"], type)) return inner;
  }
  return nullptr;
}

TEST_F(ToolMetadata, BoxesSummariseTablesUnlessAskedForAll) {
  const std::string media = kData + "/h264_aac_chapters.mp4";
  // Kept in named variables because the pointers from Find refer into them; a temporary would be
  // gone by the next line.
  const Json brief = ParseOrFail(RunTool({"boxes", "--json", media}).out);
  const Json full = ParseOrFail(RunTool({"boxes", "--json", "--full", media}).out);
  const Json* stsz = Find(brief["boxes"], "stsz");
  const Json* all = Find(full["boxes"], "stsz");
  ASSERT_TRUE(stsz != nullptr && all != nullptr);
  // The first video track's samples, as ffprobe counts them.
  const auto facts = nqtest::ReadFacts(media + ".facts");
  EXPECT_EQ(std::to_string((*all)["sample_count"].AsUint()), facts.at("1.nb_packets"));
  EXPECT_EQ((*all)["entries"].size(), (*all)["sample_count"].AsUint());
  // Without --full a table is cut to its first five entries, while sample_count above still gives
  // the real number.
  EXPECT_EQ((*stsz)["entries"].size(), 5u);
  const Json* mdhd = Find(brief["boxes"], "mdhd");
  ASSERT_NE(mdhd, nullptr);
  EXPECT_EQ(std::to_string((*mdhd)["timescale"].AsUint()), facts.at("1.timescale"));
  const Json* hdlr = Find(brief["boxes"], "hdlr");
  ASSERT_NE(hdlr, nullptr);
  EXPECT_EQ((*hdlr)["handler_type"].AsString(), "vide");
}

TEST_F(ToolMetadata, BoxesShowWhereABrokenTreeBreaks) {
  const std::string media = kShared + "/init_truncated.mp4";
  std::error_code ec;
  if (!fs::exists(media, ec)) GTEST_SKIP() << media << " is not there";
  const ToolResult r = RunTool({"boxes", media});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The box starts at 69 and 31 bytes remain, so the file ends at byte 100. The size shown is what
  // is really there, and the 646 from the header is reported apart from it.
  EXPECT_NE(r.out.find("moov @69 size 31 declared_size=646"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("!! declares 646 bytes; only 31 remain in the file"), std::string::npos) << r.out;
  // The library cannot open it.
  EXPECT_EQ(RunTool({"info", media}).exit_code, 1);
}

// ---- errors -------------------------------------------------------------------------------------

TEST_F(ToolMetadata, EachErrorIsSaidInPlainWordsNamingTheFile) {
  char dir[] = "/tmp/nqmp4_errors_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  std::ofstream(d + "/empty.mp4").close();
  std::ofstream(d + "/text.mp4") << "just some text\n";
  {
    // The real file cut inside its movie box ("moov" comes first in it).
    std::ifstream in(kData + "/h264_aac_chapters.mp4", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(d + "/cut.mp4", std::ios::binary) << bytes.substr(0, 300);
  }
  nqtest::HttpTestServer server({1, 2, 3});
  ASSERT_TRUE(server.Start());
  server.SetFault(nqtest::HttpTestServer::Fault::kNotFound);
  nqtest::RefusingPort refusing;
  const uint16_t refused = refusing.port();
  ASSERT_NE(refused, 0);
  struct Case {
    std::string file;
    uint32_t status;
    std::string message;
  };
  std::vector<Case> cases = {
      {d + "/missing.mp4", 9, "no such file"},
      {d, 9, "is a directory"},
      {d + "/empty.mp4", 87, "the file is empty"},
      {d + "/text.mp4", 87, "not an MP4 file (no movie box)"},
      {d + "/cut.mp4", 47, "the file ends inside the movie box (truncated?)"},
      {"http://127.0.0.1:" + std::to_string(refused) + "/a.mp4", 100, "connection refused"},
      {server.Url(), 101, "HTTP 404 Not Found"},
  };
  // Until the library reads https, it takes the address for a path that does not exist.
  Mp4CoreFile* https = nullptr;
  const std::string https_url = "https://127.0.0.1:" + std::to_string(refused) + "/a.mp4";
  if (nqmp4corefile_open(https_url.c_str(), 0, &https) == MP4_ERROR) {
    cases.push_back({https_url, 9, "https is not supported (only http:// addresses)"});
  } else {
    nqmp4corefile_close(https);
  }
  for (const Case& c : cases) {
    const ToolResult text = RunTool({"info", c.file});
    EXPECT_EQ(text.exit_code, 1) << c.file;
    EXPECT_EQ(text.err, "nqmp4: " + c.file + ": " + c.message + "\n");
    EXPECT_TRUE(text.out.empty()) << text.out;
    const ToolResult json = RunTool({"samples", "--json", c.file, "--track", "1"});
    EXPECT_EQ(json.exit_code, 1) << c.file;
    const Json doc = ParseOrFail(json.out);
    EXPECT_EQ(doc["error"]["status"].AsUint(), c.status) << c.file;
    EXPECT_EQ(doc["error"]["message"].AsString(), c.file + ": " + c.message);
    EXPECT_TRUE(json.err.empty()) << json.err;
  }
  server.Stop();
  fs::remove_all(d);
}

// ---- conventions --------------------------------------------------------------------------------

TEST_F(ToolMetadata, VersionTrackFormsAndSeveralFiles) {
  const ToolResult version = RunTool({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(version.out.rfind("nqmp4 ", 0), 0u) << version.out;

  const std::string media = kData + "/h264_aac_chapters.mp4";
  const ToolResult spaced = RunTool({"samples", media, "--track", "2", "--count", "3"});
  ASSERT_EQ(spaced.exit_code, 0) << spaced.err;
  // The two option spellings, and the track given by kind further down, are compared by their
  // complete output against the first run.
  EXPECT_EQ(RunTool({"samples", media, "--track=2", "--count=3"}).out, spaced.out);
  // Track 2 is the file's audio track (ffprobe's facts).
  ASSERT_EQ(nqtest::ReadFacts(media + ".facts").at("2.type"), "audio");
  EXPECT_EQ(RunTool({"samples", media, "--track", "audio", "--count", "3"}).out, spaced.out);
  const ToolResult none = RunTool({"samples", kData + "/audio_only.m4a", "--track", "video"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no video track"), std::string::npos) << none.err;

  // One JSON document per file, one per line; a failing file fails the run, the others still print.
  const ToolResult many = RunTool({"chapters", "--json", media, kData + "/missing.mp4", kData + "/qt_chapters.mp4"});
  EXPECT_EQ(many.exit_code, 1);
  std::istringstream lines(many.out);
  std::vector<Json> docs;
  // Parsing line by line also shows that no document contains a raw line break.
  for (std::string line; std::getline(lines, line);) docs.push_back(ParseOrFail(line));
  ASSERT_EQ(docs.size(), 3u) << many.out;
  EXPECT_EQ(docs[0]["file"].AsString(), media);
  // The missing file keeps its place in the middle: its document carries the error and the one
  // after it is still complete.
  EXPECT_TRUE(docs[1].Has("error"));
  EXPECT_EQ(docs[2]["count"].AsUint(), 3u);
  // With more than one file the text output puts a "file:" line before each block, so the reader
  // can tell them apart.
  const ToolResult blocks = RunTool({"info", media, kData + "/qt_chapters.mp4"});
  EXPECT_EQ(blocks.exit_code, 0);
  EXPECT_NE(blocks.out.find("file: " + media + "\n"), std::string::npos);
  EXPECT_NE(blocks.out.find("file: " + kData + "/qt_chapters.mp4\n"), std::string::npos);
}

TEST_F(ToolMetadata, SamplesJsonWrittenRowByRowIsOneValidDocument) {
  const std::string media = kData + "/h264_aac_chapters.mp4";
  const ToolResult r = RunTool({"samples", "--json", media, "--track", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json doc = ParseOrFail(r.out);
  EXPECT_EQ(std::to_string(doc["samples"].size()), nqtest::ReadFacts(media + ".facts").at("1.nb_packets"));
  // The count the tool reports must agree with the rows actually present in the array, not just
  // with ffprobe's packet count.
  EXPECT_EQ(doc["listed"].AsUint(), doc["samples"].size());
}

}  // namespace
