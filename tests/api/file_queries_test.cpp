// The file-level queries on complete movies built in code and on a real file
// made with ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;
using nqtest::MovieSpec;
using nqtest::TrackSpec;

// Builds a track whose samples are 10 bytes each, so tracks made here differ in sample count and
// not in sample size. A count of 0 gives a track that exists but holds no samples.
TrackSpec Track(uint32_t id, const char* handler, uint32_t samples) {
  TrackSpec t;
  t.track_id = id;
  t.handler = handler;
  t.sizes.assign(samples, 10);
  return t;
}

// Writes a version 1 chapter list: one byte, a 32-bit count, then for each entry a 64-bit time in
// units of 100 ns, a one-byte title length and the title without a terminating zero. Since the
// length is one byte, a title must stay within 255 bytes, or the reader would lose its place in
// the entries that follow.
void WriteChpl(BoxWriter& b, const std::vector<std::pair<uint64_t, std::string>>& chapters) {
  b.FullBox("chpl", 1, 0, [&](BoxWriter& c) {
    c.U8(0).U32(static_cast<uint32_t>(chapters.size()));
    for (const auto& [time, title] : chapters) c.U64(time).U8(static_cast<uint8_t>(title.size())).Str(title);
  });
}

// Body of the "iods" box after its version and flags. FullMovie writes it and the first test
// expects the same bytes back, so the two stay in step through this one constant.
const std::vector<uint8_t> kIod = {0x10, 0x80, 0x80, 0x80, 0x07, 0x00, 0x4F, 0xFF, 0xFF, 0x0F, 0x7F, 0xFF};

// Video, audio and text tracks with an edit list, a track reference and
// track-level user data; "iods" and chapters at the movie level.
MovieSpec FullMovie() {
  // The track ids 1, 2 and 3 and the handlers chosen here are what the expectations of the first
  // test rest on. Change them together.
  MovieSpec movie_spec;
  TrackSpec video = Track(1, "vide", 30);
  video.width = 640;
  video.height = 360;
  video.extra_trak = [](BoxWriter& t) {
    t.Box("edts", [](BoxWriter& e) {
      // One edit: duration 30000, media time 0, and rate 0x10000, which is 1.0 in 16.16 fixed
      // point.
      e.FullBox("elst", 0, 0, [](BoxWriter& l) { l.U32(1).U32(30000).U32(0).U32(0x10000); });
    });
  };
  TrackSpec audio = Track(2, "soun", 40);
  audio.extra_trak = [](BoxWriter& t) {
    // 0x15C7 is the packed ISO 639 code "eng": each letter less 0x60 in five bits, so 5, 14 and 7
    // give 5*1024 + 14*32 + 7 = 5575.
    t.Box("udta",
          [](BoxWriter& u) { u.FullBox("cprt", 0, 0, [](BoxWriter& c) { c.U16(0x15C7).CStr("(c)"); }); });
  };
  TrackSpec text = Track(3, "text", 3);
  text.extra_trak = [](BoxWriter& t) {
    // The text track refers to track 1, the video track, by its id.
    t.Box("tref", [](BoxWriter& r) { r.Box("sync", [](BoxWriter& s) { s.U32(1); }); });
  };
  movie_spec.tracks = {video, audio, text};
  // "ndxh" is the brand that makes the Nero query answer 1; the movie in AbsentPartsAnswerNothing
  // goes without it and gets 0.
  movie_spec.compatible_brands = {"isom", "ndxh"};
  movie_spec.extra_moov = [](BoxWriter& m) {
    m.FullBox("iods", 0, 0, [](BoxWriter& b) { b.Bytes(kIod); });
    m.Box("udta", [](BoxWriter& u) {
      // In units of 100 ns the chapters start at 0, 60 and 120 seconds.
      WriteChpl(u, {{0, "Opening"}, {600000000, "Middle"}, {1200000000, "Closing titles"}});
    });
  };
  return movie_spec;
}

// Returns the status together with the file, so a caller has to check the status before it uses
// the file pointer.
nqtest::OpenedFile Open(const MovieSpec& movie_spec) { return nqtest::OpenBytes(nqtest::BuildMovie(movie_spec).bytes); }

