// Boxes are found through their owners, never by type across a subtree: a box of a type the
// library looks up, planted where no reader expects it (as a sample entry's type, inside a
// sample entry or an unknown container), changes no answer of any query.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxWriter;

// Every type a reader of the library looks for by name.
const char* const kLookedUp[] = {
    "moov", "trak", "tkhd", "mdia", "mdhd", "hdlr", "minf", "vmhd", "smhd", "dinf", "stbl", "stsd", "stts",
    "ctts", "stsc", "stsz", "stz2", "stco", "co64", "stss", "edts", "elst", "udta", "chpl", "meta", "ilst",
    "keys", "data", "tref", "chap", "mvhd", "iods", "mvex", "mehd", "avcC", "esds", "hvcC", "wave", "ftab",
    "btrt", "colr", "pasp", "sinf", "frma", "tenc", "\xA9nam"};

// Where the planted box goes.
enum class Place {
  kVideoEntryType,   // a second sample entry of the video track, of the planted type
  kAudioEntryType,   // a second sample entry of the audio track
  kInVideoEntry,     // an unknown box holding it, in the video entry before "avcC"
  kInAudioEntry,     // the same in the audio entry before "esds"
  kInMoov,           // an unknown container holding it, in "moov"
  kInTrak,           // the same in each "trak"
  kInUdta,           // the same in the movie's "udta"
};

const char* PlaceName(Place p) {
  switch (p) {
    case Place::kVideoEntryType: return "video_entry_type";
    case Place::kAudioEntryType: return "audio_entry_type";
    case Place::kInVideoEntry: return "in_video_entry";
    case Place::kInAudioEntry: return "in_audio_entry";
    case Place::kInMoov: return "in_moov";
    case Place::kInTrak: return "in_trak";
    case Place::kInUdta: return "in_udta";
  }
  return "?";
}

// The planted box: its type and bytes that look like a little of everything (counts, sizes,
// a nested header), so that a reader taking it for its own box reads nonsense.
void Planted(BoxWriter& w, const std::string& type) {
  w.Box(type.c_str(), [](BoxWriter& b) {
    b.U32(0x01000000).U32(3).U32(1000).U32(0xFFFFFFFF);
    b.Box("avcC", [](BoxWriter& c) { c.U8(1).U8(0x4D).U8(0).U8(0x33).U8(0xFE).U8(0xE1).U16(60); });
    b.U32(7).U32(0x7FFFFFFF);
  });
}

void Unknown(BoxWriter& w, const std::string& type) {
  w.Box("zzzz", [&](BoxWriter& z) { Planted(z, type); });
}

// An H.264 track with an edit list, composition offsets and sync samples; an AAC track without
// an edit list; a chapter list and an iTunes title in "udta".
std::vector<uint8_t> Movie(const std::string& type, Place place, bool plant) {
  auto here = [&](Place p) { return plant && place == p; };
  nqtest::TrackSpec video;
  video.track_id = 1;
  video.sizes = {40, 30, 30, 20};
  video.ctts = {{1, 0}, {1, 2000}, {2, 1000}};
  video.sync = {1, 3};
  video.has_stss = true;
  video.sample_entries = [=](BoxWriter& w) {
    nqtest::WriteVisualEntry(w, "avc1", 320, 240, [=](BoxWriter& b) {
      if (here(Place::kInVideoEntry)) Unknown(b, type);
      b.Box("avcC", [](BoxWriter& c) {
        c.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1);
        c.U16(4).Bytes({0x67, 0x42, 0x00, 0x1E});
        c.U8(1).U16(2).Bytes({0x68, 0xCE});
      });
    });
    if (!here(Place::kVideoEntryType)) return 1u;
    nqtest::WriteVisualEntry(w, type.c_str(), 640, 480, [](BoxWriter& b) { Planted(b, "avcC"); });
    return 2u;
  };
  video.extra_trak = [=](BoxWriter& w) {
    w.Box("edts", [](BoxWriter& e) {
      e.FullBox("elst", 0, 0, [](BoxWriter& l) { l.U32(2).U32(500).I32(-1).U32(0x10000).U32(3000).I32(1000).U32(0x10000); });
    });
    if (here(Place::kInTrak)) Unknown(w, type);
  };
  nqtest::TrackSpec audio;
  audio.track_id = 2;
  audio.handler = "soun";
  audio.sizes = {10, 12, 14};
  audio.sample_entries = [=](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [=](BoxWriter& b) {
      if (here(Place::kInAudioEntry)) Unknown(b, type);
      nqtest::WriteEsds(b, {0x03, 0x05, 0x00, 0x02, 0x00, 0x05, 0x00});
    });
    if (!here(Place::kAudioEntryType)) return 1u;
    nqtest::WriteAudioEntry(w, type.c_str(), 6, 24, 96000, [](BoxWriter& b) { Planted(b, "esds"); });
    return 2u;
  };
  audio.extra_trak = [=](BoxWriter& w) {
    if (here(Place::kInTrak)) Unknown(w, type);
  };
  nqtest::MovieSpec movie;
  // The media data first: the samples then lie where they lie without the planted boxes.
  movie.moov_first = false;
  movie.tracks = {video, audio};
  movie.extra_moov = [=](BoxWriter& m) {
    if (here(Place::kInMoov)) Unknown(m, type);
    m.Box("udta", [=](BoxWriter& u) {
      if (here(Place::kInUdta)) Unknown(u, type);
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
        c.U8(0).U32(2).U64(0).U8(5).Str("Start").U64(10000000).U8(3).Str("End");
      });
      u.FullBox("meta", 0, 0, [](BoxWriter& me) {
        me.FullBox("hdlr", 0, 0, [](BoxWriter& h) { h.U32(0).Tag("mdir").Tag("appl").U32(0).U32(0).U8(0); });
        me.Box("ilst", [](BoxWriter& l) {
          l.Box("\xA9nam", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(1).U32(0).Str("Title"); }); });
        });
      });
    });
  };
  return nqtest::BuildMovie(movie).bytes;
}

