// Over HTTP the open of a fragmented file costs no request per fragment: the
// fragments are walked as far as the questions asked need.
#include <gtest/gtest.h>

#include "api/nqmp4core.h"
#include "support/fragment_builder.h"
#include "support/http_test_server.h"
#include "support/memory_source.h"

namespace {

using nqtest::FragmentedSpec;
using nqtest::FragmentSpec;
using nqtest::kNonSync;
using nqtest::RunSpec;
using nqtest::TrafSpec;
using nqtest::TrexSpec;

TEST(FragmentsOverHttp, TheOpenCostsNoRequestPerFragment) {
  FragmentedSpec spec;
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.handler = "vide";
  spec.movie.tracks = {video};
  spec.trex = {TrexSpec{1, 1, 40, 0, kNonSync}};
  const uint32_t kFragments = 40;
  for (uint32_t f = 0; f < kFragments; ++f) {
    TrafSpec t;
    t.track_id = 1;
    t.tfdt = uint64_t{f} * 2 * 40;
    RunSpec r;
    r.count = 2;
    r.sizes = {100000, 30000 + f};  // each fragment's data beyond the read-ahead
    r.first_sample_flags = 0;
    t.runs = {r};
    spec.fragments.push_back(FragmentSpec{{t}});
  }
  nqtest::BuiltFragmented built = nqtest::BuildFragmented(spec);
  nqtest::HttpTestServer server(built.bytes);
  ASSERT_TRUE(server.Start());

  // The strict open scans every top-level box: a request per fragment.
  Mp4CoreFile* strict = nullptr;
  ASSERT_EQ(nqmp4corefile_open(server.Url().c_str(), 0, &strict), MP4_OK);
  nqmp4corefile_close(strict);
  uint64_t strict_requests = server.FileRequests();
  EXPECT_GE(strict_requests, kFragments / 2);

  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  ASSERT_EQ(nqmp4corefile_open_with_options(server.Url().c_str(), &options, &raw), MP4_OK);
  nqtest::FilePtr file(raw);
  uint64_t at_open = server.FileRequests();
  EXPECT_LT(at_open - strict_requests, 8u);

  // Opening the track walks to its first sample; the count walks them all.
  nqtest::TrackPtr track(nqmp4coretrack_open(raw, 1));
  ASSERT_NE(track, nullptr);
  EXPECT_LT(server.FileRequests() - at_open, 4u);
  ASSERT_EQ(nqmp4coretrack_get_sample_count(track.get()), 2 * kFragments);
  EXPECT_GE(server.FileRequests(), at_open + kFragments / 2);
  const auto& rows = built.Of(1);
  ASSERT_EQ(nqmp4coretrack_seekto_sample(track.get(), 2 * kFragments - 1), MP4_OK);
  uint64_t pos = 0;
  ASSERT_EQ(nqmp4coretrack_get_next_sample_position_in_file(track.get(), &pos), MP4_OK);
  EXPECT_EQ(pos, rows.back().pos);
  std::vector<uint8_t> buffer(rows.back().size);
  Mp4CoreSample s{};
  s.buffer = buffer.data();
  ASSERT_EQ(nqmp4coretrack_get_next_sample(track.get(), &s, static_cast<uint32_t>(buffer.size())), MP4_OK);
  EXPECT_EQ(s.dts_low, rows.back().dts);
  EXPECT_EQ(buffer.back(), built.bytes[rows.back().pos + rows.back().size - 1]);
}

}  // namespace
