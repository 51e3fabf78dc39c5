// Traffic figures of the HTTP source for a player's typical calls, printed
// (not asserted as speed): requests and bytes for the open with the movie
// box first and last, a whole-track read, 100 random seeks with one sample
// each, and a whole-track read over a connection reset on every 10th
// request. The bytes read are checked; reading on may transfer at most 1.02
// times the file, and a seek with its sample at most the sample and 32 KiB
// on average.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/handles.h"
#include "platform/nq_http.h"
#include "support/http_test_server.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

nqtest::MovieSpec MeasureSpec(bool moov_first) {
  nqtest::MovieSpec movie_spec;
  movie_spec.moov_first = moov_first;
  nqtest::TrackSpec video;  // 1500 frames of 2-10 KB, a key frame every 30
  for (uint32_t i = 0; i < 1500; ++i) video.sizes.push_back(2000 + (i * 7919) % 8000);
  video.has_stss = true;
  for (uint32_t s = 1; s <= 1500; s += 30) video.sync.push_back(s);
  video.timescale = 44100;
  video.stts = {{1500, 2048}};  // one frame per two audio packets, as the chunks lie
  video.ctts = {{1500, 2048}};
  nqtest::TrackSpec audio;  // 3000 packets of 200-500 bytes, 2 per chunk
  audio.track_id = 2;
  audio.handler = "soun";
  audio.timescale = 44100;
  for (uint32_t i = 0; i < 3000; ++i) audio.sizes.push_back(200 + (i * 31) % 300);
  audio.samples_per_chunk = 2;
  audio.stts = {{3000, 1024}};
  movie_spec.tracks = {video, audio};
  return movie_spec;
}

struct Figures {
  uint64_t requests = 0, bytes = 0, retries = 0;
};

Figures Delta(Mp4CoreFile* file) {
  nq::HttpStats s{};
  nq::GetHttpStats(file, &s);
  return {s.requests, s.bytes_received, s.retries};
}

void ResetOf(Mp4CoreFile* file) {
  nq::ResetHttpStats(nq::HttpHandleOf(file->stream));
}

bool SampleMatches(const std::vector<uint8_t>& bytes, size_t track, uint32_t sample, uint32_t size) {
  if (bytes.size() != size) return false;
  for (uint32_t j = 0; j < size; ++j) {
    if (bytes[j] != nqtest::SampleByte(track, sample, j)) return false;
  }
  return true;
}