// Every answer of the file and track queries, written out.
std::string Answers(const std::vector<uint8_t>& bytes, uint32_t flags) {
  std::ostringstream out;
  auto source = std::make_unique<nqtest::MemorySource>(bytes);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), flags};
  Mp4CoreFile* raw = nullptr;
  Mp4Status status = nqmp4corefile_open_external_with_options(
      reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps), reinterpret_cast<uintptr_t>(source.get()), &options,
      &raw);
  out << "open " << status << "\n";
  if (status != MP4_OK) return out.str();
  nqtest::FilePtr file(raw);
  Mp4CoreFile* f = file.get();
  out << "video " << nqmp4corefile_get_video_trackid(f) << " audio " << nqmp4corefile_get_audio_trackid(f) << " size "
      << nqmp4corefile_get_video_width(f) << "x" << nqmp4corefile_get_video_height(f) << " nero "
      << nqmp4corefile_is_nero_file(f) << " count " << nqmp4corefile_count_tracks_of_type(f, MEDIA_TYPE_VIDEO) << "\n";
  char title[64];
  uint64_t start = 0, end = 0;
  const uint32_t chapters = nqmp4corefile_get_chapter_count(f);
  out << "chapters " << chapters << "\n";
  for (uint32_t i = 0; i <= chapters; ++i) {
    title[0] = '\0';
    status = nqmp4corefile_get_chapter(f, i, &start, &end, title, sizeof title - 1);
    out << " " << status << " " << start << " " << end << " " << title << "\n";
    title[0] = '\0';
    status = nqmp4corefile_get_chapter_by_index(f, static_cast<int32_t>(i), &start, title, sizeof title - 1);
    out << " by index " << status << " " << start << " " << title << "\n";
  }
  title[0] = '\0';
  status = nqmp4corefile_get_closest_chapter(f, 6000000, &start, title, sizeof title - 1, 0);
  out << " closest " << status << " " << start << " " << title << "\n";
  const uint32_t tags = nqmp4corefile_get_tag_count(f);
  out << "tags " << tags << "\n";
  for (uint32_t i = 0; i < tags; ++i) {
    Mp4Tag tag{};
    status = nqmp4corefile_get_tag(f, i, &tag);
    out << " " << status << " " << (tag.key != nullptr ? tag.key : "-") << " " << tag.type << " "
        << std::string(reinterpret_cast<const char*>(tag.data), tag.data != nullptr ? tag.size : 0) << "\n";
  }
  Mp4MovieInfo movie{};
  movie.size = sizeof movie;
  out << "movie " << nqmp4corefile_get_movie_info(f, &movie) << " " << movie.duration << " " << movie.flags << " "
      << movie.brand_count << "\n";
  for (uint32_t id : {1u, 2u}) {
    nqtest::TrackPtr track(nqmp4coretrack_open(f, id));
    out << "track " << id << " " << (track != nullptr) << "\n";
    if (track == nullptr) continue;
    Mp4CoreTrack* t = track.get();
    uint32_t word = 0, total = 0, count = 0;
    out << " type " << nqmp4coretrack_get_media_type(t) << " samples " << nqmp4coretrack_get_sample_count(t)
        << " sync " << nqmp4coretrack_get_random_access_sample_count(t) << " timescale "
        << nqmp4coretrack_get_timescale(t) << " duration " << nqmp4coretrack_get_duration(t) << " entry "
        << nqmp4coretrack_get_sample_type(t) << " esd " << nqmp4coretrack_is_esd_with_descriptor(t) << "\n";
    out << " length size " << nqmp4coretrack_get_h264_LengthSize(t, &word) << " " << word;
    word = 0;
    out << " level " << nqmp4coretrack_get_h264_level(t, &word) << " " << word;
    word = 0;
    out << " profile " << nqmp4coretrack_get_h264_profile(t, &word) << " " << word;
    word = 0;
    out << " rate " << nqmp4coretrack_get_track_sample_rate(t, &word) << " " << word;
    word = 0;
    out << " channels " << nqmp4coretrack_get_track_channel_count(t, &word) << " " << word;
    word = 0;
    out << " width " << nqmp4coretrack_get_track_width(t, &word) << " " << word;
    out << " size " << nqmp4coretrack_get_track_size(t, &total, &count) << " " << total << " " << count << "\n";
    uint32_t esd_size = 0;
    const uint8_t* esd = nqmp4coretrack_get_ESD(t, &esd_size);
    out << " esd " << (esd != nullptr) << " " << esd_size << "\n";
    Mp4CodecInfo codec{};
    codec.size = sizeof codec;
    status = nqmp4coretrack_get_codec_info(t, &codec);
    out << " codec " << status << " " << codec.entry_type << " " << codec.codecs << " " << codec.width << "x"
        << codec.height << " " << codec.sample_rate << " " << codec.channels << " " << codec.config_size << " "
        << codec.nal_length_size << " " << codec.profile << " " << codec.level << "\n";
    const uint32_t edits = nqmp4coretrack_get_edit_count(t);
    out << " edits " << edits;
    for (uint32_t i = 0; i < edits; ++i) {
      Mp4Edit edit{};
      out << " " << nqmp4coretrack_get_edit(t, i, &edit) << ":" << edit.segment_duration << "/" << edit.media_time;
    }
    out << "\n";
    for (uint32_t i = 0; i < nqmp4coretrack_get_sample_count(t); ++i) {
      Mp4SampleInfo s{};
      status = nqmp4coretrack_get_sample_info(t, i, &s);
      out << " sample " << status << " " << s.dts << " " << s.cts << " " << s.pts << " " << s.position << " "
          << s.size << " " << s.duration << " " << s.flags << "\n";
    }
    uint8_t buffer[64];
    Mp4CoreSample piece{};
    piece.buffer = buffer;
    for (int i = 0; i < 8; ++i) {
      status = nqmp4coretrack_get_next_sample(t, &piece, sizeof buffer);
      out << " read " << status << " " << piece.size << " " << piece.dts_low << " " << piece.cts_low << " "
          << piece.flags << "\n";
      if (status != MP4_OK) break;
    }
  }
  return out.str();
}

