// Tags, chapters and covers of real files against ffprobe's view of them
// (tests/data/F.ffprobe, made by scripts/make_metadata_media.sh with the
// files; tests/data/shared_media/N.ffprobe for ../shared/media) and against
// the attached picture ffmpeg extracted (F.cover).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

// Times in seconds, as ffprobe prints them; the library's 100 ns counts are brought to the same
// scale when compared.
struct ProbeChapter {
  double start = 0, end = 0;
  std::string title;
};

struct ProbeView {
  std::map<std::string, std::string> tags;
  std::vector<ProbeChapter> chapters;
};

// ffprobe's default output: [FORMAT] and [CHAPTER] sections of key=value
// lines, tags as TAG:key=value.
bool ReadProbeView(const std::string& path, ProbeView* view) {
  std::ifstream in(path);
  // False means just that the file could not be opened. A file without the expected sections gives
  // an empty view and true.
  if (!in) return false;
  std::string line, section;
  while (std::getline(in, line)) {
    // Closing lines such as "[/CHAPTER]" land here as well. They replace the section name, so
    // lines between two sections match neither test below.
    if (line.size() > 2 && line[0] == '[') {
      section = line;
      // The chapter is added at its heading, so back() is valid for the key lines that follow it.
      if (line == "[CHAPTER]") view->chapters.emplace_back();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first "=", so a value may contain further ones.
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Cuts off the four characters of "TAG:", so "TAG:title" is stored as "title".
    if (section == "[FORMAT]" && key.compare(0, 4, "TAG:") == 0) view->tags[key.substr(4)] = value;
    if (section == "[CHAPTER]") {
      if (key == "start_time") view->chapters.back().start = std::stod(value);
      if (key == "end_time") view->chapters.back().end = std::stod(value);
      if (key == "TAG:title") view->chapters.back().title = value;
    }
  }
  return true;
}

// ffprobe's format tags that the tags of the movie should equal, under the
// library's names: without those ffprobe makes from "ftyp" and "mvhd", and
// without the copies it adds under a language suffix ("location-eng").
std::map<std::string, std::string> ComparableTags(const ProbeView& view) {
  std::map<std::string, std::string> out;
  // These are dropped by ffprobe's own key, before any renaming below.
  static const std::set<std::string> kNotTags = {"major_brand", "minor_version", "compatible_brands", "creation_time"};
  for (const auto& [key, value] : view.tags) {
    if (kNotTags.count(key)) continue;
    const size_t dash = key.rfind('-');
    // The test for 4 means a dash and three letters: "location-eng" has 12 characters with the
    // dash at 8. The entry is dropped just when the plain "location" is there too; otherwise it
    // stays under its full key.
    if (dash != std::string::npos && key.size() - dash == 4 && view.tags.count(key.substr(0, dash))) continue;
    std::string name = key;
    static const std::string kApple = "com.apple.quicktime.";
    // Strips the QuickTime prefix, so "com.apple.quicktime.make" becomes "make". Two keys need a
    // further change of name. A "creation_time" made here is kept, since the exclusion above has
    // already run on the original key.
    if (name.compare(0, kApple.size(), kApple) == 0) {
      name = name.substr(kApple.size());
      if (name == "location.ISO6709") name = "location";
      if (name == "creationdate") name = "creation_time";
    }
    out[name] = value;
  }
  return out;
}

// The label names the test, media is the file to open, and view is the ffprobe output to compare
// it with.
struct MediaCase {
  std::string label;
  std::string media;
  std::string view;
  // Items that ffprobe does not list, with the reason.
  std::set<std::string> extra;
};

// Found by GoogleTest through the argument's type, so a failure shows the path instead of the raw
// bytes of the struct.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.media; }

std::vector<MediaCase> Cases() {
  const std::string data = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
  const std::string shared = nqtest::MediaDirPath(nqtest::MediaDir::kShared);
  std::vector<MediaCase> cases;
  // For these files the view lies beside the media file; for the shared ones it is kept in the
  // test data directory.
  for (const char* name : {"tags_cover.m4a", "qt_chapters.mp4", "mdta_keys.mov"})
    cases.push_back({name, data + "/" + name, data + "/" + name + ".ffprobe", {}});
  // ffmpeg writes the comment twice in a QuickTime file, once as "©des", which it does not read.
  cases.push_back({"udta_strings.mov", data + "/udta_strings.mov", data + "/udta_strings.mov.ffprobe", {"©des"}});
  // ffprobe reads no item list in a "meta" without a handler; this file's holds an artist and a title.
  cases.push_back({"shared_itunes.mov", shared + "/itunes.mov", data + "/shared_media/itunes.mov.ffprobe",
                   {"artist", "title"}});
  for (const char* name : {"sample_with_chapters.mp4", "dolbyVision-hdr.MOV", "max-heromode.mp4",
                           "bbb_sunflower_QCIF_30fps_mp4v_noaudio_1f.mp4"}) {
    cases.push_back({std::string("shared_") + name, shared + "/" + name,
                     data + "/shared_media/" + name + ".ffprobe", {}});
  }
  // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
  // "tags_cover.m4a" turns into "tags_cover_m4a". Covers() compares against labels in this changed
  // form.
  for (MediaCase& c : cases)
    for (char& ch : c.label)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return cases;
}

class MetadataFiles : public testing::TestWithParam<MediaCase> {};

// Compares in both directions: what ffprobe lists must be in the library's tags with an equal
// value, and what the library has beyond that must be named in the case's extra set. Chapters are
// compared one by one afterwards.
TEST_P(MetadataFiles, TagsAndChaptersEqualFfprobes) {
  const MediaCase& c = GetParam();
  // A missing media file skips the case, while a missing view next to media that is there fails
  // it.
  if (nqtest::ReadFileBytes(c.media).empty()) GTEST_SKIP() << c.media << " is not there";
  ProbeView view;
  ASSERT_TRUE(ReadProbeView(c.view, &view)) << c.view;
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open(c.media.c_str(), 0, &raw), MP4_OK);
  // Takes ownership once the open has succeeded, so the later ASSERT lines can leave the test
  // without leaking the file.
  std::unique_ptr<Mp4CoreFile, nqtest::FileCloser> file(raw);

  std::map<std::string, std::string> ours;
  for (uint32_t i = 0; i < nqmp4corefile_get_tag_count(file.get()); ++i) {
    Mp4Tag tag{};
    ASSERT_EQ(nqmp4corefile_get_tag(file.get(), i, &tag), MP4_OK);
    // Text and integers are turned into strings for the comparison. Tags of other types, such as
    // covers, do not enter the map; CoverFiles compares those.
    if (tag.type == MP4_TAG_TEXT) {
      ours[tag.key] = std::string(reinterpret_cast<const char*>(tag.data), tag.size);
    } else if (tag.type == MP4_TAG_INTEGER) {
      int64_t v = 0;
      // Copied out bytewise, so nothing is assumed about the alignment of the data pointer.
      std::memcpy(&v, tag.data, sizeof v);
      ours[tag.key] = std::to_string(v);
    }
  }
  const std::map<std::string, std::string> expected = ComparableTags(view);
  for (const auto& [key, value] : expected) {
    auto it = ours.find(key);
    if (it == ours.end()) {
      ADD_FAILURE() << "ffprobe lists " << key << "=" << value << "; the library does not";
    } else {
      EXPECT_EQ(it->second, value) << key;
    }
  }
  for (const auto& [key, value] : ours) {
    if (!expected.count(key)) {
      // An item missing from the extra set fails here, so a new tag in the library's output has to
      // be accounted for in Cases().
      EXPECT_TRUE(c.extra.count(key)) << "not in ffprobe's view: " << key << "=" << value;
    }
  }

  // Must stop the test on a mismatch, because the loop below indexes the view by the library's
  // chapters.
  ASSERT_EQ(nqmp4corefile_get_chapter_count(file.get()), view.chapters.size());
  for (uint32_t i = 0; i < view.chapters.size(); ++i) {
    uint64_t start = 0, end = 0;
    char title[256];
    ASSERT_EQ(nqmp4corefile_get_chapter(file.get(), i, &start, &end, title, 255), MP4_OK);
    EXPECT_EQ(title, view.chapters[i].title) << "chapter " << i;
    // To the millisecond: ffprobe prints microseconds, the library counts 100 ns.
    EXPECT_EQ(std::llround(start / 1e4), std::llround(view.chapters[i].start * 1000)) << "start of chapter " << i;
    // Dividing by 1e4 turns 100 ns units into milliseconds: 13330000 gives 1333, and ffprobe's
    // 1.333 s times 1000 rounds to the same.
    EXPECT_EQ(std::llround(end / 1e4), std::llround(view.chapters[i].end * 1000)) << "end of chapter " << i;
  }
}

