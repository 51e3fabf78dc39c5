// info's display, HDR, Dolby Vision, frame rate, language, handler name and PCM facts: against
// ffprobe's view stored beside the media (F.streamfacts, F.displaymatrix) and against built
// entries whose boxes say known values. Each fact is shown once, and only when the file has it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/box_writer.h"
#include "support/movie_builder.h"
#include "tool_support.h"

namespace {

using nqtest::BoxWriter;
using nqtest::Json;
using nqtest::RunTool;
using nqtest::ToolResult;

// Runs the tool's info command on stored and freshly built media and checks its answer twice: as
// parsed JSON for the values, and as plain text for how often a line appears. Expected values come
// from facts files, or from numbers the test itself puts into a movie and writes to a temporary
// file. A failed run or parse is recorded here without stopping the caller, which then goes on
// with whatever document it got.
Json InfoJson(const std::string& path) {
  const ToolResult r = RunTool({"info", "--json", path});
  Json doc;
  std::string why;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
  return doc;
}

// The search resumes one character after each hit, so overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Makes the tool a requirement of each test in the fixture, before its body runs.
class InfoFacts : public ::testing::Test {
 protected:
  void SetUp() override { NQ_REQUIRE_TOOL(); }
};

// Kept as two paths because the facts of shared media are stored in the test data tree, not beside
// the media.
struct FactsFile {
  std::string media, facts;
};

// Gathers the media that have stored stream facts. A file without its partner is left out
// silently, so absent shared media narrow the test instead of failing it, and the caller has to
// check that something is left.
std::vector<FactsFile> StreamFactsFiles() {
  std::vector<FactsFile> files;
  const std::string data = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
  for (const nqtest::MediaFile& m : nqtest::FilesIn(data + "/facts", "facts")) {
    if (nqtest::FileExists(m.path + ".streamfacts")) files.push_back({m.path, m.path + ".streamfacts"});
  }
  for (const char* name : {"dolbyVision-hdr.MOV", "itunes.mov", "max-heromode.mp4", "minimal.mp4"}) {
    const std::string media = nqtest::MediaPath(nqtest::MediaDir::kShared, name);
    const std::string facts = data + "/shared/" + name + ".streamfacts";
    if (nqtest::FileExists(media) && nqtest::FileExists(facts)) files.push_back({media, facts});
  }
  return files;
}

// Walks the tracks of each file, comparing a JSON value where ffprobe has the fact and demanding
// that the key be absent where it has none. Meanwhile it tallies the facts found, and the tallies
// then have to equal the label counts in the plain text.
TEST_F(InfoFacts, TrackFactsEqualFfprobes) {
  const std::vector<FactsFile> files = StreamFactsFiles();
  ASSERT_FALSE(files.empty());
  // These keep the test from passing with nothing compared, should the media at hand lack such
  // tracks.
  bool saw_dv = false, saw_pcm = false, saw_rate = false;
  for (const FactsFile& file : files) {
    SCOPED_TRACE(file.media);
    std::map<std::string, std::string> facts = nqtest::ReadFacts(file.facts);
    const Json doc = InfoJson(file.media);
    const std::string text = RunTool({"info", file.media}).out;
    size_t rates = 0, handlers = 0, dvs = 0, pcms = 0;
    for (size_t i = 0; i < doc["tracks"].size(); ++i) {
      const Json& t = doc["tracks"][i];
      // A track that did not open is not compared, and adds nothing to the tallies, so the text
      // may not show these facts for it either.
      if (!t["opened"].AsBool()) continue;
      // Facts are keyed by track ID, not by position: track 1 has "1.handler_name", "1.mean_rate"
      // and so on.
      const std::string p = std::to_string(t["id"].AsUint()) + ".";
      SCOPED_TRACE("track " + p);
      if (facts.count(p + "handler_name")) {
        // ffprobe keeps the count byte of a QuickTime counted string ("\vGoPro AVC  "); the count
        // says the length of what follows it.
        std::string name = facts[p + "handler_name"];
        // In the example \v is 11 and 11 characters follow, so it is dropped; a first character
        // that is not such a count stays. Without the unsigned cast, a count above 127 could turn
        // negative and never match.
        if (!name.empty() && static_cast<unsigned char>(name[0]) == name.size() - 1) name.erase(0, 1);
        EXPECT_EQ(t["handler_name"].AsString(), name);
        ++handlers;
      }
      // A QuickTime Macintosh language code has no three-letter form in the library: no language.
      if (t.Has("language")) {
        // A key missing from the map reads as an empty string, so a language that ffprobe did not
        // report fails here.
        EXPECT_EQ(t["language"].AsString(), facts[p + "language"]);
      }
      const std::string rate = facts[p + "mean_rate"];
      // ffprobe writes 0/0 when it has no rate; the tool has to leave the key out then.
      if (!rate.empty() && rate != "0/0") {
        // Compared as text, so the fraction has to be the same pair of numbers: 60000/2002 would
        // not pass for 30000/1001.
        EXPECT_EQ(std::to_string(t["frame_rate"]["num"].AsUint()) + "/" + std::to_string(t["frame_rate"]["den"].AsUint()),
                  rate);
        ++rates;
        saw_rate = true;
      } else {
        EXPECT_FALSE(t.Has("frame_rate"));
      }
      if (facts.count(p + "dv_profile")) {
        const Json& dv = t["dolby_vision"];
        EXPECT_EQ(std::to_string(dv["version_major"].AsUint()), facts[p + "dv_version_major"]);
        EXPECT_EQ(std::to_string(dv["version_minor"].AsUint()), facts[p + "dv_version_minor"]);
        EXPECT_EQ(std::to_string(dv["profile"].AsUint()), facts[p + "dv_profile"]);
        EXPECT_EQ(std::to_string(dv["level"].AsUint()), facts[p + "dv_level"]);
        EXPECT_EQ(dv["rpu_present"].AsBool() ? "1" : "0", facts[p + "rpu_present_flag"]);
        EXPECT_EQ(dv["el_present"].AsBool() ? "1" : "0", facts[p + "el_present_flag"]);
        EXPECT_EQ(dv["bl_present"].AsBool() ? "1" : "0", facts[p + "bl_present_flag"]);
        EXPECT_EQ(std::to_string(dv["bl_signal_compatibility_id"].AsUint()), facts[p + "dv_bl_signal_compatibility_id"]);
        ++dvs;
        saw_dv = true;
      } else {
        EXPECT_FALSE(t.Has("dolby_vision"));
      }
      // pcm_s24le, pcm_f32be, pcm_u8: kind, bits, byte order (none for one byte).
      const std::string codec = facts[p + "codec_name"];
      char kind = 0;
      unsigned bits = 0;
      char order[3] = {};
      // Two conversions are enough, since pcm_u8 has no byte order. A name such as pcm_mulaw stops
      // after one, because no digits follow the letter, and counts as not PCM.
      if (std::sscanf(codec.c_str(), "pcm_%c%u%2s", &kind, &bits, order) >= 2) {
        const Json& pcm = t["pcm"];
        EXPECT_EQ(pcm["format"].AsString(), kind == 'f' ? "float" : "integer");
        EXPECT_EQ(pcm["sample_size"].AsUint(), bits);
        if (bits > 8) {
          EXPECT_EQ(pcm["little_endian"].AsBool(), std::string(order) == "le");
        }
        ++pcms;
        saw_pcm = true;
      } else {
        EXPECT_FALSE(t.Has("pcm"));
      }
    }
    // Equal counts catch both a line printed twice and one printed for a track without the fact.
    // The labels include their padding, so a change of the text layout has to be made here too.
    EXPECT_EQ(Count(text, "  frame rate:        "), rates) << text;
    EXPECT_EQ(Count(text, "  handler name:      "), handlers) << text;
    EXPECT_EQ(Count(text, "  Dolby Vision:      "), dvs) << text;
    EXPECT_EQ(Count(text, "  PCM:               "), pcms) << text;
  }
  EXPECT_TRUE(saw_pcm && saw_rate);
  // Dolby Vision is demanded only when the shared sample is there, so a checkout without shared
  // media still passes.
  if (nqtest::SharedMediaPresent() &&
      nqtest::FileExists(nqtest::MediaPath(nqtest::MediaDir::kShared, "dolbyVision-hdr.MOV"))) {
    EXPECT_TRUE(saw_dv);
  }
}

// ffprobe's rotation is the display matrix's angle counter-clockwise; info says how far to turn
// the picture clockwise: the same angle, negated.
TEST_F(InfoFacts, RotationIsFfprobesNegated) {
  const std::string data = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* r : {"90", "180", "270"}) {
    files.push_back({data + "/rotate_" + r + ".mp4", data + "/display/rotate_" + r + ".mp4.displaymatrix"});
  }
  const std::string shared = nqtest::MediaPath(nqtest::MediaDir::kShared, "video_rotation_90.mp4");
  // The shared file is optional, while the three above are always listed and fail the test if
  // their facts cannot be read.
  if (nqtest::FileExists(shared)) files.push_back({shared, data + "/display/video_rotation_90.mp4.displaymatrix"});
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    std::ifstream in(f.second);
    int ffprobe_rotation = 0;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
      // If several lines match, the last one decides.
      if (line.rfind("rotation=", 0) == 0) found = std::sscanf(line.c_str(), "rotation=%d", &ffprobe_rotation) == 1;
    }
    ASSERT_TRUE(found);
    // The % operator keeps the sign in C++, hence the added 360: ffprobe's -90 gives 90, and 90
    // gives -90, then 270.
    const int want = ((-ffprobe_rotation) % 360 + 360) % 360;
    const Json doc = InfoJson(f.first);
    const Json& t = doc["tracks"][0];
    ASSERT_TRUE(t.Has("display"));
    EXPECT_EQ(t["display"]["rotation"].AsUint(), static_cast<uint64_t>(want));
    EXPECT_FALSE(t["display"]["flip"].AsBool());
    const std::string text = RunTool({"info", f.first}).out;
    // The newline in the pattern makes sure that nothing, such as a flip, follows the angle on
    // that line.
    EXPECT_EQ(Count(text, "  display:           turn " + std::to_string(want) + " degrees clockwise\n"), 1u) << text;
  }
}

