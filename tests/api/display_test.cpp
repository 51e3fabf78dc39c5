// nqmp4coretrack_get_display: the matrix, turn and mirror against ffprobe's
// display matrix of ffmpeg's rotated files and the shared rotated file; the
// eight axis-aligned orientations and other matrices built in the test from
// their definition; the spherical, stereo and spatial audio boxes of the
// sample entry in fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;

struct Probed {
  std::vector<int32_t> matrix;
  int rotation = 0;
};

// ffprobe's "displaymatrix=" rows ("0000000N: a b c") and "rotation=".
Probed ParseDisplay(const std::string& path) {
  Probed p;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("rotation=", 0) == 0) p.rotation = std::stoi(line.substr(9));
    size_t colon = line.find(':');
    if (colon == 8 && line.rfind("0000000", 0) == 0) {
      std::istringstream fields(line.substr(colon + 1));
      long long v = 0;
      while (fields >> v) p.matrix.push_back(static_cast<int32_t>(v));
    }
  }
  return p;
}

Mp4Display DisplayOf(Mp4CoreTrack* track, Mp4Status* status) {
  Mp4Display d;
  std::memset(&d, 0x5A, sizeof d);
  d.size = sizeof d;
  *status = nqmp4coretrack_get_display(track, &d);
  return d;
}

TEST(DisplayFiles, RotationIsFfprobesNegatedAndTheMatrixAsStored) {
  struct File {
    std::string media, reference;
  };
  std::string data = nqtest::MediaDirPath(nqtest::MediaDir::kTestData);
  std::vector<File> files;
  for (const char* r : {"90", "180", "270"})
    files.push_back({data + "/rotate_" + r + ".mp4", data + "/display/rotate_" + r + ".mp4.displaymatrix"});
  std::string shared = nqtest::MediaPath(nqtest::MediaDir::kShared, "video_rotation_90.mp4");
  if (nqtest::FileExists(shared)) files.push_back({shared, data + "/display/video_rotation_90.mp4.displaymatrix"});
  for (const File& f : files) {
    SCOPED_TRACE(f.media);
    Probed probed = ParseDisplay(f.reference);
    ASSERT_EQ(probed.matrix.size(), 9u);
    Mp4CoreFile* file = nullptr;
    ASSERT_EQ(nqmp4corefile_open(f.media.c_str(), 0, &file), MP4_OK);
    Mp4CoreTrack* track = nqmp4coretrack_open(file, nqmp4corefile_get_video_trackid(file));
    ASSERT_NE(track, nullptr);
    Mp4Status status = MP4_ERROR;
    Mp4Display d = DisplayOf(track, &status);
    EXPECT_EQ(status, MP4_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.matrix[i], probed.matrix[i]) << "matrix[" << i << "]";
    EXPECT_EQ(d.rotation, ((-probed.rotation) % 360 + 360) % 360);
    EXPECT_EQ(d.flip, 0u);
    EXPECT_EQ(d.projection, 0u);
    EXPECT_EQ(d.stereo, 0u);
    EXPECT_EQ(d.ambisonic_order, 0u);
    nqmp4coretrack_close(track);
    nqmp4corefile_close(file);
  }
}

// A 2x2 linear part [a b; c d] as the format applies it: (x, y) becomes
// (a x + c y, b x + d y), the y axis pointing down.
struct Linear {
  int a, b, c, d;
};
// Row vectors: applying p then q is p * q.
Linear Then(const Linear& p, const Linear& q) {
  return {p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d, p.c * q.a + p.d * q.c, p.c * q.b + p.d * q.d};
}
// A quarter turn clockwise on screen takes the x axis (1, 0) to (0, 1).
Linear QuarterTurns(int n) {
  Linear turn{1, 0, 0, 1};
  for (int i = 0; i < n; ++i) turn = Then(turn, Linear{0, 1, -1, 0});
  return turn;
}
const Linear kMirror{-1, 0, 0, 1};

std::vector<uint32_t> Stored(const Linear& m, int scale = 0x10000) {
  auto v = [scale](int x) { return static_cast<uint32_t>(x * scale); };
  return {v(m.a), v(m.b), 0, v(m.c), v(m.d), 0, 0, 0, 0x40000000u};
}

nqtest::OpenedFile VideoWith(const std::vector<uint32_t>& matrix,
                             const std::function<void(BoxWriter&)>& entry_children = {},
                             const std::string& handler = "vide") {
  nqtest::TrackSpec track;
  track.handler = handler;
  track.sizes = {16};
  track.matrix = matrix;
  track.sample_entries = [entry_children, handler](BoxWriter& w) {
    if (handler == "soun") {
      nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 48000, entry_children);
    } else {
      nqtest::WriteVisualEntry(w, "hvc1", 320, 240, entry_children);
    }
    return 1u;
  };
  nqtest::MovieSpec movie;
  movie.tracks = {track};
  return nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
}

