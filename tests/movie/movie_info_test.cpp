// nqmp4corefile_get_movie_info: the duration and its fallbacks, the flags and
// the record's size guard on built files, and the facts of real files
// against ffprobe's format section, read locally and over HTTP.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/http_test_server.h"
#include "support/media_files.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;

// ---- Built files -------------------------------------------------------------------------------

uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void WriteU32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The offset of the first box of `type` among the boxes from `begin` to `end`.
size_t FindBox(const std::vector<uint8_t>& b, size_t begin, size_t end, const char* type) {
  for (size_t at = begin; at + 8 <= end;) {
    const uint32_t size = ReadU32(b, at);
    if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
    if (size < 8) break;
    at += size;
  }
  ADD_FAILURE() << "no " << type;
  return end;
}

// A movie header as written by `write` in place of the builder's. The movie must lie after the
// media data, so that no chunk offset moves.
std::vector<uint8_t> WithMovieHeader(std::vector<uint8_t> file, const std::function<void(BoxWriter&)>& write) {
  const size_t moov = FindBox(file, 0, file.size(), "moov");
  const size_t mvhd = FindBox(file, moov + 8, moov + ReadU32(file, moov), "mvhd");
  const uint32_t old_size = ReadU32(file, mvhd);
  BoxWriter w;
  write(w);
  const std::vector<uint8_t> header = w.Take();
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(mvhd), file.begin() + static_cast<std::ptrdiff_t>(mvhd + old_size));
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(mvhd), header.begin(), header.end());
  WriteU32(&file, moov, static_cast<uint32_t>(ReadU32(file, moov) - old_size + header.size()));
  return file;
}

void MovieHeader(BoxWriter& w, uint8_t version, uint64_t created, uint32_t timescale, uint64_t duration) {
  w.FullBox("mvhd", version, 0, [&](BoxWriter& b) {
    if (version == 1) {
      b.U64(created).U64(created + 1).U32(timescale).U64(duration);
    } else {
      b.U32(static_cast<uint32_t>(created)).U32(static_cast<uint32_t>(created + 1)).U32(timescale);
      b.U32(static_cast<uint32_t>(duration));
    }
    b.U32(0x00010000).U16(0x0100).Zeros(10);
    for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) b.U32(m);
    b.Zeros(24).U32(2);
  });
}

// One video track of three samples of 1000 units at a media time scale of 2000: 1.5 s of media,
// 1500 units of the movie's time scale 1000.
nqtest::TrackSpec ThreeSamples() {
  nqtest::TrackSpec t;
  t.timescale = 2000;
  t.duration = 3000;
  t.sizes = {10, 20, 30};
  return t;
}

void EditList(BoxWriter& w, const std::vector<std::pair<uint32_t, int32_t>>& edits) {
  w.Box("edts", [&](BoxWriter& e) {
    e.FullBox("elst", 0, 0, [&](BoxWriter& l) {
      l.U32(static_cast<uint32_t>(edits.size()));
      for (const auto& [segment, media_time] : edits) l.U32(segment).I32(media_time).U32(0x00010000);
    });
  });
}

Mp4MovieInfo InfoOf(const std::vector<uint8_t>& bytes, uint32_t flags = 0) {
  auto source = std::make_unique<nqtest::MemorySource>(bytes);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  Mp4CoreFile* raw = nullptr;
  Mp4MovieInfo info{};
  EXPECT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                     reinterpret_cast<uintptr_t>(source.get()), &options, &raw),
            MP4_OK);
  if (raw == nullptr) return info;
  nqtest::FilePtr file(raw);
  info.size = sizeof info;
  EXPECT_EQ(nqmp4corefile_get_movie_info(file.get(), &info), MP4_OK);
  return info;
}

struct DurationCase {
  const char* name;
  uint8_t mvhd_version;
  uint64_t mvhd_duration;
  int mehd_version;  // -1: no "mvex"
  uint64_t mehd_duration;
  std::vector<std::pair<uint32_t, int32_t>> edits;  // (segment duration, media time)
  uint64_t want;
};

