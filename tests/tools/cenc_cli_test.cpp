// Common Encryption in the tool. extract --key against ffmpeg: ffmpeg's own "cenc" file decrypts to
// streams that decode frame for frame like the clear file it was made from, and the shared "cbcs"
// file decodes without a decoder error (ffmpeg 5.1 cannot decrypt that file itself; when a later
// one can, its frames are the reference). Without a key nothing is written. info's protection and
// "pssh" facts against the boxes read from the file's bytes here, field by field.
#ifdef NQMP4_TOOL_PATH

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_support.h"

namespace {

using nqtest::Json;
using nqtest::MediaDir;
using nqtest::MediaPath;
using nqtest::RunTool;
using nqtest::ToolResult;
using Bytes = std::vector<uint8_t>;

// From scripts/make_cenc_media.sh.
const char kCencKey[] = "00112233445566778899aabbccddeeff";
// The same KID in two spellings, 32 plain digits and the dashed form that the tool prints. The key
// cases below pass both, so --key has to accept either.
const char kCencKid[] = "0123456789abcdef0123456789abcdef";
const char kCencKidUuid[] = "01234567-89ab-cdef-0123-456789abcdef";
// From the shared folder's README.
const char kCbcsKey[] = "22bdb0063805260307ee5045c0f3835a";

// status is what pclose returns, a wait status and not a plain exit code, so it is only compared
// with 0. It stays -1 when the shell could not be started.
struct Command {
  int status = -1;
  std::string out;
};

// Runs a shell command, its stdout captured (stderr as the command line says).
Command Shell(const std::string& cmd) {
  Command c;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return c;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) c.out.append(buf, n);
  // Called after the output has been read to its end: pclose waits for the command, and closing
  // the pipe earlier could stop a command that is still writing.
  c.status = pclose(pipe);
  return c;
}

// A shell that cannot find the program exits with a status other than 0, so a missing ffmpeg gives
// false and not an error.
bool HaveFfmpeg() { return Shell("ffmpeg -version >/dev/null 2>&1").status == 0; }