// Holds a built movie on disk for as long as the object lives, because the tool takes a path and
// not bytes. Keep it in scope until the last run on that path; the destructor removes the file,
// also when a fatal assertion leaves the test early.
class BuiltFile {
 public:
  explicit BuiltFile(const std::vector<uint8_t>& bytes) {
    // An array and not a pointer to a literal: mkstemp writes the final name over the X
    // characters.
    char name[] = "/tmp/nqmp4_facts_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      // A short write would leave a cut movie, so it is reported here and not left to show up as a
      // puzzling parse failure.
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "write";
      close(fd);
    }
    path_ = name;
  }
  ~BuiltFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "mdcv" and "clli" in a video entry, "st3d" and "sv3d": the values their definitions give the
// stored numbers (chromaticity in 0.00002, luminance in 0.0001 cd/m2); a plain entry shows none.
TEST_F(InfoFacts, HdrAndSphericalBoxesOfABuiltEntry) {
  const uint16_t xy[8] = {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450};
  nqtest::MovieSpec movie;
  nqtest::TrackSpec hdr;
  hdr.handler = "vide";
  hdr.sizes = {4, 4};
  // The lambda refers to the local array, which therefore has to outlive the building of the
  // movie.
  hdr.sample_entries = [&](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "hvc1", 64, 48, [&](BoxWriter& b) {
      b.Box("mdcv", [&](BoxWriter& m) {
        for (uint16_t v : xy) m.U16(v);
        m.U32(10000000).U32(50);
      });
      b.Box("clli", [](BoxWriter& c) { c.U16(1000).U16(400); });
      b.FullBox("st3d", 0, 0, [](BoxWriter& s) { s.U8(2); });
    });
    return 1u;
  };
  // Copied for the common settings; only the track ID, which has to differ within a movie, and the
  // sample entry are replaced.
  nqtest::TrackSpec plain = hdr;
  plain.track_id = 2;
  plain.sample_entries = [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "mp4v", 64, 48);
    return 1u;
  };
  movie.tracks = {hdr, plain};
  BuiltFile file(nqtest::BuildMovie(movie).bytes);
  const Json doc = InfoJson(file.path());
  const Json& t = doc["tracks"][0];
  const Json& md = t["hdr"]["mastering_display"];
  for (size_t i = 0; i < 3; ++i) {
    // A step of 0.00002 is a division by 50000: the first pair, 8500 and 39850, becomes 0.17 and
    // 0.797.
    EXPECT_NEAR(md["primaries"][i][0].AsDouble(), xy[2 * i] / 50000.0, 1e-9);
    EXPECT_NEAR(md["primaries"][i][1].AsDouble(), xy[2 * i + 1] / 50000.0, 1e-9);
  }
  EXPECT_NEAR(md["white_point"][0].AsDouble(), 0.3127, 1e-9);
  EXPECT_NEAR(md["white_point"][1].AsDouble(), 0.329, 1e-9);
  // 10000000 steps of 0.0001 make 1000 cd/m2, and 50 steps make 0.005.
  EXPECT_NEAR(md["max_luminance"].AsDouble(), 1000.0, 1e-9);
  EXPECT_NEAR(md["min_luminance"].AsDouble(), 0.005, 1e-12);
  EXPECT_EQ(t["hdr"]["content_light"]["max_cll"].AsUint(), 1000u);
  EXPECT_EQ(t["hdr"]["content_light"]["max_fall"].AsUint(), 400u);
  // The st3d box above stores 2, which stands for left-right.
  EXPECT_EQ(t["display"]["stereo"].AsString(), "left-right");
  // Stereo alone is enough for a display object, and its rotation is then given as 0.
  EXPECT_EQ(t["display"]["rotation"].AsUint(), 0u);
  const Json& p = doc["tracks"][1];
  for (const char* key : {"hdr", "display", "dolby_vision", "pcm"}) {
    // The keys have to be absent, not present with null or zero values.
    EXPECT_FALSE(p.Has(key)) << key;
  }
  const std::string text = RunTool({"info", file.path()}).out;
  EXPECT_EQ(Count(text, "  mastering display: R 0.17000,0.79700 G 0.13100,0.04600 B 0.70800,0.29200, white "
                        "0.31270,0.32900, 0.0050 to 1000.0000 cd/m2\n"),
            1u)
      << text;
  EXPECT_EQ(Count(text, "  content light:     max CLL 1000, max FALL 400 cd/m2\n"), 1u) << text;
  // With no rotation the text leaves the turn out, although the JSON gives it as 0.
  EXPECT_EQ(Count(text, "  display:           stereo left-right\n"), 1u) << text;
  // The full line was matched above; this shorter pattern would also find a second one with other
  // values, such as one from the plain track.
  EXPECT_EQ(Count(text, "  mastering display:"), 1u);
}

}  // namespace