TEST(DisplayMatrix, TheEightAxisAlignedOrientationsWhateverTheScale) {
  for (int flip = 0; flip <= 1; ++flip) {
    for (int turns = 0; turns < 4; ++turns) {
      for (int scale : {0x10000, 0x20000, 0x8000}) {
        SCOPED_TRACE(testing::Message() << "flip " << flip << " turns " << turns << " scale " << scale);
        Linear m = flip != 0 ? Then(kMirror, QuarterTurns(turns)) : QuarterTurns(turns);
        nqtest::OpenedFile f = VideoWith(Stored(m, scale));
        ASSERT_EQ(f.status, MP4_OK);
        nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
        ASSERT_NE(track, nullptr);
        Mp4Status status = MP4_ERROR;
        Mp4Display d = DisplayOf(track.get(), &status);
        EXPECT_EQ(status, MP4_OK);
        EXPECT_EQ(d.rotation, 90 * turns);
        EXPECT_EQ(d.flip, static_cast<uint32_t>(flip));
        EXPECT_EQ(d.matrix[1], static_cast<int32_t>(Stored(m, scale)[1]));
      }
    }
  }
}

TEST(DisplayMatrix, AMatrixThatIsNoQuarterTurnGivesNone) {
  // 45 degrees (cos = sin = 0.7071 in 16.16), a shear, a projection of
  // everything onto one axis.
  const std::vector<std::vector<uint32_t>> matrices = {
      {46341, 46341, 0, static_cast<uint32_t>(-46341), 46341, 0, 0, 0, 0x40000000u},
      {0x10000, 0, 0, 0x8000, 0x10000, 0, 0, 0, 0x40000000u},
      {0x10000, 0, 0, 0, 0, 0, 0, 0, 0x40000000u},
  };
  for (const auto& matrix : matrices) {
    nqtest::OpenedFile f = VideoWith(matrix);
    ASSERT_EQ(f.status, MP4_OK);
    nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
    Mp4Status status = MP4_ERROR;
    Mp4Display d = DisplayOf(track.get(), &status);
    EXPECT_EQ(status, MP4_OK);
    EXPECT_EQ(d.rotation, 0);
    EXPECT_EQ(d.flip, 0u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.matrix[i], static_cast<int32_t>(matrix[i]));
  }
}

TEST(DisplayMatrix, ARecordOfAnOlderSizeGetsItsPartOnly) {
  nqtest::OpenedFile f = VideoWith(Stored(QuarterTurns(1)));
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  Mp4Display d;
  std::memset(&d, 0x5A, sizeof d);
  d.size = offsetof(Mp4Display, rotation);
  EXPECT_EQ(nqmp4coretrack_get_display(track.get(), &d), MP4_OK);
  EXPECT_EQ(d.matrix[3], -0x10000);
  EXPECT_EQ(d.rotation, 0x5A5A5A5A);
  d.size = 3;
  EXPECT_EQ(nqmp4coretrack_get_display(track.get(), &d), MP4_ERROR);
}

// ---- Boxes of the sample entry ----------------------------------------------

void Sv3d(BoxWriter& w, const char* projection, size_t fields) {
  w.Box("sv3d", [&](BoxWriter& s) {
    s.FullBox("svhd", 0, 0, [](BoxWriter& h) { h.CStr("test"); });
    s.Box("proj", [&](BoxWriter& p) {
      p.FullBox("prhd", 0, 0, [](BoxWriter& h) { h.U32(0).U32(0).U32(0); });
      if (projection != nullptr) p.FullBox(projection, 0, 0, [fields](BoxWriter& b) { b.Zeros(fields); });
    });
  });
}
void St3d(BoxWriter& w, uint8_t mode, uint8_t version = 0) {
  w.FullBox("st3d", version, 0, [mode](BoxWriter& b) { b.U8(mode); });
}
void Vexu(BoxWriter& w, uint8_t stereo_flags) {
  w.Box("vexu", [stereo_flags](BoxWriter& v) {
    v.Box("eyes", [stereo_flags](BoxWriter& e) {
      e.FullBox("stri", 0, 0, [stereo_flags](BoxWriter& s) { s.U8(stereo_flags); });
      e.FullBox("hero", 0, 0, [](BoxWriter& h) { h.U8(1); });
    });
  });
}
void Sa3d(BoxWriter& w, uint32_t order, uint32_t channels, uint32_t map_entries) {
  w.Box("SA3D", [=](BoxWriter& b) {
    b.U8(0).U8(0).U32(order).U8(0).U8(0).U32(channels);
    for (uint32_t i = 0; i < map_entries; ++i) b.U32(i);
  });
}