TEST(FileQueries, AFullMovieAnswersEveryQuery) {
  auto opened = Open(FullMovie());
  ASSERT_EQ(opened.status, MP4_OK);
  Mp4CoreFile* file = opened.file.get();

  uint32_t size = 0;
  const uint8_t* iod = nqmp4corefile_get_iod(file, &size);
  ASSERT_NE(iod, nullptr);
  // The vector is built from the returned pointer and size, so a wrong length fails the comparison
  // just as a wrong byte does.
  EXPECT_EQ(std::vector<uint8_t>(iod, iod + size), kIod);

  EXPECT_EQ(nqmp4corefile_get_video_trackid(file), 1u);
  EXPECT_EQ(nqmp4corefile_get_audio_trackid(file), 2u);
  EXPECT_EQ(nqmp4corefile_get_video_width(file), 640u);
  EXPECT_EQ(nqmp4corefile_get_video_height(file), 360u);
  EXPECT_EQ(nqmp4corefile_is_nero_file(file), 1u);

  // The types with no track are listed too: a text track must count as text and not fall under
  // MEDIA_TYPE_OTHER.
  std::map<MediaTypeCode, uint32_t> counts = {{MEDIA_TYPE_VIDEO, 1},
                                              {MEDIA_TYPE_AUDIO, 1},
                                              {MEDIA_TYPE_TEXT, 1},
                                              {MEDIA_TYPE_HINT, 0},
                                              {MEDIA_TYPE_OTHER, 0}};
  for (auto [type, count] : counts) EXPECT_EQ(nqmp4corefile_count_tracks_of_type(file, type), count) << type;

  // The ordinal counts from 1 within the tracks of one type. The table covers the first track of
  // each type present, one ordinal past the last, 0, a negative ordinal, and a type that has no
  // track.
  struct IdCase {
    int32_t ordinal;
    MediaTypeCode type;
    Mp4Status status;
    uint32_t id;
  } ids[] = {{1, MEDIA_TYPE_VIDEO, MP4_OK, 1},         {1, MEDIA_TYPE_AUDIO, MP4_OK, 2},
             {1, MEDIA_TYPE_TEXT, MP4_OK, 3},          {2, MEDIA_TYPE_VIDEO, MP4_ERROR, 0xDEAD},
             {0, MEDIA_TYPE_VIDEO, MP4_ERROR, 0xDEAD}, {-1, MEDIA_TYPE_AUDIO, MP4_ERROR, 0xDEAD},
             {1, MEDIA_TYPE_HINT, MP4_ERROR, 0xDEAD}};
  for (const IdCase& c : ids) {
    // The marker value is set afresh for each case, so a failed lookup that wrote to the output
    // would show up as something other than 0xDEAD.
    uint32_t id = 0xDEAD;
    EXPECT_EQ(nqmp4corefile_get_trackid_by_index_and_type(file, c.ordinal, c.type, &id), c.status)
        << c.ordinal << " " << c.type;
    EXPECT_EQ(id, c.id) << c.ordinal << " " << c.type;
  }

  uint64_t time = 0;
  // The capacity passed with a title does not count the terminating zero, so a buffer of 64 goes
  // with a capacity of 63.
  char title[64];
  // The time 700000000 is 70 s. The last chapter starting at or before it is the one at 60 s, and
  // the offset 0 selects that chapter itself.
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(file, 700000000, &time, title, 63, 0), MP4_OK);
  EXPECT_EQ(time, 600000000u);
  EXPECT_STREQ(title, "Middle");
  // The offset moves by whole chapters from the one found and stops at the end of the list: index
  // 1 plus 9 would be 10, but the last chapter, index 2, is returned with MP4_OK.
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(file, 700000000, &time, title, 63, 9), MP4_OK);
  EXPECT_STREQ(title, "Closing titles");
  // The offset 1 leads to "Closing titles". With a capacity of 7 the title is cut to "Closing" and
  // still zero-terminated, and the cut is not an error.
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(file, 700000000, &time, title, 7, 1), MP4_OK);
  EXPECT_STREQ(title, "Closing");
  // Chapter indices count from 0, unlike the track ordinals above, so with three chapters index 3
  // is the first that fails.
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(file, 0, &time, title, 63), MP4_OK);
  EXPECT_EQ(time, 0u);
  EXPECT_STREQ(title, "Opening");
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(file, 3, &time, title, 63), MP4_ERROR);
  // A caller that wants just the time may pass a null title with capacity 0.
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(file, 2, &time, nullptr, 0), MP4_OK);
  EXPECT_EQ(time, 1200000000u);
  // Nothing is compared here; the call has to get through a movie that holds every optional part
  // built above.
  nqmp4corefile_print(file);
}