// The frame lines of `ffmpeg -f framemd5` (comments dropped); empty when ffmpeg fails.
std::vector<std::string> FrameMd5(const std::string& input_options, const std::string& path) {
  // The options stand before -i because ffmpeg applies them to the input that follows. The path is
  // put between single quotes, so it must not contain one. With -nostdin ffmpeg leaves the test's
  // own input alone.
  const Command c = Shell("ffmpeg -v error -nostdin " + input_options + " -i '" + path + "' -f framemd5 - 2>/dev/null");
  std::vector<std::string> lines;
  // Output from a failed run is dropped, so a partly decoded file cannot pass for a complete list.
  // Callers have to check for an empty list before they rely on two lists being equal.
  if (c.status != 0) return lines;
  std::istringstream in(c.out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// A name in /tmp for a tool to write to, removed when the object goes out of scope, also when an
// assertion leaves the test early.
class TempFile {
 public:
  // mkstemp creates the file as well as choosing its name, so Exists() is true from the start. A
  // test that wants to see that nothing was written has to call Remove() first.
  TempFile() {
    char name[] = "/tmp/nqmp4_cenc_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  bool Exists() const { return std::ifstream(path_).good(); }
  void Remove() const { std::remove(path_.c_str()); }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The elementary stream goes to out and the JSON report to stdout, where the tests parse it from
// ToolResult::out. Each key gets a --key of its own, and an empty list runs the tool without any.
ToolResult Extract(const std::string& media, uint32_t track, const std::string& out,
                   const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"extract", "--json", "--no-progress", media, "--track", std::to_string(track),
                                   "-o", out};
  for (const std::string& k : keys) {
    args.push_back("--key");
    args.push_back(k);
  }
  return RunTool(args);
}

#ifdef NQMP4_HAVE_OPENSSL
#define NQ_REQUIRE_DECRYPTION() (void)0
#else
// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself;
// in a helper it would leave only the helper.
#define NQ_REQUIRE_DECRYPTION() GTEST_SKIP() << "nqmp4 built without OpenSSL"
#endif

// ---- extract --key ------------------------------------------------------------------------------

struct KeyCase {
  const char* label;
  uint32_t track;
  // Each is either KID:KEY, or a KEY alone that serves for any KID.
  std::vector<std::string> keys;
};

class CencExtractTest : public testing::TestWithParam<KeyCase> {};

TEST_P(CencExtractTest, DecodesFrameForFrameLikeTheClearOriginal) {
  NQ_REQUIRE_TOOL();
  NQ_REQUIRE_DECRYPTION();
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const KeyCase& c = GetParam();
  TempFile decrypted, clear;
  const ToolResult r = Extract(MediaPath(MediaDir::kTestData, "cenc_ctr.mp4"), c.track, decrypted.path(), c.keys);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
  EXPECT_TRUE(doc["complete"].AsBool());
  EXPECT_EQ(doc["scheme"].AsString(), "cenc");
  // Equal counts show that every sample was decrypted, not just that the run ended without an
  // error.
  EXPECT_EQ(doc["decrypted"].AsUint(), doc["sample_count"].AsUint());
  const ToolResult rc = Extract(MediaPath(MediaDir::kTestData, "cenc_ctr_clear.mp4"), c.track, clear.path(), {});
  ASSERT_EQ(rc.exit_code, 0) << rc.err;
  Json clear_doc;
  ASSERT_TRUE(Json::Parse(rc.out, &clear_doc, &why)) << why;
  EXPECT_EQ(doc["format"].AsString(), clear_doc["format"].AsString());
  const std::vector<std::string> expected = FrameMd5("", clear.path());
  // FrameMd5 is empty on failure, so without this check two failed decodes would compare as equal.
  ASSERT_FALSE(expected.empty()) << "ffmpeg decodes nothing of the clear extract";
  EXPECT_EQ(FrameMd5("", decrypted.path()), expected);
}

// The last case puts a pair for a foreign KID first, so the tool has to choose by KID and not
// simply take the first key. The labels become part of the test names and so hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, CencExtractTest,
    testing::Values(KeyCase{"video_kid_key", 1, {std::string(kCencKid) + ":" + kCencKey}},
                    KeyCase{"audio_kid_key", 2, {std::string(kCencKidUuid) + ":" + kCencKey}},
                    // A key for every KID, and a KID of its own beside another KID's key.
                    KeyCase{"video_any_kid", 1, {kCencKey}},
                    KeyCase{"audio_two_kids", 2,
                            {"ffffffffffffffffffffffffffffffff:0000000000000000000000000000000f",
                             std::string(kCencKid) + ":" + kCencKey}}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.label); });

TEST(CencExtract, WithoutTheKeyFailsAndWritesNothing) {
  NQ_REQUIRE_TOOL();
  const std::string media = MediaPath(MediaDir::kTestData, "cenc_ctr.mp4");
  // The second set has the right key under a KID that the file does not use. It must fail just
  // like no key at all, which shows that the KID decides.
  const std::vector<std::vector<std::string>> key_sets = {
      {}, {"ffffffffffffffffffffffffffffffff:" + std::string(kCencKey)}};
  for (uint32_t track : {1u, 2u}) {
    for (const auto& keys : key_sets) {
      SCOPED_TRACE("track " + std::to_string(track) + ", " + std::to_string(keys.size()) + " keys");
      TempFile out;
      // TempFile has already created the file, and the Exists() check at the end means something
      // only if it is gone before the run.
      out.Remove();
      const ToolResult r = RunTool([&] {
        std::vector<std::string> a = {"extract", "--no-progress", media, "--track", std::to_string(track), "-o",
                                      out.path()};
        for (const std::string& k : keys) a.insert(a.end(), {"--key", k});
        return a;
      }());
#ifndef NQMP4_HAVE_OPENSSL
      // Without OpenSSL a given key is refused with its own message before the KID matters. The
      // run without keys still goes on to the checks below, which hold in both builds.
      if (!keys.empty()) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("built without OpenSSL"), std::string::npos) << r.err;
        continue;
      }
#endif
      EXPECT_EQ(r.exit_code, 1) << r.out;
      // The message has to name the scheme and the KID as read from the file, so a user learns
      // which key to supply.
      EXPECT_NE(r.err.find("track " + std::to_string(track) + " is encrypted (scheme cenc, KID " + kCencKidUuid +
                           "): give --key"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(out.Exists());
    }
  }
}

// The bad keys are one of 4 digits, one with letters outside hex, a KID with nothing after the
// colon, and a key of 34 digits instead of 32. Exit code 2 marks a usage error, while a
// well-formed key that does not fit gives 1.
TEST(CencExtract, KeysThatAreNotHexAreUsageErrors) {
  NQ_REQUIRE_TOOL();
  const std::string media = MediaPath(MediaDir::kTestData, "cenc_ctr.mp4");
  const std::vector<std::string> bad = {"0011", "zz112233445566778899aabbccddeeff", std::string(kCencKid) + ":",
                                       std::string(kCencKid) + ":" + kCencKey + "00"};
  for (const std::string& key : bad) {
    const ToolResult r = RunTool({"extract", media, "--track", "1", "-o", "/dev/null", "--key", key});
    EXPECT_EQ(r.exit_code, 2) << key;
  }
  // The key is well formed here; the error is that info does not take --key.
  const ToolResult r = RunTool({"info", media, "--key", kCencKey});
  EXPECT_EQ(r.exit_code, 2);
}

// ffmpeg 5.1 stops on this file ("subsample size exceeds the packet size left"); a decoder error
// in our stream is the sign of a wrong decryption, which a wrong key shows is seen.
TEST(CbcsExtract, DecodesWithoutDecoderErrorsAndLikeFfmpegsOwnDecryption) {
  NQ_REQUIRE_TOOL();
  NQ_REQUIRE_DECRYPTION();
  const std::string media = MediaPath(MediaDir::kShared, "cbcs.mp4");
  if (!nqtest::FileExists(media)) GTEST_SKIP() << "no shared cbcs.mp4";
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  TempFile out, wrong;
  const ToolResult r = Extract(media, 1, out.path(), {kCbcsKey});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
  EXPECT_EQ(doc["format"].AsString(), "h264-annexb");
  EXPECT_EQ(doc["scheme"].AsString(), "cbcs");
  const uint64_t samples = doc["sample_count"].AsUint();
  EXPECT_EQ(doc["decrypted"].AsUint(), samples);

  // The null muxer writes no media, and stderr is sent to stdout, so the captured text is just
  // what ffmpeg complains about. The text is compared and not the exit status, since ffmpeg can
  // report decoding errors and still exit with 0.
  auto decoder_errors = [](const std::string& path) {
    return Shell("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2>&1").out;
  };
  EXPECT_EQ(decoder_errors(out.path()), "");
  const std::vector<std::string> frames = FrameMd5("", out.path());
  // One picture is expected per sample, so a decoder that silently drops frames is noticed too.
  EXPECT_EQ(frames.size(), samples);
  const std::vector<std::string> reference = FrameMd5(std::string("-decryption_key ") + kCbcsKey, media);
  // An empty reference means that this ffmpeg could not decrypt the file, and the comparison is
  // left out.
  if (!reference.empty()) {
    // framemd5 of the file carries its own time stamps: the pictures' checksums are compared.
    auto hashes = [](const std::vector<std::string>& lines) {
      std::vector<std::string> h;
      // The checksum is the last of the comma-separated fields: "0, 5, 5, 1, 460800, ab12" leaves
      // " ab12". The leading space stays on both sides and does not disturb the comparison.
      for (const std::string& l : lines) h.push_back(l.substr(l.rfind(',') + 1));
      return h;
    };
    EXPECT_EQ(hashes(frames), hashes(reference));
  }

  // Only the last digit differs from the right key. The scheme has no integrity check, so the
  // extraction itself still succeeds and the damage shows only in the decoder.
  ASSERT_EQ(Extract(media, 1, wrong.path(), {"22bdb0063805260307ee5045c0f3835b"}).exit_code, 0);
  EXPECT_NE(decoder_errors(wrong.path()), "") << "a wrong key would pass unseen";
}

// ---- info and samples ---------------------------------------------------------------------------

uint32_t Be32(const Bytes& b, size_t at) {
  // Reads a big-endian number: 00 00 01 02 gives 258. The bytes are widened first, so that a top
  // byte of 0x80 or more is not shifted into the sign bit of an int. The caller makes sure that
  // four bytes follow.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// High half of each byte first, in lower case: 0x1A becomes "1a". A count of 0 gives an empty
// string, as for a "pssh" without data.
std::string Hex(const Bytes& b, size_t at, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[b[at + i] >> 4];
    s += kDigits[b[at + i] & 15];
  }
  return s;
}

std::string Uuid(const Bytes& b, size_t at) {
  const std::string h = Hex(b, at, 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Offsets of the boxes of type `type` found in the bytes (a 32-bit size that fits before the type),
// in file order. The files tested hold no such four letters outside those boxes.
std::vector<size_t> FindBoxes(const Bytes& b, const char* type) {
  // The search moves on by one byte and not by whole boxes, so boxes nested at any depth are found
  // without parsing their parents.
  std::vector<size_t> at;
  for (size_t i = 4; i + 4 <= b.size(); ++i) {
    if (std::memcmp(&b[i], type, 4) != 0) continue;
    const uint32_t size = Be32(b, i - 4);
    // 12 bytes are the header plus version and flags, the least that a full box needs. For a type
    // found at byte 104 with size 32, the box starts at 100 and the file must have at least 132
    // bytes.
    if (size >= 12 && i - 4 + size <= b.size()) at.push_back(i - 4);
  }
  return at;
}

// The IDs are in lower case because they are looked up with the output of Uuid.
const std::map<std::string, std::string> kSystems = {
    {"edef8ba9-79d6-4ace-a3c8-27dcd51d21ed", "Widevine"},
    {"9a04f079-9840-4286-ab92-e65be0885f95", "PlayReady"},
    {"94ce86fb-07ff-4f43-adb8-93d2fa968ca2", "FairPlay"},
    {"1077efec-c0b2-4d02-ace3-3c1e52e2fb4b", "ClearKey"},
    {"5e629af5-38da-4063-8977-97ffbd9902d4", "Marlin"},
};

// The parameter is a file name in the shared media folder; a file that is not there skips its
// test.
class SharedProtected : public testing::TestWithParam<const char*> {};

TEST_P(SharedProtected, InfoGivesTheTrackEncryptionAndEveryPsshAsStored) {
  NQ_REQUIRE_TOOL();
  const std::string media = MediaPath(MediaDir::kShared, GetParam());
  if (!nqtest::FileExists(media)) GTEST_SKIP() << "no shared " << GetParam();
  const Bytes bytes = ReadAll(media);
  const ToolResult r = RunTool({"info", "--json", media});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;

  const std::vector<size_t> pssh = FindBoxes(bytes, "pssh");
  ASSERT_FALSE(pssh.empty());
  ASSERT_EQ(doc["pssh"].size(), pssh.size());
  for (size_t i = 0; i < pssh.size(); ++i) {
    SCOPED_TRACE("pssh " + std::to_string(i));
    // After the 12 bytes of header, version and flags come the system ID at +12 and, from +28, the
    // KID list (version 1 and up) and the data. With two KIDs the count is at +28, the KIDs at +32
    // and +48, the data size at +64 and the data at +68. In version 0 the data size is at +28.
    const size_t at = pssh[i];
    const Json& p = doc["pssh"][i];
    const std::string system = Uuid(bytes, at + 12);
    EXPECT_EQ(p["system_id"].AsString(), system);
    if (kSystems.count(system)) {
      EXPECT_NE(p["system"].AsString().find(kSystems.at(system)), std::string::npos) << p["system"].AsString();
    } else {
      // A system that the table does not know has to be reported as null and not under a guessed
      // name.
      EXPECT_TRUE(p["system"].IsNull());
    }
    EXPECT_EQ(p["box_size"].AsUint(), Be32(bytes, at));
    size_t cursor = at + 28;
    std::vector<std::string> kids;
    if (bytes[at + 8] >= 1) {
      const uint32_t n = Be32(bytes, cursor);
      cursor += 4;
      for (uint32_t k = 0; k < n; ++k, cursor += 16) kids.push_back(Uuid(bytes, cursor));
    }
    // An assertion and not an expectation, because the loop after it indexes the tool's list by
    // the file's count.
    ASSERT_EQ(p["kids"].size(), kids.size());
    for (size_t k = 0; k < kids.size(); ++k) EXPECT_EQ(p["kids"][k].AsString(), kids[k]);
    const uint32_t data_size = Be32(bytes, cursor);
    EXPECT_EQ(p["data_size"].AsUint(), data_size);
    EXPECT_EQ(p["data"].AsString(), Hex(bytes, cursor + 4, data_size));
  }

  // The first "tenc" is the first track's.
  const std::vector<size_t> tenc = FindBoxes(bytes, "tenc");
  ASSERT_FALSE(tenc.empty());
  // Offsets in this box: version at +8, pattern at +13, protected flag at +14, IV size at +15, KID
  // at +16 to +31, then the length of the constant IV at +32 and its bytes from +33.
  const size_t t = tenc[0];
  const uint8_t version = bytes[t + 8];
  const Json& e = doc["tracks"][0]["encryption"];
  ASSERT_FALSE(e.IsNull()) << r.out;
  EXPECT_EQ(e["default_is_protected"].AsBool(), bytes[t + 14] != 0);
  EXPECT_EQ(e["default_iv_size"].AsUint(), bytes[t + 15]);
  EXPECT_EQ(e["default_kid"].AsString(), Uuid(bytes, t + 16));
  // The byte at +13 is reserved in version 0, so it counts only from version 1. It holds two 4-bit
  // numbers: 0x19 means 1 block encrypted and 9 skipped.
  const uint8_t crypt = version >= 1 ? bytes[t + 13] >> 4 : 0, skip = version >= 1 ? bytes[t + 13] & 15 : 0;
  if (crypt == 0 && skip == 0) {
    EXPECT_TRUE(e["pattern"].IsNull());
  } else {
    EXPECT_EQ(e["pattern"]["crypt_byte_block"].AsUint(), crypt);
    EXPECT_EQ(e["pattern"]["skip_byte_block"].AsUint(), skip);
  }
  // The constant IV is stored only for protected tracks whose samples have no IVs of their own. In
  // other boxes the bytes from +32 do not belong to the fields, so they are not read.
  if (bytes[t + 14] != 0 && bytes[t + 15] == 0) {
    EXPECT_EQ(e["constant_iv"].AsString(), Hex(bytes, t + 33, bytes[t + 32]));
  } else {
    EXPECT_TRUE(e["constant_iv"].IsNull());
  }

  // The text says the same in words: the KID as 8-4-4-4-12, each system by name.
  const ToolResult text = RunTool({"info", media});
  ASSERT_EQ(text.exit_code, 0);
  EXPECT_NE(text.out.find("default KID " + Uuid(bytes, t + 16)), std::string::npos) << text.out;
  for (size_t at : pssh) {
    const std::string system = Uuid(bytes, at + 12);
    const size_t found = text.out.find(system);
    ASSERT_NE(found, std::string::npos) << text.out;
    // Start of the line that holds the ID. On the first line rfind gives npos, and adding 1 wraps
    // it to 0, the start of the text. The name is then searched only between there and the ID.
    const size_t line = text.out.rfind('\n', found) + 1;
    const std::string named = text.out.substr(line, found - line);
    if (kSystems.count(system)) {
      EXPECT_NE(named.find(kSystems.at(system)), std::string::npos) << named;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SharedProtected,
                         testing::Values("short-cenc.mp4", "cbcs.mp4", "av1-clearkey-cbcs-video.mp4"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "cbcs.mp4" becomes "cbcs_mp4". The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST(CencInfo, FfmpegsFileShowsCencWithTheScriptsKidAndNoPssh) {
  NQ_REQUIRE_TOOL();
  const ToolResult r = RunTool({"info", "--json", MediaPath(MediaDir::kTestData, "cenc_ctr.mp4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
  EXPECT_EQ(doc["pssh"].size(), 0u);
  // In track order, the video track first. These are the formats from before encryption, which the
  // protected sample entries keep beside the scheme.
  const char* formats[] = {"avc1", "mp4a"};
  ASSERT_EQ(doc["tracks"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Json& e = doc["tracks"][i]["encryption"];
    EXPECT_EQ(e["scheme"].AsString(), "cenc");
    EXPECT_EQ(e["original_format"].AsString(), formats[i]);
    EXPECT_EQ(e["default_kid"].AsString(), kCencKidUuid);
    EXPECT_EQ(e["default_iv_size"].AsUint(), 8u);
    EXPECT_TRUE(e["pattern"].IsNull());
    // Each sample brings its own 8-byte IV, so there is no constant one to report.
    EXPECT_TRUE(e["constant_iv"].IsNull());
  }
  // A clear file's tracks say so.
  const ToolResult clear = RunTool({"info", "--json", MediaPath(MediaDir::kTestData, "cenc_ctr_clear.mp4")});
  ASSERT_TRUE(Json::Parse(clear.out, &doc, &why)) << why;
  EXPECT_TRUE(doc["tracks"][0]["encryption"].IsNull());
  // The field has to be present and null. The rows of the samples command differ: for a clear
  // track they leave the field out.
  EXPECT_TRUE(doc["tracks"][0].Has("encryption"));
}

// The maps of ffmpeg's file cover each sample as ffprobe sizes it; IVs are 8 bytes and differ.
TEST(CencSamples, JsonRowsCarryEachSamplesEncryption) {
  NQ_REQUIRE_TOOL();
  const std::string media = MediaPath(MediaDir::kTestData, "cenc_ctr.mp4");
  for (uint32_t track : {1u, 2u}) {
    SCOPED_TRACE("track " + std::to_string(track));
    const ToolResult r = RunTool({"samples", "--json", media, "--track", std::to_string(track)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json doc;
    std::string why;
    ASSERT_TRUE(Json::Parse(r.out, &doc, &why)) << why;
    const Json& rows = doc["samples"];
    // With a single row the check for distinct IVs at the end would prove nothing.
    ASSERT_GT(rows.size(), 1u);
    std::set<std::string> ivs;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Json& s = rows[i];
      EXPECT_TRUE(s["encrypted"].AsBool());
      EXPECT_EQ(s["kid"].AsString(), kCencKidUuid);
      // 16 hex digits are the 8 bytes announced as default_iv_size.
      EXPECT_EQ(s["iv"].AsString().size(), 16u);
      ivs.insert(s["iv"].AsString());
      if (track == 1) {
        // ffmpeg keeps each NAL unit's length and header clear.
        ASSERT_GT(s["subsamples"].size(), 0u);
        uint64_t sum = 0;
        for (size_t k = 0; k < s["subsamples"].size(); ++k) {
          // 4 bytes of NAL unit length and 1 byte of NAL unit header make 5.
          EXPECT_GE(s["subsamples"][k][0].AsUint(), 5u);
          sum += s["subsamples"][k][0].AsUint() + s["subsamples"][k][1].AsUint();
        }
        // Each pair is clear bytes, then encrypted bytes. Pairs of 5 and 95, then 5 and 45 must
        // belong to a sample of 150 bytes; a smaller sum would leave bytes that no pair covers.
        EXPECT_EQ(sum, s["size"].AsUint());
      } else {
        // The audio samples are encrypted whole and so have no map.
        EXPECT_EQ(s["subsamples"].size(), 0u);
      }
    }
    // The set drops repeats, so equal sizes mean that no IV occurs twice. In counter mode an IV
    // used again with the same key would repeat the key stream.
    EXPECT_EQ(ivs.size(), rows.size());
  }
  // A clear track's rows have no such fields.
  const ToolResult clear =
      RunTool({"samples", "--json", MediaPath(MediaDir::kTestData, "cenc_ctr_clear.mp4"), "--track", "1"});
  Json doc;
  std::string why;
  ASSERT_TRUE(Json::Parse(clear.out, &doc, &why)) << why;
  EXPECT_FALSE(doc["samples"][0].Has("encrypted"));
}

}  // namespace

#endif  // NQMP4_TOOL_PATH