struct EntryCase {
  std::string name;
  std::string handler;
  std::function<void(BoxWriter&)> children;
  Mp4Status status;
  uint32_t projection, stereo, order, channels;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class DisplayEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(DisplayEntry, FieldsAndStatus) {
  const EntryCase& c = GetParam();
  nqtest::OpenedFile f = VideoWith(Stored(QuarterTurns(2)), c.children, c.handler);
  ASSERT_EQ(f.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  Mp4Display d = DisplayOf(track.get(), &status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(d.projection, c.projection);
  EXPECT_EQ(d.stereo, c.stereo);
  EXPECT_EQ(d.ambisonic_order, c.order);
  EXPECT_EQ(d.ambisonic_channels, c.channels);
  // The matrix answers whatever the entry holds.
  EXPECT_EQ(d.rotation, 180);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, DisplayEntry,
    testing::Values(
        EntryCase{"none", "vide", {}, MP4_OK, 0, 0, 0, 0},
        EntryCase{"equirectangular", "vide", [](BoxWriter& w) { Sv3d(w, "equi", 16); }, MP4_OK, 1, 0, 0, 0},
        EntryCase{"cubemap", "vide", [](BoxWriter& w) { Sv3d(w, "cbmp", 8); }, MP4_OK, 2, 0, 0, 0},
        EntryCase{"mesh", "vide", [](BoxWriter& w) { Sv3d(w, "mshp", 8); }, MP4_OK, 3, 0, 0, 0},
        EntryCase{"proj_without_projection", "vide", [](BoxWriter& w) { Sv3d(w, nullptr, 0); }, MP4_OK, 0, 0, 0,
                  0},
        // A projection box outside "sv3d"/"proj" is nobody's child.
        EntryCase{"equi_loose_in_entry", "vide",
                  [](BoxWriter& w) { w.FullBox("equi", 0, 0, [](BoxWriter& b) { b.Zeros(16); }); }, MP4_OK, 0, 0,
                  0, 0},
        EntryCase{"equi_cut_short_keeps_st3d", "vide",
                  [](BoxWriter& w) {
                    Sv3d(w, "equi", 12);
                    St3d(w, 1);
                  },
                  MP4_END_OF_FILE, 0, 1, 0, 0},
        EntryCase{"top_bottom", "vide", [](BoxWriter& w) { St3d(w, 1); }, MP4_OK, 0, 1, 0, 0},
        EntryCase{"left_right_with_equi", "vide",
                  [](BoxWriter& w) {
                    St3d(w, 2);
                    Sv3d(w, "equi", 16);
                  },
                  MP4_OK, 1, 2, 0, 0},
        EntryCase{"st3d_custom_mode_is_mono", "vide", [](BoxWriter& w) { St3d(w, 3); }, MP4_OK, 0, 0, 0, 0},
        EntryCase{"st3d_unknown_version", "vide", [](BoxWriter& w) { St3d(w, 1, 1); }, MP4_OK, 0, 0, 0, 0},
        EntryCase{"st3d_without_mode", "vide", [](BoxWriter& w) { w.FullBox("st3d", 0, 0, [](BoxWriter&) {}); },
                  MP4_END_OF_FILE, 0, 0, 0, 0},
        EntryCase{"vexu_two_views", "vide", [](BoxWriter& w) { Vexu(w, 0x03); }, MP4_OK, 0, 3, 0, 0},
        EntryCase{"vexu_left_eye_only", "vide", [](BoxWriter& w) { Vexu(w, 0x01); }, MP4_OK, 0, 0, 0, 0},
        EntryCase{"st3d_frame_packing_before_vexu", "vide",
                  [](BoxWriter& w) {
                    Vexu(w, 0x03);
                    St3d(w, 2);
                  },
                  MP4_OK, 0, 2, 0, 0},
        EntryCase{"ambisonic_first_order", "soun", [](BoxWriter& w) { Sa3d(w, 1, 4, 4); }, MP4_OK, 0, 0, 1, 4},
        EntryCase{"ambisonic_map_cut_short", "soun", [](BoxWriter& w) { Sa3d(w, 1, 4000, 4); }, MP4_END_OF_FILE,
                  0, 0, 0, 0},
        EntryCase{"sa3d_in_video_entry", "vide", [](BoxWriter& w) { Sa3d(w, 1, 4, 4); }, MP4_OK, 0, 0, 0, 0},
        EntryCase{"sv3d_in_audio_entry", "soun", [](BoxWriter& w) { Sv3d(w, "equi", 16); }, MP4_OK, 0, 0, 0, 0},
        EntryCase{"child_past_entry_keeps_earlier", "vide",
                  [](BoxWriter& w) {
                    St3d(w, 1);
                    w.Box("free", [](BoxWriter& b) { b.Zeros(4); }, nqtest::BoxSize::Declared(4000));
                  },
                  MP4_END_OF_FILE, 0, 1, 0, 0}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

TEST(DisplayTracks, AnotherKindOfTrackAnswersTheMatrixOnly) {
  nqtest::TrackSpec text;
  text.handler = "text";
  text.sizes = {2};
  text.matrix = Stored(Then(kMirror, QuarterTurns(3)));
  nqtest::MovieSpec movie;
  movie.tracks = {text};
  nqtest::OpenedFile f = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
  ASSERT_EQ(f.status, MP4_OK);
  nqtest::TrackPtr track(nqmp4coretrack_open(f.file.get(), 1));
  ASSERT_NE(track, nullptr);
  Mp4Status status = MP4_ERROR;
  Mp4Display d = DisplayOf(track.get(), &status);
  EXPECT_EQ(status, MP4_OK);
  EXPECT_EQ(d.rotation, 270);
  EXPECT_EQ(d.flip, 1u);
  EXPECT_EQ(d.projection, 0u);
  EXPECT_EQ(d.stereo, 0u);
}

}  // namespace
