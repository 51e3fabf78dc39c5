// `nqmp4 info` on every media file at hand (tests/data, samples/, ../shared/media), strict and not:
// each fact once per block, in words that fit its count, and the JSON keys of one fact agreeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

namespace fs = std::filesystem;
using nqtest::Json;
using nqtest::RunTool;
using nqtest::ToolResult;

struct InfoCase {
  std::string name;  // for the test name
  std::string path;
};

std::vector<InfoCase> MediaFiles() {
  std::vector<InfoCase> cases;
  for (auto [dir, prefix] : {std::make_pair(nqtest::MediaDir::kTestData, "data_"),
                             std::make_pair(nqtest::MediaDir::kSamples, "samples_"),
                             std::make_pair(nqtest::MediaDir::kShared, "shared_")}) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(nqtest::MediaDirPath(dir), ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (e.is_regular_file() && (ext == ".mp4" || ext == ".mov" || ext == ".m4a" || ext == ".3gp"))
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      std::string name = prefix + p.filename().string();
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      cases.push_back({name, p.string()});
    }
  }
  if (cases.empty()) cases.push_back({"no_media", ""});
  return cases;
}

// The labelled lines of each block ("file: ..." or "track N: ..." and the lines indented by two
// spaces below it): block number -> labels in order.
std::vector<std::vector<std::string>> BlockLabels(const std::string& text) {
  std::vector<std::vector<std::string>> blocks;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      blocks.emplace_back();
      continue;
    }
    if (blocks.empty() || line.size() < 3 || line[1] != ' ' || line[2] == ' ') continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) blocks.back().push_back(line.substr(2, colon - 2));
  }
  return blocks;
}

// Labels that would give one fact twice: the sample entry's and the configuration's audio values,
// a configuration's size under two names, a coding's profile and level, a chapter count beside the
// chapter list.
const std::vector<std::set<std::string>> kOneFact = {
    {"audio", "audio config", "AudioSpecificConfig"},
    {"decoder config", "configuration"},
    {"H.264", "coding"},
    {"chapter list", "chapters"},
};

class InfoOnMedia : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoOnMedia, TextGivesEachFactOnceInWordsThatFitItsCount) {
  NQ_REQUIRE_TOOL();
  const InfoCase& c = GetParam();
  if (c.path.empty()) GTEST_SKIP() << "no media files";
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "--strict" : "player open");
    std::vector<std::string> args = {"info", c.path};
    if (strict) args.insert(args.begin(), "--strict");
    const ToolResult r = RunTool(args);
    if (r.exit_code != 0) continue;  // files the open refuses are the failure tests' business
    const auto blocks = BlockLabels(r.out);
    ASSERT_FALSE(blocks.empty()) << r.out;
    for (size_t b = 0; b < blocks.size(); ++b) {
      std::map<std::string, int> seen;
      for (const std::string& label : blocks[b]) ++seen[label];
      for (const auto& [label, n] : seen) EXPECT_EQ(n, 1) << "block " << b << ": \"" << label << "\"\n" << r.out;
      for (const std::set<std::string>& fact : kOneFact) {
        int named = 0;
        for (const std::string& label : fact) named += seen.count(label) ? 1 : 0;
        EXPECT_LE(named, 1) << "block " << b << " names one fact as " << *fact.begin() << " and more\n" << r.out;
      }
    }
    // No track 0 (the identifier that means none), no "1 samples", no duration of all ones read
    // as a number (2^64 - 1 at 10 MHz).
    EXPECT_FALSE(std::regex_search(r.out, std::regex("track 0\\b"))) << r.out;
    EXPECT_FALSE(std::regex_search(r.out, std::regex("(^|[^0-9.])1 (fragments|samples|channels|edits|chapters)\\b")))
        << r.out;
    EXPECT_EQ(r.out.find("1844674407370"), std::string::npos) << r.out;
  }
}

TEST_P(InfoOnMedia, JsonKeysOfOneFactAgree) {
  NQ_REQUIRE_TOOL();
  const InfoCase& c = GetParam();
  if (c.path.empty()) GTEST_SKIP() << "no media files";
  const ToolResult r = RunTool({"info", "--json", c.path});
  if (r.exit_code != 0) GTEST_SKIP() << "the open refuses it";
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
  EXPECT_EQ(doc["chapters"].AsUint(), doc["chapter_list"].size());
  EXPECT_EQ(doc["chapter_source"].IsNull(), doc["chapter_list"].size() == 0);
  for (size_t i = 0; i < doc["tracks"].size(); ++i) {
    const Json& t = doc["tracks"][i];
    SCOPED_TRACE("track " + std::to_string(t["id"].AsUint()));
    const Json& codec = t["codec"];
    if (!t.Has("audio") || codec["status"].AsString() != "ok") continue;
    for (const char* key : {"sample_rate", "channels"}) {
      if (codec[key].AsUint() != 0) {
        EXPECT_EQ(t["audio"][key].AsUint(), codec[key].AsUint()) << key;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, InfoOnMedia, ::testing::ValuesIn(MediaFiles()),
                         [](const ::testing::TestParamInfo<InfoCase>& i) { return i.param.name; });

}  // namespace