// ---- Track selection ---------------------------------------------------------

struct SelectionCase {
  const char* name;
  std::vector<TrackSpec> tracks;
  // Ids the queries should return, with 0 standing for no suitable track.
  uint32_t video_id, audio_id;
  // Number of video tracks, including those without samples, so it can be above 0 while video_id
  // is 0.
  uint32_t video_count;
};

class TrackSelection : public ::testing::TestWithParam<SelectionCase> {};

// Opens a movie made of the case's tracks and checks the chosen track, the count and the lookup by
// ordinal against one another. The three need not agree: the choice depends on sample counts, the
// other two on the handler alone.
TEST_P(TrackSelection, TheTrackOfATypeWithTheMostSamplesWins) {
  const SelectionCase& c = GetParam();
  MovieSpec movie_spec;
  movie_spec.tracks = c.tracks;
  auto opened = Open(movie_spec);
  ASSERT_EQ(opened.status, MP4_OK);
  EXPECT_EQ(nqmp4corefile_get_video_trackid(opened.file.get()), c.video_id);
  EXPECT_EQ(nqmp4corefile_get_audio_trackid(opened.file.get()), c.audio_id);
  // Counting takes every track of the type, with or without samples.
  EXPECT_EQ(nqmp4corefile_count_tracks_of_type(opened.file.get(), MEDIA_TYPE_VIDEO), c.video_count);
  // The lookup by ordinal follows file order and ignores sample counts. In "MoreSamplesWins"
  // ordinal 1 gives track 1, although track 2 is the one chosen.
  if (c.video_count > 0) {
    uint32_t first = 0;
    EXPECT_EQ(nqmp4corefile_get_trackid_by_index_and_type(opened.file.get(), 1, MEDIA_TYPE_VIDEO, &first),
              MP4_OK);
    EXPECT_EQ(first, c.tracks[0].track_id);  // the video tracks come first in these cases
  }
  // The width goes through the chosen track. In "NoSamplesNeverChosen" a video track is there but
  // was not chosen, so the width is 0.
  if (c.video_id == 0) {
    EXPECT_EQ(nqmp4corefile_get_video_width(opened.file.get()), 0u);
  }
}

