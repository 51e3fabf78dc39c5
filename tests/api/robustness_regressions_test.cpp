// Findings of the fuzzer, each as a small fixture, and every input kept in
// fuzz/regressions run through the player sequence and the promise checks
// the way the fuzz target runs them (trailer included).
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "api/robustness_support.h"
#include "support/box_writer.h"
#include "support/lookup_promises.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "support/player_sequence.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;

nqtest::SourceBehaviour SizeHidden() {
  nqtest::SourceBehaviour b;
  b.hide_size = true;
  return b;
}

void ExpectSafe(const std::vector<uint8_t>& bytes, const nqtest::SourceBehaviour& behaviour, const std::string& what) {
  nqtest::InputResult r = nqtest::RunInput(bytes.data(), bytes.size(), behaviour);
  EXPECT_TRUE(r.report.problems.empty()) << what << ": " << r.report.problems[0];
  EXPECT_EQ(r.leaked_bytes, 0u) << what;
  EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << what;
}

TEST(FuzzRegressionTest, EveryKeptInputRunsClean) {
  std::string dir = std::string(NQ_SOURCE_DIR) + "/fuzz/regressions";
  std::vector<nqtest::MediaFile> inputs = nqtest::FilesIn(dir, "regressions");
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << dir;
  for (const nqtest::MediaFile& input : inputs) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(input.path);
    size_t file_size = 0;
    nqtest::SourceBehaviour behaviour = nqtest::DecodeTrailer(bytes.data(), bytes.size(), &file_size);
    std::vector<std::string> broken;
    nqtest::PlayerOptions options;
    options.on_every_piece = [&](const nqtest::PieceView& p) {
      nqtest::CheckDeliveredBytes(bytes.data(), file_size, p, &broken);
    };
    nqtest::InputResult r = nqtest::RunInput(bytes.data(), file_size, behaviour, options);
    EXPECT_TRUE(r.report.problems.empty()) << input.name << ": " << r.report.problems[0];
    EXPECT_EQ(r.leaked_bytes, 0u) << input.name;
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << input.name;
    if (nqtest::IsPlainSource(behaviour)) nqtest::CheckLookupOrder(bytes.data(), file_size, &broken);
    EXPECT_TRUE(broken.empty()) << input.name << ": " << broken[0];
  }
}

// A source that does not know its length cannot vouch for a box's size:
// a descriptor claiming 512 MiB in a 1 KiB file was allocated whole before
// its read failed (fuzz/regressions/oom_esds_size_unknown_source).
TEST(FuzzRegressionTest, DescriptorClaimBeyondASourceOfUnknownLength) {
  nqtest::MovieSpec m;
  nqtest::TrackSpec v;
  v.sizes = {10, 10};
  v.sample_entries = [](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "mp4v", 16, 16, [](BoxWriter& e) {
      e.FullBox("esds", 0, 0, [](BoxWriter& d) { d.Bytes({0x03, 0x05, 0x00}); }, BoxSize::Declared(0x20000000));
    });
    return 1u;
  };
  m.tracks = {v};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
  ExpectSafe(bytes, SizeHidden(), "esds of 512 MiB, size hidden");
  ExpectSafe(bytes, {}, "esds of 512 MiB, size known");
}

