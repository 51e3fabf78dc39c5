// What the tool says about fragmented files: the player's open reads the
// fragments and counts them; --strict says that it did not read them.
#include <gtest/gtest.h>

#include <string>

#include "support/memory_source.h"
#include "tool_support.h"

namespace {

using nqtest::Json;
using nqtest::RunTool;

// The fragments=N line of a .facts file (the number of "moof" boxes).
uint64_t FragmentsInFacts(const std::string& media) {
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(media + ".facts");
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("fragments=");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 10));
}

TEST(ToolOnFragments, InfoCountsFragmentsAndStrictSaysTheyWereNotRead) {
  NQ_REQUIRE_TOOL();
  const std::string media = NQ_TEST_DATA_DIR "/frag_moov_samples.mp4";
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(media + ".txt", &tracks, &error)) << error;
  Json info;
  std::string why;
  nqtest::ToolResult r = RunTool({"info", "--json", media});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(Json::Parse(r.out, &info, &why)) << why;
  EXPECT_EQ(info["fragments"].AsUint(), FragmentsInFacts(media));
  EXPECT_FALSE(info["strict"].AsBool());
  uint64_t all = 0;
  for (const auto& t : tracks) all += t.samples.size();
  uint64_t in_moov = 0;
  for (size_t i = 0; i < info["tracks"].size(); ++i) {
    const Json& t = info["tracks"][i];
    EXPECT_EQ(t["samples"].AsUint(), tracks[i].samples.size());
    in_moov += t["samples"].AsUint() - t["fragment_samples"].AsUint();
  }
  EXPECT_EQ(info["fragment_samples"].AsUint() + in_moov, all);
  EXPECT_GT(in_moov, 0u);
  EXPECT_NE(RunTool({"info", media}).out.find("movie fragments:"), std::string::npos);

  // All samples in fragments: --strict leaves the tracks empty and says why.
  const std::string empty_moov = NQ_TEST_DATA_DIR "/frag_empty_moov.mp4";
  nqtest::ToolResult strict = RunTool({"--strict", "info", empty_moov});
  ASSERT_EQ(strict.exit_code, 0) << strict.err;
  EXPECT_NE(strict.out.find("fragments:         not read (--strict)"), std::string::npos) << strict.out;
  nqtest::ToolResult player = RunTool({"info", empty_moov});
  EXPECT_EQ(player.out.find("not read"), std::string::npos) << player.out;
  EXPECT_NE(player.out.find("samples:           50"), std::string::npos) << player.out;
}

}  // namespace