// A later track replaces the current choice when it has strictly more samples: 80 beats 50, while
// 250 after 250 and 99 after 100 do not. Starting from zero samples, the same comparison leaves
// out an empty track. Handlers match by exact case, so "VIDE" is no video track.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackSelection,
    ::testing::Values(
        SelectionCase{"MoreSamplesWins", {Track(1, "vide", 50), Track(2, "vide", 80)}, 2, 0, 2},
        SelectionCase{"FirstWinsATie", {Track(1, "vide", 250), Track(2, "vide", 250)}, 1, 0, 2},
        SelectionCase{
            "FewerSamplesLater", {Track(7, "vide", 100), Track(8, "vide", 99), Track(9, "soun", 1)}, 7, 9, 2},
        SelectionCase{"NoSamplesNeverChosen", {Track(1, "vide", 0), Track(2, "soun", 5)}, 0, 2, 1},
        SelectionCase{"NoAudio", {Track(4, "vide", 3), Track(5, "text", 3)}, 4, 0, 1},
        SelectionCase{"UnknownHandlerIsNeither", {Track(1, "VIDE", 3), Track(2, "sbtl", 3)}, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks that a query for something absent reports it and leaves the caller's outputs as they
// were, which is why the outputs start with recognisable values.
TEST(FileQueries, AbsentPartsAnswerNothing) {
  // No "iods", no chapters, no Nero brand; the chapter list sits in a
  // track's user data, where the file-level search does not look.
  MovieSpec movie_spec;
  movie_spec.tracks = {Track(1, "vide", 2)};
  movie_spec.tracks[0].extra_trak = [](BoxWriter& t) {
    t.Box("udta", [](BoxWriter& u) { WriteChpl(u, {{0, "hidden"}}); });
  };
  auto opened = Open(movie_spec);
  ASSERT_EQ(opened.status, MP4_OK);
  // Must still be 0xDEAD after the failed call: the size is written just when there is a
  // descriptor to return.
  uint32_t size = 0xDEAD;
  EXPECT_EQ(nqmp4corefile_get_iod(opened.file.get(), &size), nullptr);
  EXPECT_EQ(size, 0xDEADu);
  uint64_t time = 77;
  // Filled beforehand, so both failing chapter calls can be seen to leave the title alone as well
  // as the time.
  char title[8] = "keep";
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(opened.file.get(), 0, &time, title, 7, 0), MP4_ERROR);
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(opened.file.get(), 0, &time, title, 7), MP4_ERROR);
  EXPECT_EQ(time, 77u);
  EXPECT_STREQ(title, "keep");
  EXPECT_EQ(nqmp4corefile_is_nero_file(opened.file.get()), 0u);

  // Without "ftyp" the Nero question is answered 0 as well.
  BoxWriter w;
  // A movie box with no tracks and no other box around it still opens, and its movie-level chapter
  // list is found.
  w.Box("moov", [](BoxWriter& m) { m.Box("udta", [](BoxWriter& u) { WriteChpl(u, {{5, "x"}}); }); });
  auto bare = nqtest::OpenBytes(w.Take());
  ASSERT_EQ(bare.status, MP4_OK);
  EXPECT_EQ(nqmp4corefile_is_nero_file(bare.file.get()), 0u);
  EXPECT_EQ(nqmp4corefile_get_video_trackid(bare.file.get()), 0u);
  EXPECT_EQ(nqmp4corefile_count_tracks_of_type(bare.file.get(), MEDIA_TYPE_OTHER), 0u);
  // Shows that the earlier MP4_ERROR came from where the list was placed: the same kind of list
  // under the movie's own "udta" is read.
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(bare.file.get(), 0, &time, title, 7), MP4_OK);
  EXPECT_EQ(time, 5u);
}

// ---- Statuses that end the open ----------------------------------------------

struct FailureCase {
  const char* name;
  // Extra boxes for track 1. A case fills in this function or extra_moov and passes null for the
  // other.
  std::function<void(BoxWriter&)> extra_trak;
  std::function<void(BoxWriter&)> extra_moov;
  Mp4Status status;
};

class FailingOpen : public ::testing::TestWithParam<FailureCase> {};

// Opens a movie with one damaged box and expects the exact status, no file, and the same number of
// live blocks as before, so whatever was allocated before the damage was met has been released.
TEST_P(FailingOpen, EndsWithTheStatusOfTheBrokenBoxAndLeavesNothingBehind) {
  const FailureCase& c = GetParam();
  MovieSpec movie_spec;
  movie_spec.tracks = {Track(1, "vide", 2)};
  movie_spec.tracks[0].extra_trak = c.extra_trak;
  movie_spec.extra_moov = c.extra_moov;
  // The movie box last, so that a box at its end can be cut off by the end
  // of the data.
  movie_spec.moov_first = false;
  // The bytes are built before the block count is taken, so the difference measures the open and
  // nothing else.
  std::vector<uint8_t> bytes = nqtest::BuildMovie(movie_spec).bytes;
  uint64_t live = nq::GetAllocationStats().live_blocks;
  {
    // The result lives in an inner scope and is destroyed before the blocks are counted again.
    auto opened = nqtest::OpenBytes(bytes);
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.file, nullptr);
  }
  EXPECT_EQ(nq::GetAllocationStats().live_blocks, live);
}

