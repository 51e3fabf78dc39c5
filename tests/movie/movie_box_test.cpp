// The movie box, its header and the initial object descriptor, read straight
// from bytes or through a whole file open.
#include "movie/movie_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/handles.h"
#include "movie/chapter_list_box.h"
#include "movie/movie_header_box.h"
#include "movie/object_descriptor_box.h"
#include "movie/track_box.h"
#include "movie/track_header_box.h"
#include "movie/user_data_box.h"
#include "support/box_harness.h"
#include "support/box_writer.h"
#include "support/memory_source.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxWriter;

void WriteMatrix(BoxWriter& b) {
  // Nine words, 36 bytes. The diagonal holds 1.0 in fixed point, 16.16 for the first two and 2.30
  // for the last. The others are small and all different, so a word stored in the wrong place can
  // be noticed.
  for (uint32_t m : {0x00010000u, 2u, 3u, 4u, 0x00010000u, 6u, 7u, 8u, 0x40000000u}) b.U32(m);
}

// ---- "mvhd" ------------------------------------------------------------------

struct MvhdCase {
  const char* name;
  uint8_t version;
  uint64_t creation, modification, duration;
  uint32_t timescale;
};

class MovieHeaderLayout : public ::testing::TestWithParam<MvhdCase> {};

// The two layouts differ in the width of the times and of the duration and share the rest. The
// next track identifier is the last field, so its value confirms the width of everything before
// it.
TEST_P(MovieHeaderLayout, ReadsEveryFieldAndStopsAfterTheNextTrackId) {
  const MvhdCase& c = GetParam();
  BoxWriter w;
  w.FullBox("mvhd", c.version, 0, [&](BoxWriter& b) {
    if (c.version == 1) {
      // The timescale stays 32 bits wide between 64-bit neighbours; reading it at the wrong width
      // would shift each later field.
      b.U64(c.creation).U64(c.modification).U32(c.timescale).U64(c.duration);
    } else {
      b.U32(static_cast<uint32_t>(c.creation)).U32(static_cast<uint32_t>(c.modification));
      b.U32(c.timescale).U32(static_cast<uint32_t>(c.duration));
    }
    // Rate 0x00018000 is 1.5 in 16.16 and volume 0x0080 is 0.5 in 8.8. Neither is the usual 1.0,
    // so a default left in place would not pass. Ten reserved bytes follow.
    b.U32(0x00018000).U16(0x0080).Zeros(10);
    WriteMatrix(b);
    // The 24 skipped bytes are zero, so a wrong skip would give something other than 77.
    b.Zeros(24).U32(77);
  });
  std::vector<uint8_t> bytes = w.Take();
  // Taken before the padding is added; the final position is compared with it.
  size_t box_end = bytes.size();
  bytes.resize(bytes.size() + 16, 0xAB);  // whatever follows is not read
  BoxHarness h(bytes);
  Mp4Status status;
  auto mvhd = h.Read<MovieHeaderBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(mvhd->GetCreationTime(), c.creation);
  EXPECT_EQ(mvhd->GetModificationTime(), c.modification);
  EXPECT_EQ(mvhd->GetTimescale(), c.timescale);
  EXPECT_EQ(mvhd->GetDuration(), c.duration);
  EXPECT_EQ(mvhd->GetRate(), 0x00018000u);
  EXPECT_EQ(mvhd->GetVolume(), 0x0080);
  // Words 1 and 8 are checked: one near the start, and the last, which would be wrong if the
  // matrix were read short.
  EXPECT_EQ(mvhd->GetMatrix()[1], 2u);
  EXPECT_EQ(mvhd->GetMatrix()[8], 0x40000000u);
  EXPECT_EQ(mvhd->GetNextTrackId(), 77u);
  EXPECT_EQ(h.stream()->Tell(), box_end);
}

