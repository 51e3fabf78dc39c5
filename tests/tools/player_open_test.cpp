// What the tool's default open (a player's) reads that --strict does not:
// fragmented files, whose fragments it counts (and --strict says it did not
// read), and damage it passes over, which it lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "tool_support.h"

namespace {

using nqtest::Json;
using nqtest::RunTool;

// The fragments=N line of a .facts file (the number of "moof" boxes).
uint64_t FragmentsInFacts(const std::string& media) {
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(media + ".facts");
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("fragments=");
  // The key "fragments=" is ten characters long, so at + 10 is where its number begins; stoull
  // stops at the first character that is no digit, so "fragments=12" followed by more lines gives
  // 12. A text without the key counts as 0.
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 10));
}

TEST(ToolOnFragments, InfoCountsFragmentsAndStrictSaysTheyWereNotRead) {
  NQ_REQUIRE_TOOL();
  const std::string media = nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_moov_samples.mp4");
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
    // A track's "samples" already includes those from fragments, so the difference is what the
    // sample tables in "moov" hold.
    in_moov += t["samples"].AsUint() - t["fragment_samples"].AsUint();
  }
  // Samples from fragments and from "moov" must add up to the expected tables: a sample counted
  // twice or dropped breaks the sum even if the fragment count is right.
  EXPECT_EQ(info["fragment_samples"].AsUint() + in_moov, all);
  // Keeps the case a mixed one: with nothing in "moov" the sum above would hold from the fragments
  // alone.
  EXPECT_GT(in_moov, 0u);
  EXPECT_NE(RunTool({"info", media}).out.find("movie fragments:"), std::string::npos);

  // All samples in fragments: --strict leaves the tracks empty and says why.
  const std::string empty_moov = nqtest::MediaPath(nqtest::MediaDir::kTestData, "frag_empty_moov.mp4");
  nqtest::ToolResult strict = RunTool({"--strict", "info", empty_moov});
  // Unread fragments are no failure under --strict: the exit status stays 0 and the text carries
  // the news.
  ASSERT_EQ(strict.exit_code, 0) << strict.err;
  EXPECT_NE(strict.out.find("fragments:         not read (--strict)"), std::string::npos) << strict.out;
  nqtest::ToolResult player = RunTool({"info", empty_moov});
  EXPECT_EQ(player.out.find("not read"), std::string::npos) << player.out;
  EXPECT_NE(player.out.find("samples:           50"), std::string::npos) << player.out;
}

TEST(ToolOnDamage, ThePlayersOpenListsWhatItPassedOverAndStrictFails) {
  NQ_REQUIRE_TOOL();
  nqtest::MovieSpec movie;
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.sizes = {10, 20};
  movie.tracks = {video};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(movie).bytes;
  // A box's size counts its own 8-byte header, so 4 is too small. The bytes go behind the finished
  // movie, which leaves the chunk offsets before them valid.
  bytes.insert(bytes.end(), {0, 0, 0, 4, 'f', 'r', 'e', 'e'});  // a size no box can have
  char name[] = "/tmp/nqmp4_damaged_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  // Copied only now because mkstemp writes the real name over the XXXXXX in place.
  const std::string path = name;

  nqtest::ToolResult player = RunTool({"info", "--json", path});
  EXPECT_EQ(player.exit_code, 0) << player.err;
  Json info;
  std::string why;
  ASSERT_TRUE(Json::Parse(player.out, &info, &why)) << why;
  // Fatal on purpose: the next line indexes the first note.
  ASSERT_EQ(info["open_notes"].size(), 1u);
  EXPECT_NE(info["open_notes"][0].AsString().find("after the last whole box"), std::string::npos);
  // Both samples (sizes 10 and 20) survive the damage behind them.
  EXPECT_EQ(info["tracks"][0]["samples"].AsUint(), 2u);
  // Here --strict follows the command, while the fragment test puts it in front; the tool has to
  // accept both orders.
  nqtest::ToolResult strict = RunTool({"info", "--strict", path});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find(path), std::string::npos) << strict.err;
  std::remove(path.c_str());
}

}  // namespace