TEST(MovieInfoDurationTest, HeaderElseExtendsElseLongestPresentation) {
  constexpr uint64_t kAllOnes32 = 0xFFFFFFFFu;
  const std::vector<DurationCase> cases = {
      {"mvhd", 0, 700, -1, 0, {}, 700},
      {"mvhd_v1_wide", 1, uint64_t{1} << 33, -1, 0, {}, uint64_t{1} << 33},
      {"mvhd_over_mehd", 0, 700, 0, 900, {}, 700},
      {"zero_mvhd_takes_mehd", 0, 0, 0, 900, {}, 900},
      {"unknown_v0_takes_mehd", 0, kAllOnes32, 1, 900, {}, 900},
      {"unknown_v1_takes_mehd", 1, UINT64_MAX, 0, 900, {}, 900},
      // All ones of version 0 is a real duration in a version-1 header.
      {"v1_all_ones_32_is_a_duration", 1, kAllOnes32, -1, 0, {}, kAllOnes32},
      // Neither: the media, 3000 units at 2000 per second, in movie units.
      {"no_header_duration_media", 0, 0, -1, 0, {}, 1500},
      {"unknown_mehd_media", 0, kAllOnes32, 0, kAllOnes32, {}, 1500},
      // Empty 250, then 1000 of the media from 1000 (of 2000 after it): 1250.
      {"edit_list", 0, 0, -1, 0, {{250, -1}, {1000, 1000}}, 1250},
      // A segment longer than the media after its start shows only that media: 250 + 1000.
      {"edit_past_the_media", 0, 0, -1, 0, {{250, -1}, {5000, 1000}}, 1250},
      // A segment duration of 0 leaves the length to the media: 1500 - 500.
      {"edit_of_length_0", 0, 0, -1, 0, {{0, 1000}}, 1000},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.name);
    nqtest::MovieSpec spec;
    spec.moov_first = false;
    spec.tracks = {ThreeSamples()};
    if (!c.edits.empty()) spec.tracks[0].extra_trak = [&](BoxWriter& w) { EditList(w, c.edits); };
    if (c.mehd_version >= 0) {
      spec.extra_moov = [&](BoxWriter& w) {
        w.Box("mvex", [&](BoxWriter& x) {
          x.FullBox("mehd", static_cast<uint8_t>(c.mehd_version), 0, [&](BoxWriter& m) {
            if (c.mehd_version == 1) {
              m.U64(c.mehd_duration);
            } else {
              m.U32(static_cast<uint32_t>(c.mehd_duration));
            }
          });
        });
      };
    }
    const std::vector<uint8_t> file = WithMovieHeader(nqtest::BuildMovie(spec).bytes, [&](BoxWriter& w) {
      MovieHeader(w, c.mvhd_version, 0, 1000, c.mvhd_duration);
    });
    for (uint32_t flags : {0u, uint32_t{MP4_OPEN_PLAYER}}) {
      const Mp4MovieInfo info = InfoOf(file, flags);
      EXPECT_EQ(info.duration, c.want) << "flags " << flags;
      EXPECT_EQ(info.timescale, 1000u);
    }
  }
}

TEST(MovieInfoFlagsTest, FragmentedAndMovieFirst) {
  struct Case {
    const char* name;
    bool moov_first, mvex;
    uint32_t want;
  };
  for (const Case& c : {Case{"moov_first", true, false, MP4_MOVIE_MOOV_FIRST},
                        Case{"mdat_first", false, false, 0},
                        Case{"mvex_moov_first", true, true, MP4_MOVIE_FRAGMENTED | MP4_MOVIE_MOOV_FIRST},
                        Case{"mvex_mdat_first", false, true, MP4_MOVIE_FRAGMENTED}}) {
    SCOPED_TRACE(c.name);
    nqtest::MovieSpec spec;
    spec.moov_first = c.moov_first;
    spec.tracks = {ThreeSamples()};
    if (c.mvex) {
      spec.extra_moov = [](BoxWriter& w) {
        w.Box("mvex", [](BoxWriter& x) { x.FullBox("trex", 0, 0, [](BoxWriter& t) { t.U32(1).U32(1).U32(0).U32(0).U32(0); }); });
      };
    }
    EXPECT_EQ(InfoOf(nqtest::BuildMovie(spec).bytes).flags, c.want);
  }
}

TEST(MovieInfoFlagsTest, NoMediaDataCountsAsMovieFirst) {
  nqtest::MovieSpec spec;
  spec.tracks = {ThreeSamples()};
  std::vector<uint8_t> file = nqtest::BuildMovie(spec).bytes;
  // The same movie with the media data renamed: no "mdat" in the file.
  const size_t mdat = FindBox(file, 0, file.size(), "mdat");
  std::memcpy(&file[mdat + 4], "free", 4);
  EXPECT_EQ(InfoOf(file).flags, MP4_MOVIE_MOOV_FIRST);
  // Media data before the movie, then the movie.
  nqtest::MovieSpec later = spec;
  later.moov_first = false;
  EXPECT_EQ(InfoOf(nqtest::BuildMovie(later).bytes).flags, 0u);
}