// The all-ones duration in version 0 must come back as 0xFFFFFFFF, not widened. The version 1
// values each need more than 32 bits, so losing a high word would show.
INSTANTIATE_TEST_SUITE_P(Versions, MovieHeaderLayout,
                         ::testing::Values(MvhdCase{"Version0AllOnesDuration", 0, 11, 12, 0xFFFFFFFFull, 600},
                                           MvhdCase{"Version1WideFields", 1, 0x100000001ull, 0x200000002ull,
                                                    0x300000005ull, 90000},
                                           // Only version 1 selects the wide layout.
                                           MvhdCase{"Version2ReadAsVersion0", 2, 1, 2, 3, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MovieHeader, CutOffByTheEndOfTheDataIsEndOfFile) {
  BoxWriter w;
  // The data stops inside the ten reserved bytes after the volume, of which four are present. The
  // times, timescale, duration, rate and volume have been read by then.
  w.FullBox("mvhd", 0, 0,
            [](BoxWriter& b) { b.U32(0).U32(0).U32(1000).U32(5).U32(0x10000).U16(0x100).Zeros(4); });
  BoxHarness h(w.Take());
  Mp4Status status;
  auto mvhd = h.Read<MovieHeaderBox>(&status);
  EXPECT_EQ(status, MP4_END_OF_FILE);
  EXPECT_EQ(mvhd->GetTimescale(), 1000u);  // fields before the failure are kept
}

// ---- "iods" ------------------------------------------------------------------

struct IodsCase {
  const char* name;
  // How the size field is written, independent of the payload, so that a case can claim more or
  // less than is there.
  nqtest::BoxSize size;
  std::vector<uint8_t> payload;  // after version and flags
  Mp4Status status;
  std::vector<uint8_t> descriptor;  // expected; empty: none stored
};

class ObjectDescriptor : public ::testing::TestWithParam<IodsCase> {};

// The descriptor is kept as raw bytes. Each case sets a declared size against the bytes present
// and checks the status, the memory used and what the two descriptor keys return.
TEST_P(ObjectDescriptor, KeepsThePayloadAndNeverAllocatesBeyondTheData) {
  const IodsCase& c = GetParam();
  BoxWriter w;
  w.FullBox(
      "iods", 0, 0, [&](BoxWriter& b) { b.Bytes(c.payload); }, c.size);
  BoxHarness h(w.Take());
  Mp4Status status;
  auto iods = h.Read<ObjectDescriptorBox>(&status);
  EXPECT_EQ(status, c.status);
  // One case declares 0x7FFFFFF0 bytes, close to 2 GiB, with nine bytes behind it. A peak under 64
  // KiB shows that the claim was not used as the size of a buffer.
  EXPECT_LT(h.ReadPeak(), 64u * 1024);

  const uint8_t* data = nullptr;
  uint32_t size = 0xDEAD;
  // This key writes a pointer and the next one a 32-bit size, so the two need outputs of different
  // types. Both succeed even after a failed read.
  EXPECT_EQ(iods->Get(PROP_IOD_DATA, &data), MP4_OK);
  EXPECT_EQ(iods->Get(PROP_IOD_SIZE, &size), MP4_OK);
  if (c.descriptor.empty()) {
    // A payload that could not be read in full is dropped altogether: no pointer, and the size is
    // 0 and not the claimed one.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
  } else {
    ASSERT_NE(data, nullptr);
    // Copied for the comparison; the pointer is not freed here.
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), c.descriptor);
  }
  uint32_t untouched = 0xDEAD;
  EXPECT_EQ(iods->Get(PROP_TRACK_COUNT, &untouched), MP4_ERROR);
  // An unknown key leaves the output alone.
  EXPECT_EQ(untouched, 0xDEADu);
}

// Nine bytes, compared one by one and not interpreted. In a normal box they follow 12 bytes of
// header, version and flags.
const std::vector<uint8_t> kIod = {0x10, 0x07, 0x00, 0x4F, 0xFF, 0xFF, 0x29, 0x15, 0xFF};