// The lines of `got` that differ from those of `want`, for the failure message.
std::string Differences(const std::string& got, const std::string& want) {
  std::istringstream a(got), b(want);
  std::string x, y, out;
  while (true) {
    const bool more_a = static_cast<bool>(std::getline(a, x));
    const bool more_b = static_cast<bool>(std::getline(b, y));
    if (!more_a && !more_b) break;
    if (x != y || more_a != more_b) out += "  got:  " + (more_a ? x : "(end)") + "\n  want: " + (more_b ? y : "(end)") + "\n";
    if (!more_a) x.clear();
    if (!more_b) y.clear();
  }
  return out;
}

TEST(PlantedBoxesTest, EveryQueryAnswersAsWithoutThem) {
  for (uint32_t flags : {0u, uint32_t{MP4_OPEN_PLAYER}}) {
    const std::string want = Answers(Movie("", Place::kInMoov, false), flags);
    ASSERT_NE(want.find("open 6\n"), std::string::npos) << want;
    ASSERT_NE(want.find("chapters 2"), std::string::npos) << want;
    ASSERT_NE(want.find("edits 2"), std::string::npos) << want;
    ASSERT_NE(want.find("Title"), std::string::npos) << want;
    for (const char* type : kLookedUp) {
      for (Place place : {Place::kVideoEntryType, Place::kAudioEntryType, Place::kInVideoEntry, Place::kInAudioEntry,
                          Place::kInMoov, Place::kInTrak, Place::kInUdta}) {
        SCOPED_TRACE(std::string(type) + " " + PlaceName(place) + " flags " + std::to_string(flags));
        const std::string got = Answers(Movie(type, place, true), flags);
        EXPECT_TRUE(got == want) << Differences(got, want);
      }
    }
  }
}

}  // namespace