class CoverFiles : public testing::TestWithParam<MediaCase> {};

// Collects the tags named "cover" and expects exactly one, equal byte for byte to the extracted
// picture and with the type that the picture's own bytes call for.
TEST_P(CoverFiles, CoverBytesEqualWhatFfmpegExtracts) {
  const MediaCase& c = GetParam();
  const std::vector<uint8_t> expected = nqtest::ReadFileBytes(c.media + ".cover");
  ASSERT_FALSE(expected.empty()) << c.media << ".cover is missing";
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open(c.media.c_str(), 0, &raw), MP4_OK);
  std::unique_ptr<Mp4CoreFile, nqtest::FileCloser> file(raw);
  std::vector<std::vector<uint8_t>> covers;
  uint32_t type = 0;
  for (uint32_t i = 0; i < nqmp4corefile_get_tag_count(file.get()); ++i) {
    Mp4Tag tag{};
    ASSERT_EQ(nqmp4corefile_get_tag(file.get(), i, &tag), MP4_OK);
    if (std::strcmp(tag.key, "cover") != 0) continue;
    // Copies the bytes, so the comparison after the loop does not depend on the tag's pointer.
    covers.emplace_back(tag.data, tag.data + tag.size);
    type = tag.type;
  }
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0], expected);
  // The size is tested first, so the three letters are not read from a shorter file. What is not
  // PNG is expected to be JPEG.
  const bool png = expected.size() > 4 && expected[1] == 'P' && expected[2] == 'N' && expected[3] == 'G';
  EXPECT_EQ(type, png ? MP4_TAG_PNG : MP4_TAG_JPEG);
}

INSTANTIATE_TEST_SUITE_P(Files, MetadataFiles, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<MediaCase>& info) { return info.param.label; });

std::vector<MediaCase> Covers() {
  std::vector<MediaCase> covers;
  // Starts from Cases(), so path and label are the same as in the other suite. A changed file name
  // would silently drop its case here.
  for (const MediaCase& c : Cases())
    if (c.label == "tags_cover_m4a" || c.label == "qt_chapters_mp4") covers.push_back(c);
  return covers;
}

INSTANTIATE_TEST_SUITE_P(Files, CoverFiles, testing::ValuesIn(Covers()),
                         [](const testing::TestParamInfo<MediaCase>& info) { return info.param.label; });

}  // namespace