// A declared size of 8 is less than those 12 bytes, and no length below zero may come of it: the
// box is read as having no descriptor. For (1 << 40) + 4096 the low word is 4096, far more than
// the nine bytes, so the read fails. For 1 << 40 the low word is 0, which again means no
// descriptor.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ObjectDescriptor,
    ::testing::Values(
        IodsCase{"Exact", nqtest::BoxSize::Auto(), kIod, MP4_OK, kIod},
        IodsCase{"SizeZeroRunsToTheEnd", nqtest::BoxSize::ToEnd(), kIod, MP4_OK, kIod},
        IodsCase{"SmallerThanItsHeader", nqtest::BoxSize::Declared(8), kIod, MP4_OK, {}},
        IodsCase{"OnlyVersionAndFlags", nqtest::BoxSize::Auto(), {}, MP4_OK, {}},
        IodsCase{
            "ClaimsFarMoreThanTheData", nqtest::BoxSize::Declared(0x7FFFFFF0), kIod, MP4_END_OF_FILE, {}},
        // The payload length is taken from the low word of a 64-bit size.
        IodsCase{"LargeSizeLowWordBeyondTheData",
                 nqtest::BoxSize::LargeDeclared((1ull << 40) + 4096),
                 kIod,
                 MP4_END_OF_FILE,
                 {}},
        IodsCase{"LargeSizeLowWordZero", nqtest::BoxSize::LargeDeclared(1ull << 40), kIod, MP4_OK, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "moov" ------------------------------------------------------------------

void WriteTkhd(BoxWriter& b, uint32_t id) {
  // Version 0 layout. The track identifier is the third word, after the two times, and is the one
  // value that the movie tests vary.
  b.FullBox("tkhd", 0, 1, [&](BoxWriter& t) {
    t.U32(0).U32(0).U32(id).U32(0).U32(0).Zeros(8).U16(0).U16(0).U16(0).U16(0);
    WriteMatrix(t);
    t.U32(0).U32(0);
  });
}

// Writes a reserved byte and a 32-bit count, then for each chapter a 64-bit time, a one-byte title
// length and the title. Titles must stay at 255 bytes or less, since the cast would cut a longer
// length and the next chapter would be read from the wrong place.
void WriteChpl(BoxWriter& b, std::initializer_list<std::pair<uint64_t, std::string>> chapters) {
  b.FullBox("chpl", 1, 0, [&](BoxWriter& c) {
    c.U8(0).U32(static_cast<uint32_t>(chapters.size()));
    for (const auto& [time, title] : chapters) c.U64(time).U8(static_cast<uint8_t>(title.size())).Str(title);
  });
}

// Goes through a whole file open and not the single-box harness. The opened file is handed to the
// caller, who takes the movie from it.
Mp4Status ReadMovie(const std::vector<uint8_t>& bytes, nqtest::OpenedFile* out) {
  *out = nqtest::OpenBytes(bytes);
  return out->status;
}

TEST(MovieBox, ATrackTableThatIsFullPassesLaterTracksOverAndReadsOn) {
  constexpr uint32_t kTracks = MovieBox::kMaxTracks + 2;
  BoxWriter w;
  w.Box("moov", [&](BoxWriter& m) {
    // Identifiers start at 1 and slots at 0, so slot n holds track n + 1 and the last slot holds
    // kMaxTracks. The final two tracks find the table full.
    for (uint32_t i = 1; i <= kTracks; ++i) m.Box("trak", [&](BoxWriter& t) { WriteTkhd(t, i); });
    // Placed behind the surplus tracks, so it can be found only if the full table does not end the
    // reading.
    m.Box("udta", [](BoxWriter& u) { WriteChpl(u, {{0, "only"}}); });
  });
  nqtest::OpenedFile opened;
  ASSERT_EQ(ReadMovie(w.Take(), &opened), MP4_OK);
  MovieBox* movie = opened.file->movie;
  uint32_t count = 0;
  EXPECT_EQ(movie->Get(PROP_TRACK_COUNT, &count), MP4_OK);
  EXPECT_EQ(count, MovieBox::kMaxTracks);
  uint32_t id = 0;
  TrackBox* last = movie->GetTrack(PROP_TRACK_INDEX, MovieBox::kMaxTracks - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Get(PROP_TRACK_ID, &id), MP4_OK);
  EXPECT_EQ(id, MovieBox::kMaxTracks);
  // One past the last slot gives null, even though the file had a track at that place.
  EXPECT_EQ(movie->GetTrack(PROP_TRACK_INDEX, MovieBox::kMaxTracks), nullptr);
  // The user data after the passed-over tracks was still read.
  Box* chpl = nullptr;
  EXPECT_EQ(movie->RequestBox(FourCC("chpl"), &chpl), 1u);
}

TEST(MovieBox, AnswersTrackCountAndForwardsOnlyTheDescriptorKeys) {
  BoxWriter w;
  w.Box("moov", [](BoxWriter& m) {
    m.Box("trak", [](BoxWriter& t) { WriteTkhd(t, 4); });
    m.Box("trak", [](BoxWriter& t) { WriteTkhd(t, 9); });
  });
  nqtest::OpenedFile opened;
  ASSERT_EQ(ReadMovie(w.Take(), &opened), MP4_OK);
  MovieBox* movie = opened.file->movie;
  uint32_t count = 0;
  EXPECT_EQ(movie->Get(PROP_TRACK_COUNT, &count), MP4_OK);
  EXPECT_EQ(count, 2u);
  // Without "iods" the descriptor keys succeed and write nothing.
  uint32_t size = 0xDEAD;
  EXPECT_EQ(movie->Get(PROP_IOD_SIZE, &size), MP4_OK);
  EXPECT_EQ(size, 0xDEADu);
  // These include keys that a track answers. The movie does not pass them on, so a caller has to
  // fetch the track first.
  const uint32_t kNotAnswered[] = {PROP_MEDIA_TYPE, PROP_TRACK_ID, PROP_SAMPLE_COUNT, PROP_TIMESCALE, 24u};
  for (uint32_t key : kNotAnswered) {
    uint32_t out = 0xDEAD;
    EXPECT_EQ(movie->Get(key, &out), MP4_ERROR) << key;
    // The marker survives, so the movie box reports an unknown key without writing to the output.
    EXPECT_EQ(out, 0xDEADu) << key;
  }
  uint32_t id = 0;
  ASSERT_NE(movie->GetTrack(PROP_TRACK_INDEX, 1), nullptr);
  EXPECT_EQ(movie->GetTrack(PROP_TRACK_INDEX, 1)->Get(PROP_TRACK_ID, &id), MP4_OK);
  // Index 1 is the second track in file order; its identifier, 9, has nothing to do with its
  // place.
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(movie->GetTrack(PROP_TRACK_INDEX, 2), nullptr);
}

TEST(MovieBox, RequestBoxSearchesHeaderDescriptorAndUserDataButNotTracks) {
  BoxWriter w;
  w.Box("moov", [](BoxWriter& m) {
    m.FullBox("mvhd", 0, 0, [](BoxWriter& b) {
      b.U32(0).U32(0).U32(1000).U32(0).U32(0x10000).U16(0x100).Zeros(10);
      WriteMatrix(b);
      b.Zeros(24).U32(2);
    });
    m.Box("trak", [](BoxWriter& t) {
      WriteTkhd(t, 1);
      // The one "udta" in this file belongs to the track, so finding it from the movie would mean
      // that the search had gone into the tracks.
      t.Box("udta", [](BoxWriter& u) { WriteChpl(u, {{0, "track level"}}); });
    });
    m.FullBox("iods", 0, 0, [](BoxWriter& b) { b.Bytes(kIod); });
  });
  nqtest::OpenedFile opened;
  ASSERT_EQ(ReadMovie(w.Take(), &opened), MP4_OK);
  MovieBox* movie = opened.file->movie;
  Box* found = nullptr;
  EXPECT_EQ(movie->RequestBox(FourCC("moov"), &found), 1u);
  EXPECT_EQ(found, movie);
  EXPECT_EQ(movie->RequestBox(FourCC("mvhd"), &found), 1u);
  EXPECT_EQ(found, movie->GetMovieHeader());
  EXPECT_EQ(movie->RequestBox(FourCC("iods"), &found), 1u);
  EXPECT_EQ(found, movie->GetObjectDescriptor());
  for (const char* inside_track : {"trak", "tkhd", "udta", "chpl"}) {
    // Set to a valid box first, so the null below proves that a failed search clears the pointer
    // and does not just leave it.
    found = movie;
    EXPECT_EQ(movie->RequestBox(BoxID(inside_track), &found), 0u) << inside_track;
    EXPECT_EQ(found, nullptr) << inside_track;
  }
  // The track itself finds its own chapter list.
  TrackBox* track = movie->GetTrack(PROP_TRACK_INDEX, 0);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->RequestBox(FourCC("chpl"), &found), 1u);
}

TEST(MovieBox, ALaterChildOfTheSameTypeTakesTheEarliersPlace) {
  // Run under LeakSanitizer: the replaced children must be destroyed.
  BoxWriter w;
  w.Box("moov", [](BoxWriter& m) {
    // Two headers that differ only in timescale; the later one, 222, must be the one kept.
    for (uint32_t scale : {111u, 222u}) {
      m.FullBox("mvhd", 0, 0, [&](BoxWriter& b) {
        b.U32(0).U32(0).U32(scale).U32(0).U32(0x10000).U16(0x100).Zeros(10);
        WriteMatrix(b);
        b.Zeros(24).U32(2);
      });
    }
    m.FullBox("iods", 0, 0, [](BoxWriter& b) { b.U8(1); });
    // One byte in the first descriptor and two in the second, so the size alone tells which is
    // stored, and 3 would mean that they were joined.
    m.FullBox("iods", 0, 0, [](BoxWriter& b) { b.U8(2).U8(3); });
    m.Box("udta", [](BoxWriter& u) { WriteChpl(u, {{0, "first"}}); });
    // The lists have one and two chapters, so the count tells which user data box is in place.
    m.Box("udta", [](BoxWriter& u) { WriteChpl(u, {{0, "a"}, {1, "b"}}); });
    m.Box("trak", [](BoxWriter& t) {
      WriteTkhd(t, 5);
      // The same rule one level down: the track keeps its second header, with identifier 6.
      WriteTkhd(t, 6);
    });
  });
  nqtest::OpenedFile opened;
  ASSERT_EQ(ReadMovie(w.Take(), &opened), MP4_OK);
  MovieBox* movie = opened.file->movie;
  EXPECT_EQ(movie->GetMovieHeader()->GetTimescale(), 222u);
  uint32_t size = 0;
  EXPECT_EQ(movie->Get(PROP_IOD_SIZE, &size), MP4_OK);
  EXPECT_EQ(size, 2u);
  Box* chpl = nullptr;
  ASSERT_EQ(movie->RequestBox(FourCC("chpl"), &chpl), 1u);
  // The cast relies on the search having matched the type "chpl", hence the ASSERT on the line
  // before.
  EXPECT_EQ(static_cast<ChapterListBox*>(chpl)->GetChapterCount(), 2u);
  uint32_t id = 0;
  EXPECT_EQ(movie->GetTrack(PROP_TRACK_INDEX, 0)->Get(PROP_TRACK_ID, &id), MP4_OK);
  EXPECT_EQ(id, 6u);
}

}  // namespace