// The data reference table was sized from its entry count whenever the
// source's length was unknown: 2^28 entries took 2 GiB
// (fuzz/regressions/oom_dref_count_unknown_size, peak_dref_unknown_size).
TEST(FuzzRegressionTest, DataReferenceCountBeyondASourceOfUnknownLength) {
  nqtest::MovieSpec m;
  nqtest::TrackSpec v;
  v.sizes = {10, 10};
  v.extra_trak = [](BoxWriter&) {};
  m.tracks = {v};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
  // Raise the count of the one "dref" of the file.
  for (const nqtest::BoxHeader& h : nqtest::Boxes(bytes)) {
    if (std::string(h.type, 4) != "dref") continue;
    size_t at = h.start + 12;
    for (uint32_t count : {0x10000000u, 0xFFFFFFFFu}) {
      std::vector<uint8_t> mutant = bytes;
      for (int i = 0; i < 4; ++i) mutant[at + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
      ExpectSafe(mutant, SizeHidden(), "dref count " + std::to_string(count) + ", size hidden");
    }
    return;
  }
  FAIL() << "the builder wrote no dref";
}

// The diagnostic walk of a track looked up every sample the size box
// counts, although the table held three: a count of 2^31 - 1 meant two
// billion failing lookups, each scanning the time table from its start.
TEST(FuzzRegressionTest, TrackPrintWithACountFarBeyondItsTable) {
  nqtest::MovieSpec m;
  nqtest::TrackSpec v;
  v.sizes = {10, 20, 30};
  v.custom_stbl = [](BoxWriter& w) {
    w.FullBox("stsd", 0, 0, [](BoxWriter& d) { d.U32(1); nqtest::WriteVisualEntry(d, "mp4v", 16, 16); });
    w.FullBox("stts", 0, 0, [](BoxWriter& s) { s.U32(1).U32(3).U32(100); });
    w.FullBox("stsc", 0, 0, [](BoxWriter& s) { s.U32(1).U32(1).U32(3).U32(1); });
    w.FullBox("stsz", 0, 0, [](BoxWriter& s) { s.U32(0).U32(0x7FFFFFFF).U32(10).U32(20).U32(30); });
    w.FullBox("stco", 0, 0, [](BoxWriter& s) { s.U32(1).U32(0); });
  };
  m.tracks = {v};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
  nqtest::OpenedFile opened = nqtest::OpenBytes(bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(opened.file.get(), 1));
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(nqmp4coretrack_get_sample_count(track.get()), 0x7FFFFFFFu);
  nqmp4coretrack_print(track.get());  // returns: the walk ends at sample 3
  Mp4CoreSample piece{};
  EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 100), MP4_OK);
  EXPECT_EQ(piece.size, 10u);
}

// A constant sample size makes the size box's count (here 2^31 - 1) the
// track's sample count with no table behind it, and the last sample-to-chunk
// entry lets one chunk hold any number of samples, so every lookup succeeds:
// the diagnostic walk of nqmp4coretrack_print must end where the samples
// leave the file (fuzz/regressions/print_walk_constant_size_count), whether
// or not the source can tell its length.
TEST(FuzzRegressionTest, TrackPrintWithAConstantSizeAndAHugeCountEndsAtTheData) {
  nqtest::MovieSpec m;
  nqtest::TrackSpec v;
  v.sizes = {10, 10, 10};
  v.custom_stbl = [](BoxWriter& w) {
    w.FullBox("stsd", 0, 0, [](BoxWriter& d) { d.U32(1); nqtest::WriteVisualEntry(d, "mp4v", 16, 16); });
    w.FullBox("stts", 0, 0, [](BoxWriter& s) { s.U32(1).U32(3).U32(100); });
    w.FullBox("stsc", 0, 0, [](BoxWriter& s) { s.U32(1).U32(1).U32(0xFFFFFFFF).U32(1); });
    w.FullBox("stsz", 0, 0, [](BoxWriter& s) { s.U32(10).U32(0x7FFFFFFF); });
    w.FullBox("stco", 0, 0, [](BoxWriter& s) { s.U32(1).U32(0); });
  };
  m.tracks = {v};
  std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
  for (bool hide_size : {false, true}) {
    SCOPED_TRACE(hide_size ? "length unknown" : "length known");
    nqtest::MemorySource src(bytes);
    src.hide_size = hide_size;
    Mp4CoreFile* raw_file = nullptr;
    ASSERT_EQ(src.Open(&raw_file), MP4_OK);
    nqtest::FilePtr file(raw_file);
    nqtest::TrackPtr track(nqmp4coretrack_open(file.get(), 1));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(nqmp4coretrack_get_sample_count(track.get()), 0x7FFFFFFFu);
    uint64_t reads_before = src.read_calls;
    nqmp4coretrack_print(track.get());
    // One sample per 10 bytes of the file, a few source reads each: bounded
    // by the file, not by the count.
    EXPECT_LE(src.read_calls - reads_before, bytes.size() / 5 + 16);
    Mp4CoreSample piece{};
    EXPECT_EQ(nqmp4coretrack_get_next_sample(track.get(), &piece, 100), MP4_OK);
    EXPECT_EQ(piece.size, 10u);
  }
}

}  // namespace
