// The fragmented files made with ffmpeg (tests/data/frag_*.mp4) and the
// fragmented file of the shared media: beyond reading in order (the track
// files test), every reading function against ffprobe's rows: pieces, samples
// by number in shuffled order, random access stepping both ways, seeks by
// composition time. And what the strict open makes of the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "fragment_check.h"
#include "support/expected_tables.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

namespace fs = std::filesystem;

struct FragmentFile {
  std::string name;
  std::string media;
  std::string table;
};

void PrintTo(const FragmentFile& f, std::ostream* os) { *os << f.media; }

std::vector<FragmentFile> Files() {
  std::vector<FragmentFile> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(nqtest::MediaDirPath(nqtest::MediaDir::kTestData), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("frag_", 0) != 0 || entry.path().extension() != ".mp4") continue;
    files.push_back({name, entry.path().string(), entry.path().string() + ".txt"});
  }
  fs::path shared = fs::path(nqtest::MediaDirPath(nqtest::MediaDir::kShared)) / "sample_ac3_fragmented.mp4";
  if (fs::exists(shared, ec)) {
    files.push_back({"shared_sample_ac3_fragmented.mp4", shared.string(),
                     nqtest::MediaPath(nqtest::MediaDir::kTestData, "shared/sample_ac3_fragmented.mp4.txt")});
  }
  std::sort(files.begin(), files.end(), [](const FragmentFile& a, const FragmentFile& b) { return a.name < b.name; });
  return files;
}

std::string Label(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

class FragmentFiles : public testing::TestWithParam<FragmentFile> {};

TEST_P(FragmentFiles, EveryReadingFunctionAgreesWithFfprobe) {
  const FragmentFile& f = GetParam();
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(f.table, &tracks, &error)) << error;
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(f.media);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_FRAGMENTS};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(f.media.c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  for (const nqtest::ExpectedTrack& t : tracks) {
    std::vector<nqtest::Row> rows;
    for (const auto& s : t.samples) rows.push_back({s.dts, s.cts, s.size, s.pos, s.sync});
    nqtest::CheckTrackRows(file.get(), t.id, rows, bytes);
  }
}

TEST_P(FragmentFiles, TheSpecifiedOpenSeesOnlyTheMoovSamples) {
  const FragmentFile& f = GetParam();
  std::vector<nqtest::ExpectedTrack> tracks;
  std::string error;
  ASSERT_TRUE(nqtest::LoadExpectedTables(f.table, &tracks, &error)) << error;
  Mp4CoreFile* a = nullptr;
  Mp4CoreFile* b = nullptr;
  ASSERT_EQ(nqmp4corefile_open(f.media.c_str(), 0, &a), MP4_OK);
  nqtest::FilePtr strict(a);
  // Options with no flag set (and no options at all) are the strict open.
  Mp4OpenOptions none{sizeof(Mp4OpenOptions), 0};
  ASSERT_EQ(nqmp4corefile_open_with_options(f.media.c_str(), &none, &b), MP4_OK);
  nqtest::FilePtr same(b);
  uint32_t fragments = 0, samples = 0;
  EXPECT_EQ(nqmp4corefile_get_fragment_info(b, 0, &fragments, &samples), MP4_ERROR);
  for (const nqtest::ExpectedTrack& t : tracks) {
    nqtest::TrackPtr x(nqmp4coretrack_open(a, t.id));
    nqtest::TrackPtr y(nqmp4coretrack_open(b, t.id));
    ASSERT_EQ(x == nullptr, y == nullptr);
    // The fragment samples are never part of the track.
    if (x != nullptr) {
      EXPECT_LT(nqmp4coretrack_get_sample_count(x.get()), t.samples.size());
      EXPECT_EQ(nqmp4coretrack_get_sample_count(x.get()), nqmp4coretrack_get_sample_count(y.get()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FragmentFiles, testing::ValuesIn(Files()),
                         [](const testing::TestParamInfo<FragmentFile>& info) { return Label(info.param.name); });

}  // namespace
