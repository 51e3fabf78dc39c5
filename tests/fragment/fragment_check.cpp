/*
 * Replays one track through the reading API and compares what comes back with the expected rows
 * and the raw bytes of the file. All passes share a single handle, so each starts where the last
 * one left it or seeks first: in-order reading relies on the fresh handle standing at sample 0,
 * and the later passes seek. Failed ASSERTs end only the function they stand in, so a caller goes
 * on to its next track.
 */
#include "fragment_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/memory_source.h"

namespace nqtest {

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Dts(const Mp4CoreSample& s) { return (uint64_t{s.dts_high} << 32) | s.dts_low; }
uint64_t Cts(const Mp4CoreSample& s) { return (uint64_t{s.cts_high} << 32) | s.cts_low; }

// Reads the whole sample at the handle's place; false on a failed piece.
bool ReadWhole(Mp4CoreTrack* t, uint32_t capacity, std::vector<uint8_t>* out, Mp4CoreSample* first) {
  out->clear();
  std::vector<uint8_t> piece_buffer(capacity);
  // Ends only on a failed read or on the last-piece flag, so an empty sample must carry that flag
  // too.
  for (int pieces = 0;; ++pieces) {
    Mp4CoreSample piece{};
    piece.buffer = piece_buffer.data();
    if (nqmp4coretrack_get_next_sample(t, &piece, capacity) != MP4_OK) return false;
    // The caller compares the times of the first piece; later pieces add only bytes.
    if (pieces == 0) *first = piece;
    out->insert(out->end(), piece_buffer.begin(), piece_buffer.begin() + piece.size);
    if ((piece.flags & MP4_SAMPLE_LAST_PIECE) != 0) return true;
  }
}

}  // namespace