// Apart from the empty edit box, the cases make a reader ask for more bytes than the data holds,
// which has to surface as MP4_END_OF_FILE and not as MP4_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Boxes, FailingOpen,
    ::testing::Values(
        // Deliberate: an edit box with no child at all is an error.
        FailureCase{"EmptyEditBox", [](BoxWriter& t) { t.Empty("edts"); }, nullptr, MP4_ERROR},
        FailureCase{"TrackReferenceCutOff", nullptr,
                    [](BoxWriter& m) {
                      m.Box("trak", [](BoxWriter& t) {
                        // A track reference is a list of 32-bit ids. This one holds two bytes, so
                        // reading the id runs off the end of the data.
                        t.Box("tref", [](BoxWriter& r) { r.Box("hint", [](BoxWriter& h) { h.U16(1); }); });
                      });
                    },
                    MP4_END_OF_FILE},
        FailureCase{"MediaHeaderCutOff", nullptr,
                    [](BoxWriter& m) {
                      m.Box("trak", [](BoxWriter& t) {
                        t.Box("mdia",
                              [](BoxWriter& d) { d.FullBox("mdhd", 0, 0, [](BoxWriter& h) { h.U32(1); }); });
                      });
                    },
                    MP4_END_OF_FILE},
        FailureCase{"DataReferenceEntryMissing", nullptr,
                    [](BoxWriter& m) {
                      m.Box("trak", [](BoxWriter& t) {
                        t.Box("mdia", [](BoxWriter& d) {
                          d.FullBox("hdlr", 0, 0, [](BoxWriter& h) { h.U32(0).Tag("soun").Zeros(12).U8(0); });
                          d.Box("minf", [](BoxWriter& i) {
                            i.Box("dinf", [](BoxWriter& f) {
                              f.FullBox("dref", 0, 0, [](BoxWriter& r) {
                                // The count promises two entries and one follows. Reading the
                                // second finds the end of the data.
                                r.U32(2).FullBox("url ", 0, 1, [](BoxWriter&) {});
                              });
                            });
                          });
                        });
                      });
                    },
                    MP4_END_OF_FILE},
        FailureCase{
            "ChapterListHeaderCutOff", nullptr,
            [](BoxWriter& m) { m.Box("udta", [](BoxWriter& u) { u.U32(30).Tag("chpl").U8(1).U16(0); }); },
            MP4_END_OF_FILE},
        FailureCase{"DescriptorBeyondTheData", nullptr,
                    [](BoxWriter& m) {
                      // The box claims 0x10000000 bytes, 256 MiB, and holds one byte of body. The
                      // open must end with the status, and the block check in the test shows that
                      // no buffer stays behind.
                      m.FullBox(
                          "iods", 0, 0, [](BoxWriter& b) { b.U8(1); }, nqtest::BoxSize::Declared(0x10000000));
                    },
                    MP4_END_OF_FILE}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Leak-checked open and close ---------------------------------------------

TEST(FileQueries, EveryFixtureOpensAndClosesWithoutLeaks) {
  std::vector<MovieSpec> specs = {FullMovie()};
  // SelectionCase serves just as a holder of tracks here; the empty names and the zeros are not
  // looked at.
  for (const auto& c :
       std::vector<SelectionCase>{{"", {Track(1, "vide", 50), Track(2, "vide", 80)}, 0, 0, 0},
                                  {"", {Track(1, "vide", 0), Track(2, "soun", 5)}, 0, 0, 0}}) {
    MovieSpec s;
    s.tracks = c.tracks;
    specs.push_back(s);
  }
  // The same full movie with the movie box after the media data, so both layouts are opened.
  MovieSpec last = FullMovie();
  last.moov_first = false;
  specs.push_back(last);
  for (size_t i = 0; i < specs.size(); ++i) {
    // Adds the index to a failure message, as the specs have no names.
    SCOPED_TRACE(i);
    std::vector<uint8_t> bytes = nqtest::BuildMovie(specs[i]).bytes;
    uint64_t live = nq::GetAllocationStats().live_blocks;
    {
      auto opened = nqtest::OpenBytes(bytes);
      ASSERT_EQ(opened.status, MP4_OK);
      // Printing and a chapter query run before the close, so anything they allocate on behalf of
      // the file has to be released with it too.
      nqmp4corefile_print(opened.file.get());
      uint64_t time = 0;
      (void)nqmp4corefile_get_closest_chapter(opened.file.get(), 0, &time, nullptr, 0, 1);
    }
    // Reached after the inner scope has closed the file; the count must be back where it was
    // before the open.
    EXPECT_EQ(nq::GetAllocationStats().live_blocks, live);
  }
}

// ---- A real file made with ffmpeg --------------------------------------------

TEST(FileQueries, RealFileWithChapters) {
  // Facts checked with ffprobe -show_chapters -show_streams: three chapters
  // at 0, 0.666 and 1.333 s; video 160x120 (track 1, 50 samples), AAC
  // (track 2), and the chapter text track 3 that ffmpeg adds.
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kTestData, "h264_aac_chapters.mp4");
  std::vector<uint8_t> bytes = nqtest::ReadFileBytes(path);
  // An empty result is taken to mean that the file has not been made, and the test is skipped
  // instead of failing.
  if (bytes.empty()) GTEST_SKIP() << path << " is missing (made by scripts/make_test_media.sh)";
  auto opened = nqtest::OpenBytes(bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  Mp4CoreFile* file = opened.file.get();

  EXPECT_EQ(nqmp4corefile_get_video_trackid(file), 1u);
  EXPECT_EQ(nqmp4corefile_get_audio_trackid(file), 2u);
  EXPECT_EQ(nqmp4corefile_get_video_width(file), 160u);
  EXPECT_EQ(nqmp4corefile_get_video_height(file), 120u);
  EXPECT_EQ(nqmp4corefile_count_tracks_of_type(file, MEDIA_TYPE_VIDEO), 1u);
  EXPECT_EQ(nqmp4corefile_count_tracks_of_type(file, MEDIA_TYPE_AUDIO), 1u);
  EXPECT_EQ(nqmp4corefile_count_tracks_of_type(file, MEDIA_TYPE_TEXT), 1u);
  uint32_t id = 0;
  EXPECT_EQ(nqmp4corefile_get_trackid_by_index_and_type(file, 1, MEDIA_TYPE_TEXT, &id), MP4_OK);
  EXPECT_EQ(id, 3u);
  uint32_t size = 0xDEAD;
  EXPECT_EQ(nqmp4corefile_get_iod(file, &size), nullptr);  // ffmpeg writes no "iods" here
  EXPECT_EQ(nqmp4corefile_is_nero_file(file), 0u);

  // The times are those of ffprobe in units of 100 ns: 0.666 s is 6660000.
  const std::pair<uint64_t, const char*> chapters[] = {
      {0, "Opening"}, {6660000, "Middle part"}, {13330000, "The end"}};
  for (int32_t i = 0; i < 3; ++i) {
    uint64_t time = 0;
    char title[256];
    ASSERT_EQ(nqmp4corefile_get_chapter_by_index(file, i, &time, title, 255), MP4_OK) << i;
    EXPECT_EQ(time, chapters[i].first);
    EXPECT_STREQ(title, chapters[i].second);
  }
  uint64_t time = 0;
  char title[256];
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(file, 3, &time, title, 255), MP4_ERROR);
  // 1.0 s lies between the starts at 0.666 s and 1.333 s, so the offsets -1, 0 and 1 from here
  // reach the three chapters in turn.
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(file, 10000000, &time, title, 255, 0), MP4_OK);  // 1.0 s
  EXPECT_STREQ(title, "Middle part");
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(file, 10000000, &time, title, 255, -1), MP4_OK);
  EXPECT_STREQ(title, "Opening");
  // Three characters of "The end" fit. The time below comes from this same call and is that of the
  // last chapter, so a cut title does not affect it.
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(file, 10000000, &time, title, 3, 1), MP4_OK);
  EXPECT_STREQ(title, "The");
  EXPECT_EQ(time, 13330000u);
}

}  // namespace