TEST(HttpMeasure, TrafficOfOpenReadAndSeek) {
  if (!nq::HttpAvailable()) GTEST_SKIP() << "built without libcurl";
  for (bool moov_first : {true, false}) {
    nqtest::MovieSpec movie_spec = MeasureSpec(moov_first);
    nqtest::BuiltMovie movie = nqtest::BuildMovie(movie_spec);
    uint64_t video_bytes = 0;
    for (uint32_t s : movie_spec.tracks[0].sizes) video_bytes += s;
    nqtest::HttpTestServer server(movie.bytes);
    ASSERT_TRUE(server.Start());
    const char* label = moov_first ? "moov first" : "moov last";

    Mp4CoreFile* raw_file = nullptr;
    ASSERT_EQ(nqmp4corefile_open(server.Url().c_str(), 0, &raw_file), MP4_OK);
    nqtest::FilePtr file(raw_file);
    Figures open = Delta(file.get());

    // The whole video track.
    ResetOf(file.get());
    nqtest::TrackPtr video(nqmp4coretrack_open(file.get(), 1));
    ASSERT_TRUE(video);
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t count = 0;
    for (;; ++count) {
      Mp4CoreSample piece{};
      piece.buffer = buffer.data();
      Mp4Status s = nqmp4coretrack_get_next_sample(video.get(), &piece, static_cast<uint32_t>(buffer.size()));
      if (s == MP4_NO_MORE_SAMPLES) break;
      ASSERT_EQ(s, MP4_OK);
      ASSERT_TRUE(SampleMatches(std::vector<uint8_t>(buffer.begin(), buffer.begin() + piece.size), 0, count,
                                movie_spec.tracks[0].sizes[count]))
          << "sample " << count;
    }
    EXPECT_EQ(count, 1500u);
    Figures track = Delta(file.get());

    // Both tracks in turn, as a player interleaves them by time.
    ResetOf(file.get());
    nqtest::TrackPtr v(nqmp4coretrack_open(file.get(), 1));
    nqtest::TrackPtr a(nqmp4coretrack_open(file.get(), 2));
    ASSERT_TRUE(v && a);
    uint32_t vn = 0, an = 0;
    bool v_done = false, a_done = false;
    while (!v_done || !a_done) {
      // By decoding time: 2048 per frame against 1024 per packet, both at 44100 Hz.
      bool take_video = !v_done && (a_done || uint64_t{vn} * 2048 <= uint64_t{an} * 1024);
      Mp4CoreSample piece{};
      piece.buffer = buffer.data();
      Mp4Status s = nqmp4coretrack_get_next_sample(take_video ? v.get() : a.get(), &piece,
                                                   static_cast<uint32_t>(buffer.size()));
      if (s == MP4_NO_MORE_SAMPLES) {
        (take_video ? v_done : a_done) = true;
        continue;
      }
      ASSERT_EQ(s, MP4_OK);
      ++(take_video ? vn : an);
    }
    EXPECT_EQ(vn, 1500u);
    EXPECT_EQ(an, 3000u);
    Figures both = Delta(file.get());

    // 100 random seeks, one sample each.
    ResetOf(file.get());
    std::mt19937 rng(5);
    uint64_t sought_bytes = 0;
    for (int i = 0; i < 100; ++i) {
      uint32_t target = rng() % 1500;
      sought_bytes += movie_spec.tracks[0].sizes[target];
      ASSERT_EQ(nqmp4coretrack_seekto_sample(video.get(), target), MP4_OK);
      Mp4CoreSample piece{};
      piece.buffer = buffer.data();
      ASSERT_EQ(nqmp4coretrack_get_next_sample(video.get(), &piece, static_cast<uint32_t>(buffer.size())), MP4_OK);
      ASSERT_TRUE(SampleMatches(std::vector<uint8_t>(buffer.begin(), buffer.begin() + piece.size), 0, target,
                                movie_spec.tracks[0].sizes[target]));
    }
    Figures seeks = Delta(file.get());

    // The whole video track again, on a new open, with every 10th request
    // cut by a reset in the middle of its body.
    Figures resumed;
    uint64_t resets = 0;
    {
      nqtest::HttpTestServer faulty(movie.bytes);
      ASSERT_TRUE(faulty.Start());
      faulty.SetFault(nqtest::HttpTestServer::Fault::kResetMidBody, 10, UINT64_MAX, 10);
      Mp4CoreFile* raw_resumed = nullptr;
      ASSERT_EQ(nqmp4corefile_open(faulty.Url().c_str(), 0, &raw_resumed), MP4_OK);
      nqtest::FilePtr resumed_file(raw_resumed);
      nqtest::TrackPtr track_again(nqmp4coretrack_open(resumed_file.get(), 1));
      ASSERT_TRUE(track_again);
      for (uint32_t n = 0;; ++n) {
        Mp4CoreSample piece{};
        piece.buffer = buffer.data();
        Mp4Status s = nqmp4coretrack_get_next_sample(track_again.get(), &piece, static_cast<uint32_t>(buffer.size()));
        if (s == MP4_NO_MORE_SAMPLES) {
          EXPECT_EQ(n, 1500u);
          break;
        }
        ASSERT_EQ(s, MP4_OK) << nqmp4_last_network_error();
        ASSERT_TRUE(SampleMatches(std::vector<uint8_t>(buffer.begin(), buffer.begin() + piece.size), 0, n,
                                  movie_spec.tracks[0].sizes[n]))
            << "sample " << n;
      }
      resumed = Delta(resumed_file.get());
      resets = faulty.FaultsMade();
    }

    std::printf("[%s] file %zu bytes, video samples %llu bytes\n", label, movie.bytes.size(),
                static_cast<unsigned long long>(video_bytes));
    std::printf("  open:               %4llu requests %9llu bytes\n", (unsigned long long)open.requests,
                (unsigned long long)open.bytes);
    std::printf("  whole video track:  %4llu requests %9llu bytes\n", (unsigned long long)track.requests,
                (unsigned long long)track.bytes);
    std::printf("  both tracks:        %4llu requests %9llu bytes (%.3f x file)\n",
                (unsigned long long)both.requests, (unsigned long long)both.bytes,
                double(both.bytes) / double(movie.bytes.size()));
    std::printf("  100 random seeks:   %4llu requests %9llu bytes (%llu per seek, samples %llu)\n",
                (unsigned long long)seeks.requests, (unsigned long long)seeks.bytes,
                (unsigned long long)(seeks.bytes / 100), (unsigned long long)(sought_bytes / 100));
    std::printf("  video, resets:      %4llu requests %9llu bytes (%.3f x file), %llu resets, %llu retries\n",
                (unsigned long long)resumed.requests, (unsigned long long)resumed.bytes,
                double(resumed.bytes) / double(movie.bytes.size()), (unsigned long long)resets,
                (unsigned long long)resumed.retries);
    // Playing the file through transfers little more than the file.
    const uint64_t file_limit = movie.bytes.size() + movie.bytes.size() / 50;
    EXPECT_LE(both.bytes, file_limit);
    EXPECT_LE(track.bytes, file_limit);
    // A seek costs its sample and a little more: the tables' blocks and the
    // rounding.
    EXPECT_LE(seeks.bytes, sought_bytes + 100u * 32 * 1024);
    // Every reset costs one retry, and the resumed transfers fetch nothing twice.
    EXPECT_GT(resets, 0u);
    EXPECT_EQ(resumed.retries, resets);
    EXPECT_LE(resumed.bytes, file_limit);
  }
}

}  // namespace