void CheckTrackRows(Mp4CoreFile* file, uint32_t id, const std::vector<Row>& rows, const std::vector<uint8_t>& bytes) {
  SCOPED_TRACE(testing::Message() << "track " << id);
  TrackPtr track(nqmp4coretrack_open(file, id));
  ASSERT_NE(track, nullptr);
  Mp4CoreTrack* t = track.get();
  uint32_t n = static_cast<uint32_t>(rows.size());
  ASSERT_EQ(nqmp4coretrack_get_sample_count(t), n);
  auto bytes_of = [&](const Row& r) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(r.pos), bytes.begin() + static_cast<long>(r.pos + r.size));
  };

  // In order, in pieces of 7 bytes.
  uint64_t total = 0;
  // With 7 bytes a call, a 30-byte sample needs at least five pieces, which exercises resuming
  // inside a sample.
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t pos = 0;
    // Position and size are asked before the read, because reading the sample moves the handle to
    // the next one.
    ASSERT_EQ(nqmp4coretrack_get_next_sample_position_in_file(t, &pos), MP4_OK);
    EXPECT_EQ(pos, rows[i].pos) << "sample " << i;
    EXPECT_EQ(nqmp4coretrack_get_next_sample_size(t), rows[i].size) << "sample " << i;
    Mp4CoreSample first{};
    ASSERT_TRUE(ReadWhole(t, 7, &got, &first)) << "sample " << i;
    EXPECT_EQ(Dts(first), rows[i].dts) << "sample " << i;
    EXPECT_EQ(Cts(first), rows[i].cts) << "sample " << i;
    EXPECT_EQ(got, bytes_of(rows[i])) << "sample " << i;
    total += rows[i].size;
  }
  Mp4CoreSample end{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(t, &end, 64), MP4_NO_MORE_SAMPLES);
  uint32_t size = 0, count = 0;
  ASSERT_EQ(nqmp4coretrack_get_track_size(t, &size, &count), MP4_OK);
  EXPECT_EQ(size, total);
  EXPECT_EQ(count, n);

  // By number, shuffled.
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  // Seeding with the track id repeats the same order on every run, so a failure can be reproduced.
  std::shuffle(order.begin(), order.end(), std::mt19937(id));
  for (uint32_t i : order) {
    ASSERT_EQ(nqmp4coretrack_seekto_sample(t, i), MP4_OK) << "sample " << i;
    Mp4CoreSample first{};
    ASSERT_TRUE(ReadWhole(t, UINT16_MAX, &got, &first)) << "sample " << i;
    EXPECT_EQ(Dts(first), rows[i].dts) << "sample " << i;
    EXPECT_EQ(Cts(first), rows[i].cts) << "sample " << i;
    EXPECT_EQ(got, bytes_of(rows[i])) << "sample " << i;
  }
  EXPECT_EQ(nqmp4coretrack_seekto_sample(t, n), MP4_ERROR);

  // The sync samples: counted, and reached by stepping forwards and backwards.
  std::vector<uint32_t> sync;
  for (uint32_t i = 0; i < n; ++i)
    if (rows[i].sync) sync.push_back(i);
  EXPECT_EQ(nqmp4coretrack_get_random_access_sample_count(t), sync.size());
  EXPECT_EQ(nqmp4coretrack_is_random_seekable(t), sync.size() == n ? 1u : 0u);
  // Everything below needs at least one sync sample: front() and back() are undefined on an empty
  // vector.
  if (sync.empty()) return;
  ASSERT_EQ(nqmp4coretrack_seekto_sample(t, sync.front()), MP4_OK);
  std::vector<uint64_t> forward, backward, want;
  for (uint32_t i : sync) want.push_back(rows[i].dts);
  // The last sync sample arrives together with MP4_NO_MORE_SAMPLES, so its time is stored before
  // the break. The extra turn lets one sample too many show up as a mismatch while still bounding
  // the loop.
  for (size_t k = 0; k <= sync.size(); ++k) {
    Mp4CoreSample s{};
    Mp4Status status = nqmp4coretrack_get_next_random_access_point(t, &s, UINT32_MAX);
    ASSERT_TRUE(status == MP4_OK || status == MP4_NO_MORE_SAMPLES) << status;
    forward.push_back(Dts(s));
    if (status == MP4_NO_MORE_SAMPLES) break;
  }
  EXPECT_EQ(forward, want);
  // The backward walk starts on the last sync sample and must return that sample first.
  ASSERT_EQ(nqmp4coretrack_seekto_sample(t, sync.back()), MP4_OK);
  for (size_t k = 0; k <= sync.size(); ++k) {
    Mp4CoreSample s{};
    Mp4Status status = nqmp4coretrack_get_prev_random_access_point(t, &s, UINT32_MAX);
    ASSERT_TRUE(status == MP4_OK || status == MP4_NO_MORE_SAMPLES) << status;
    backward.push_back(Dts(s));
    if (status == MP4_NO_MORE_SAMPLES) break;
  }
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(backward, want);

  // By composition time: the sync sample nearest the time (the earlier on a
  // tie), at every sync time, between them and beyond both ends.
  std::vector<uint64_t> times = {0, rows.back().cts + 100000};
  for (uint32_t i : sync) {
    times.push_back(rows[i].cts);
    times.push_back(rows[i].cts + 1);
    // At time 0 the subtraction would wrap to the largest uint64_t.
    if (rows[i].cts > 0) times.push_back(rows[i].cts - 1);
  }
  for (uint64_t time : times) {
    uint32_t best = sync.front();
    auto distance = [time](uint64_t c) { return c > time ? c - time : time - c; };
    // The strict comparison keeps the earlier row on a tie: with sync times 0 and 200, time 100 is
    // equally far from both and picks 0.
    for (uint32_t i : sync)
      if (distance(rows[i].cts) < distance(rows[best].cts)) best = i;
    uint64_t actual = 0;
    ASSERT_EQ(nqmp4coretrack_seekto_CTS(t, time, &actual), MP4_OK) << "time " << time;
    EXPECT_EQ(actual, rows[best].cts) << "time " << time;
    Mp4CoreSample s{};
    // Reading on proves that the seek moved the handle to that sample, not just that it reported
    // the right time.
    ASSERT_EQ(nqmp4coretrack_get_next_sample(t, &s, UINT32_MAX), MP4_OK);
    EXPECT_EQ(Dts(s), rows[best].dts) << "time " << time;
  }
}

}  // namespace nqtest