TEST(MovieInfoFieldsTest, TimesAndBrandsAsStored) {
  nqtest::MovieSpec spec;
  spec.moov_first = false;
  spec.tracks = {ThreeSamples()};
  // More brands than the record holds: the first 16 are given.
  spec.compatible_brands.clear();
  for (int i = 0; i < 20; ++i) spec.compatible_brands.push_back("b" + std::to_string(100 + i));
  const uint64_t created = 3600000000;  // 2018, as 1904 seconds
  for (uint8_t version : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{version});
    const Mp4MovieInfo info = InfoOf(WithMovieHeader(nqtest::BuildMovie(spec).bytes, [&](BoxWriter& w) {
      MovieHeader(w, version, created, 600, 1234);
    }));
    EXPECT_EQ(info.creation_time, created);
    EXPECT_EQ(info.modification_time, created + 1);
    EXPECT_EQ(info.timescale, 600u);
    EXPECT_EQ(info.duration, 1234u);
    ASSERT_EQ(info.brand_count, 16u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(std::string(info.brands[i]), spec.compatible_brands[i]);
  }
}

TEST(MovieInfoFieldsTest, TheSizeGuardsTheFill) {
  nqtest::MovieSpec spec;
  spec.tracks = {ThreeSamples()};
  nqtest::OpenedFile opened = nqtest::OpenBytes(nqtest::BuildMovie(spec).bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  EXPECT_EQ(nqmp4corefile_get_movie_info(opened.file.get(), nullptr), MP4_ERROR);
  EXPECT_EQ(nqmp4corefile_get_movie_info(nullptr, nullptr), MP4_ERROR);
  Mp4MovieInfo info;
  for (uint32_t size : {0u, 3u}) {
    std::memset(&info, 0xAB, sizeof info);
    info.size = size;
    EXPECT_EQ(nqmp4corefile_get_movie_info(opened.file.get(), &info), MP4_ERROR);
    EXPECT_EQ(nqmp4corefile_get_movie_info(nullptr, &info), MP4_ERROR);
  }
  // Up to and with the time scale: the rest stays as the caller left it.
  const uint32_t part = offsetof(Mp4MovieInfo, duration);
  std::memset(&info, 0xAB, sizeof info);
  info.size = part;
  ASSERT_EQ(nqmp4corefile_get_movie_info(opened.file.get(), &info), MP4_OK);
  EXPECT_EQ(info.size, part);
  EXPECT_EQ(info.timescale, 1000u);  // the builder's movie header
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  for (size_t i = part; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;
  info.size = sizeof info;
  ASSERT_EQ(nqmp4corefile_get_movie_info(opened.file.get(), &info), MP4_OK);
  EXPECT_EQ(std::string(info.major_brand), "isom");
  EXPECT_EQ(info.brand_count, 2u);
}

// ---- Real files against ffprobe ---------------------------------------------------------------

// ffprobe's [FORMAT] section: duration and the tags it makes from "ftyp" and "mvhd". Empty when
// ffprobe is missing or does not open the file.
std::map<std::string, std::string> ProbeFormat(const std::string& path) {
  std::map<std::string, std::string> out;
  const std::string cmd = "ffprobe -v error -show_entries format=duration:format_tags=major_brand,minor_version,"
                          "compatible_brands,creation_time -of default=nw=1 '" + path + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string key = s.substr(0, eq);
    if (key.compare(0, 4, "TAG:") == 0) key = key.substr(4);
    out[key] = s.substr(eq + 1);
  }
  if (pclose(pipe) != 0) out.clear();
  return out;
}

// A creation time as ffprobe prints it. ffprobe takes a stored value below the Unix epoch's
// place in 1904 seconds for Unix seconds (writers that put those there).
std::string IsoDate(uint64_t since_1904) {
  constexpr uint64_t kEpochIn1904 = 2082844800;  // 66 years, 17 of them leap years
  const uint64_t unix_seconds = since_1904 >= kEpochIn1904 ? since_1904 - kEpochIn1904 : since_1904;
  const time_t t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
  return buf;
}

struct FileCase {
  std::string label, path;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.path; }

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  for (const auto& dir : {nqtest::MediaDir::kTestData, nqtest::MediaDir::kShared}) {
    const std::string label = dir == nqtest::MediaDir::kTestData ? "data" : "shared";
    for (const nqtest::MediaFile& f : nqtest::FilesIn(nqtest::MediaDirPath(dir), label)) {
      // ffprobe's views and tables beside the files.
      const size_t dot = f.path.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : f.path.substr(dot);
      if (ext == ".packets" || ext == ".facts" || ext == ".txt" || ext == ".ffprobe" || ext == ".cover") continue;
      cases.push_back({nqtest::TestNameOf("", f.name), f.path});
    }
  }
  if (cases.empty()) cases.push_back({"no_media", ""});
  return cases;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct Source {
  const char* label;
  bool http;
};

class MovieInfoFilesTest : public testing::TestWithParam<std::tuple<FileCase, Source>> {};

// Files on which ffprobe's duration rule is not the library's, and why (found by taking the
// files apart; brands and times are still compared).
const std::map<std::string, std::string>& FfprobeDurationDiffers() {
  static const std::map<std::string, std::string> kWhy = {
      // "mvhd" says 0 and there is no "mehd". ffprobe leaves the closed-caption track ("c608",
      // 23.706 s) out of the end and counts from the earliest start (the fragments begin at 10 s):
      // 10.041708 + 17.590917 - 10 = 17.632625 s. The library takes the longest track.
      {"cbcs.mp4", "ffprobe leaves subtitle tracks out and counts from the first start time"},
  };
  return kWhy;
}

// What ffprobe says of the file against the library's answer, opened from `name`.
void ExpectFfprobesFormat(const std::string& name, const std::map<std::string, std::string>& probe,
                          const std::string& file_name) {
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* raw = nullptr;
  if (nqmp4corefile_open_with_options(name.c_str(), &options, &raw) != MP4_OK) {
    GTEST_SKIP() << "the library does not open it";
  }
  nqtest::FilePtr file(raw);
  Mp4MovieInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(nqmp4corefile_get_movie_info(file.get(), &info), MP4_OK);

  const auto duration = probe.find("duration");
  ASSERT_NE(duration, probe.end());
  const auto differs = FfprobeDurationDiffers().find(file_name);
  if (differs != FfprobeDurationDiffers().end()) {
    testing::Test::RecordProperty("duration_not_compared", differs->second);
  } else if (duration->second == "N/A") {
    EXPECT_EQ(info.duration, 0u) << "ffprobe knows no duration";
  } else {
    ASSERT_NE(info.timescale, 0u);
    EXPECT_NEAR(static_cast<double>(info.duration) / info.timescale, std::stod(duration->second), 0.0005)
        << info.duration << " / " << info.timescale;
  }
  auto tag = [&](const char* key) {
    auto it = probe.find(key);
    return it != probe.end() ? it->second : std::string();
  };
  EXPECT_EQ(std::string(info.major_brand), tag("major_brand"));
  if (!tag("minor_version").empty()) {
    EXPECT_EQ(std::to_string(info.minor_version), tag("minor_version"));
  }
  std::string brands;
  for (uint32_t i = 0; i < info.brand_count; ++i) brands += info.brands[i];
  EXPECT_EQ(brands, tag("compatible_brands"));
  if (info.creation_time != 0) {
    EXPECT_EQ(IsoDate(info.creation_time), tag("creation_time"));
  } else {
    EXPECT_EQ(tag("creation_time"), "");
  }
}

TEST_P(MovieInfoFilesTest, FormatEqualsFfprobes) {
  const FileCase& c = std::get<0>(GetParam());
  const Source& source = std::get<1>(GetParam());
  if (c.path.empty()) GTEST_SKIP() << "no media";
  const std::map<std::string, std::string> probe = ProbeFormat(c.path);
  if (probe.empty()) GTEST_SKIP() << "ffprobe does not open " << c.path << " (or is not installed)";
  if (!source.http) {
    ExpectFfprobesFormat(c.path, probe, FileName(c.path));
    return;
  }
  nqtest::HttpTestServer server(nqtest::ReadFileBytes(c.path));
  ASSERT_TRUE(server.Start());
  ExpectFfprobesFormat(server.Url(), probe, FileName(c.path));
}

INSTANTIATE_TEST_SUITE_P(Files, MovieInfoFilesTest,
                         testing::Combine(testing::ValuesIn(FileCases()),
                                          testing::Values(Source{"local", false}, Source{"http", true})),
                         [](const testing::TestParamInfo<std::tuple<FileCase, Source>>& i) {
                           return std::get<0>(i.param).label + "_" + std::get<1>(i.param).label;
                         });

}  // namespace
