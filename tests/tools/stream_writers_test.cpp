// The framings extract writes for today's codecs: the helpers on hand-made bytes (field by field
// against the formats' definitions), and the tool on the codec test files (format named in the
// JSON result, the stream's first bytes). That ffmpeg decodes these streams frame for frame like
// the originals is scripts/check_extract.sh's job.
#ifdef NQMP4_TOOL_PATH

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream_writers.h"
#include "tool_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(StreamWritersTest, IvfHeadersCarryTheFieldsInLittleEndian) {
  const Bytes h = nqmp4tool::IvfFileHeader("VP90", 640, 360, 12800, 7);
  ASSERT_EQ(h.size(), 32u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "DKIF");
  EXPECT_EQ(h[6], 32);  // header size
  EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 12), "VP90");
  EXPECT_EQ(h[12] | h[13] << 8, 640);
  EXPECT_EQ(h[14] | h[15] << 8, 360);
  EXPECT_EQ(Le32(h, 16), 12800u);
  EXPECT_EQ(Le32(h, 20), 1u);
  EXPECT_EQ(Le32(h, 24), 7u);
  const Bytes f = nqmp4tool::IvfFrameHeader(1000, 0x100000002ull);
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(Le32(f, 0), 1000u);
  EXPECT_EQ(Le32(f, 4), 2u);
  EXPECT_EQ(Le32(f, 8), 1u);
}

TEST(StreamWritersTest, FlacHeaderMarksOnlyTheLastBlockLast) {
  // STREAMINFO (34 bytes) wrongly marked last, then a PADDING block of 2 bytes not marked.
  Bytes blocks = {0x80, 0, 0, 34};
  blocks.resize(4 + 34, 0x11);
  blocks.insert(blocks.end(), {0x01, 0, 0, 2, 0, 0});
  Bytes out;
  std::string why;
  ASSERT_TRUE(nqmp4tool::FlacStreamHeader(blocks.data(), blocks.size(), &out, &why)) << why;
  ASSERT_EQ(out.size(), 4 + blocks.size());
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "fLaC");
  EXPECT_EQ(out[4], 0x00);       // STREAMINFO, not last
  EXPECT_EQ(out[4 + 38], 0x81);  // PADDING, last
  Bytes cut(blocks.begin(), blocks.begin() + 20);
  EXPECT_FALSE(nqmp4tool::FlacStreamHeader(cut.data(), cut.size(), &out, &why));
  EXPECT_FALSE(nqmp4tool::FlacStreamHeader(blocks.data(), 0, &out, &why));
}

TEST(StreamWritersTest, OggOpusHeadRestatesTheOpusSpecificBox) {
  // dOps: version 0, 2 channels, pre-skip 312, 48000 Hz, gain -256, family 0.
  const Bytes dops = {0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0xFF, 0x00, 0};
  nqmp4tool::OggOpusWriter w;
  Bytes out;
  std::string why;
  ASSERT_TRUE(w.Begin(dops.data(), dops.size(), &out, &why)) << why;
  // First page: "OggS", version 0, beginning of stream, granule 0, one segment of 19 bytes.
  ASSERT_GT(out.size(), 28u + 19);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "OggS");
  EXPECT_EQ(out[5], 0x02);
  EXPECT_EQ(out[26], 1);
  EXPECT_EQ(out[27], 19);
  const Bytes head(out.begin() + 28, out.begin() + 28 + 19);
  const Bytes want = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0x00, 0xFF, 0};
  EXPECT_EQ(head, want);
  // A family other than 0 needs the stream counts and one mapping byte per channel.
  const Bytes short_map = {0, 6, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 1, 4, 2, 0, 4};
  EXPECT_FALSE(nqmp4tool::OggOpusWriter().Begin(short_map.data(), short_map.size(), &out, &why));
  EXPECT_FALSE(nqmp4tool::OggOpusWriter().Begin(dops.data(), 10, &out, &why));
  // Audio pages count the granule position on and end with end of stream.
  Bytes page;
  const uint8_t packet[3] = {0xFC, 0xFF, 0xFE};
  w.Packet(packet, sizeof packet, 960, false, &page);
  w.Packet(packet, sizeof packet, 312, true, &page);
  ASSERT_EQ(page.size(), 2 * (27 + 1 + 3u));
  EXPECT_EQ(page[5], 0x00);
  EXPECT_EQ(Le32(page, 6), 960u);
  EXPECT_EQ(page[31 + 5], 0x04);
  EXPECT_EQ(Le32(page, 31 + 6), 1272u);
}

struct FormatCase {
  const char* file;
  uint32_t track;
  const char* format;
  std::string magic;  // the stream's first bytes
};

class ExtractFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(ExtractFormatTest, NamesItsFormatAndWritesItsHeader) {
  NQ_REQUIRE_TOOL();
  const FormatCase& c = GetParam();
  char name[] = "/tmp/nqmp4_extract_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const nqtest::ToolResult r = nqtest::RunTool({"extract", "--json", "--no-progress",
                                                nqtest::MediaPath(nqtest::MediaDir::kTestData, c.file), "--track",
                                                std::to_string(c.track), "-o", name});
  std::ifstream in(name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(name);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  nqtest::Json doc;
  std::string error;
  ASSERT_TRUE(nqtest::Json::Parse(r.out, &doc, &error)) << error;
  EXPECT_EQ(doc["format"].AsString(), c.format);
  EXPECT_TRUE(doc["complete"].AsBool());
  EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExtractFormatTest,
    testing::Values(FormatCase{"hevc_aac.mp4", 1, "hevc-annexb", std::string("\0\0\0\1\x40\x01", 6)},
                    FormatCase{"hevc_aac.mp4", 2, "adts", "\xFF\xF1"},
                    FormatCase{"av1_opus.mp4", 1, "av1-ivf", "DKIF"},
                    FormatCase{"av1_opus.mp4", 2, "ogg-opus", "OggS"},
                    FormatCase{"vp9_opus51.mp4", 1, "vp9-ivf", "DKIF"},
                    FormatCase{"vp8.mp4", 1, "vp8-ivf", "DKIF"},
                    FormatCase{"flac.mp4", 1, "flac", "fLaC"},
                    FormatCase{"ac3_51.mp4", 1, "raw", "\x0B\x77"},
                    FormatCase{"eac3_51.mp4", 1, "raw", "\x0B\x77"},
                    FormatCase{"mp3.mp4", 1, "raw", "\xFF"},
                    FormatCase{"alac.m4a", 1, "raw", ""}),
    [](const testing::TestParamInfo<FormatCase>& i) {
      std::string n = std::string(i.param.file) + "_" + std::to_string(i.param.track);
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

}  // namespace

#endif  // NQMP4_TOOL_PATH
