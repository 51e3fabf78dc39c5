// A recording that grows while it is read: the file is written fragment by
// fragment (and half a fragment at a time), the file handle is refreshed
// after each step, and track handles opened at the start see every new
// sample, whole fragments only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/fragment_builder.h"
#include "support/memory_source.h"

namespace {

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::kNonSync;
using nqtest::RunSpec;
using nqtest::TrafSpec;
using nqtest::TrexSpec;

class GrowingFile {
 public:
  GrowingFile() {
    char name[] = "/tmp/nqmp4_growing_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~GrowingFile() { std::remove(path_.c_str()); }
  // Makes the file hold the first `n` bytes of `bytes`.
  void GrowTo(const std::vector<uint8_t>& bytes, size_t n) {
    FILE* f = std::fopen(path_.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data() + written_, 1, n - written_, f), n - written_);
    std::fclose(f);
    written_ = n;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  size_t written_ = 0;
};

FragmentedSpec Recording(uint32_t fragments) {
  FragmentedSpec spec;
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.handler = "vide";
  spec.movie.tracks = {video};
  spec.trex = {TrexSpec{1, 1, 40, 0, kNonSync}};
  for (uint32_t f = 0; f < fragments; ++f) {
    TrafSpec t;
    t.track_id = 1;
    t.tfdt = uint64_t{f} * 4 * 40;
    RunSpec r;
    r.count = 4;
    r.sizes = {50 + f, 20, 21, 22};
    r.first_sample_flags = 0;
    t.runs = {r};
    spec.fragments.push_back(FragmentSpec{{t}});
  }
  return spec;
}

TEST(Refresh, HandlesOpenedAtTheStartSeeEveryCompletedFragment) {
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(Recording(3));
  const auto& rows = built.Of(1);
  // Where the first fragment begins: the end of the file without fragments.
  const size_t moov_end = nqtest::BuildFragmented(Recording(0)).bytes.size();
  GrowingFile file;
  file.GrowTo(built.bytes, moov_end);

  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(file.path().c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr handle(raw);
  nqtest::TrackPtr reader(nqmp4coretrack_open(raw, 1));  // reads everything in order
  nqtest::TrackPtr seeker(nqmp4coretrack_open(raw, 1));  // steps between random access points
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_sample_count(reader.get()), 0u);
  Mp4CoreSample s{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(reader.get(), &s, UINT32_MAX), MP4_NO_MORE_SAMPLES);

  uint32_t delivered = 0;
  auto read_new = [&](uint32_t want_count) {
    EXPECT_EQ(nqmp4coretrack_get_sample_count(reader.get()), want_count);
    std::vector<uint8_t> buffer(256);
    while (true) {
      Mp4CoreSample piece{};
      piece.buffer = buffer.data();
      Mp4Status status = nqmp4coretrack_get_next_sample(reader.get(), &piece, 256);
      if (status == MP4_NO_MORE_SAMPLES) break;
      ASSERT_EQ(status, MP4_OK) << "sample " << delivered;
      ASSERT_LT(delivered, rows.size());
      EXPECT_EQ(piece.dts_low, rows[delivered].dts) << "sample " << delivered;
      EXPECT_EQ(piece.size, rows[delivered].size) << "sample " << delivered;
      EXPECT_EQ(buffer[0], built.bytes[rows[delivered].pos]) << "sample " << delivered;
      ++delivered;
    }
    EXPECT_EQ(delivered, want_count);
  };

  for (size_t f = 0; f < built.fragment_ends.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "fragment " << f);
    size_t start = f == 0 ? moov_end : built.fragment_ends[f - 1];
    size_t end = built.fragment_ends[f];
    // Half a fragment (the moof whole, its mdat not): nothing new yet.
    file.GrowTo(built.bytes, start + (end - start) * 3 / 4);
    ASSERT_EQ(nqmp4corefile_refresh(raw), MP4_OK);
    read_new(static_cast<uint32_t>(4 * f));
    file.GrowTo(built.bytes, end);
    ASSERT_EQ(nqmp4corefile_refresh(raw), MP4_OK);
    read_new(static_cast<uint32_t>(4 * (f + 1)));
    EXPECT_EQ(nqmp4coretrack_get_random_access_sample_count(seeker.get()), f + 1);
    uint32_t fragments = 0, samples = 0;
    ASSERT_EQ(nqmp4corefile_get_fragment_info(raw, 1, &fragments, &samples), MP4_OK);
    EXPECT_EQ(fragments, f + 1);
    // A refresh with nothing new changes nothing.
    ASSERT_EQ(nqmp4corefile_refresh(raw), MP4_OK);
    EXPECT_EQ(nqmp4coretrack_get_sample_count(reader.get()), 4 * (f + 1));
  }
  // The second handle reaches the last random access point by stepping.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(seeker.get(), 0), MP4_OK);
  std::vector<uint64_t> points;
  for (int k = 0; k < 4; ++k) {
    Mp4CoreSample p{};
    Mp4Status status = nqmp4coretrack_get_next_random_access_point(seeker.get(), &p, UINT32_MAX);
    points.push_back(p.dts_low);
    if (status != MP4_OK) break;
  }
  EXPECT_EQ(points, (std::vector<uint64_t>{0, 160, 320}));
}

}  // namespace
