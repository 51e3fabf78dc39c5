#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "elementary.h"
#include "errors.h"
#include "json_writer.h"
#include "metadata.h"
#include "track_reader.h"

namespace nqmp4tool {

namespace {

// Chapters are looked up one index at a time (each lookup reads the entries before it); a chapter
// list claiming more than this is cut off rather than walked for hours.
constexpr int32_t kMaxChapters = 4096;
// A sample claiming more bytes than this is refused by extract instead of being allocated.
constexpr uint32_t kMaxSampleBytes = 256u << 20;

void PrintJson(const JsonWriter& json, FILE* to = stdout) {
  std::fputs(json.Text().c_str(), to);
  std::fputc('\n', to);
}

int ReportStatus(const std::string& file, const char* what, Mp4Status status) {
  std::fprintf(stderr, "nqmp4: %s: %s: %s (status %u)\n", file.c_str(), what, nqmp4_status_string(status),
               static_cast<unsigned>(status));
  return kExitFailure;
}

int OpenFile(const Options& o, FileHandle* file) {
  Mp4CoreFile* raw = nullptr;
  // A player's open unless --strict asks for the strict one.
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  const Mp4Status status = o.strict ? nqmp4corefile_open(o.file.c_str(), 0, &raw)
                                    : nqmp4corefile_open_with_options(o.file.c_str(), &options, &raw);
  if (status != MP4_OK) return ReportFileError(o, status);
  file->reset(raw);
  return kExitOk;
}

// Opens the track of --track. A track that exists but has no samples cannot be opened through the
// library; that is reported through `empty` (when given) with a null handle.
int OpenTrack(const Options& o, Mp4CoreFile* file, TrackHandle* track, bool* empty = nullptr) {
  track->reset(nqmp4coretrack_open(file, o.track));
  if (*track) return kExitOk;
  bool listed = false;
  for (const TrackListing& t : AllTracks(file)) listed = listed || t.id == o.track;
  if (listed && empty != nullptr) {
    *empty = true;
    return kExitOk;
  }
  return ReportFailure(o, MP4_ERROR, (listed ? "no samples in track " : "no track with ID ") + std::to_string(o.track));
}

bool IsH264(uint32_t sample_type) {
  const std::string t = FourCCText(sample_type);
  return t == "avc1" || t == "avc2" || t == "avc3" || t == "avc4";
}

const char* H264ProfileName(uint32_t profile) {
  switch (profile) {
    case 66:
      return "Baseline";
    case 77:
      return "Main";
    case 88:
      return "Extended";
    case 100:
      return "High";
    case 110:
      return "High 10";
    case 122:
      return "High 4:2:2";
    case 244:
      return "High 4:4:4 Predictive";
    default:
      return "other";
  }
}

const char* AudioObjectTypeName(uint32_t type) {
  switch (type) {
    case 1:
      return "AAC Main";
    case 2:
      return "AAC LC";
    case 3:
      return "AAC SSR";
    case 4:
      return "AAC LTP";
    case 5:
      return "HE-AAC (SBR)";
    case 29:
      return "HE-AAC v2 (PS)";
    default:
      return "other";
  }
}

// ---- info -------------------------------------------------------------------------------------

struct TrackFacts {
  bool opened = true;  // false: a track without samples, which the library does not open
  bool fragmented = false;       // the open read movie fragments
  uint32_t fragment_samples = 0;  // samples of the track that come from fragments
  uint32_t fragments = 0;         // fragments that hold samples of the track
  uint32_t unread_fragment_samples = 0;  // --strict: fragment samples the open left out
  uint32_t id = 0;
  MediaTypeCode media_type = 0;
  uint32_t sample_type = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint32_t samples = 0;
  uint32_t random_access_points = 0;
  bool all_random_access = false;
  bool size_known = false;
  uint64_t total_size = 0;
  Mp4Status size_status = MP4_OK;
  uint32_t track_width = 0, track_height = 0;  // 16.16
  bool audio = false;
  uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
  bool h264 = false;
  uint32_t profile = 0, level = 0, length_size = 0;
  uint32_t config_size = 0;
  bool esd_parsed = false;
  EsDescriptorInfo esd;
  bool asc_parsed = false;
  AudioSpecificConfig asc;
};

TrackFacts GatherFacts(Mp4CoreTrack* t) {
  TrackFacts f;
  f.id = nqmp4coretrack_get_trackid(t);
  f.media_type = nqmp4coretrack_get_media_type(t);
  f.sample_type = nqmp4coretrack_get_sample_type(t);
  f.timescale = nqmp4coretrack_get_timescale(t);
  f.duration = nqmp4coretrack_get_duration(t);
  f.samples = nqmp4coretrack_get_sample_count(t);
  f.all_random_access = nqmp4coretrack_is_random_seekable(t) != 0;
  f.random_access_points = nqmp4coretrack_get_random_access_sample_count(t);
  // The total from the sizes the reader delivers, in 64 bits.
  uint64_t total = 0;
  f.size_status = WalkSamples(t, 0, f.samples, [&](const SampleRow& row) {
    total += row.size;
    return true;
  });
  f.size_known = f.size_status == MP4_OK;
  f.total_size = total;
  nqmp4coretrack_get_track_width(t, &f.track_width);
  nqmp4coretrack_get_track_height(t, &f.track_height);
  if (f.media_type == MEDIA_TYPE_AUDIO) {
    f.audio = nqmp4coretrack_get_track_sample_rate(t, &f.sample_rate) == MP4_OK;
    nqmp4coretrack_get_track_channel_count(t, &f.channels);
    nqmp4coretrack_get_track_bit_per_sample(t, &f.bits_per_sample);
  }
  f.h264 = IsH264(f.sample_type);
  if (f.h264) {
    nqmp4coretrack_get_h264_profile(t, &f.profile);
    nqmp4coretrack_get_h264_level(t, &f.level);
    nqmp4coretrack_get_h264_LengthSize(t, &f.length_size);
  }
  uint32_t size = 0;
  const uint8_t* config = nqmp4coretrack_get_ESD(t, &size);
  f.config_size = config != nullptr ? size : 0;
  if (config != nullptr && !f.h264 && nqmp4coretrack_is_esd_with_descriptor(t)) {
    f.esd_parsed = ParseEsDescriptor(config, size, &f.esd, nullptr);
    if (f.esd_parsed && f.media_type == MEDIA_TYPE_AUDIO && IsAacObjectType(f.esd.object_type)) {
      f.asc_parsed =
          ParseAudioSpecificConfig(f.esd.specific_info.data(), f.esd.specific_info.size(), &f.asc, nullptr);
    }
  }
  return f;
}

double Seconds(const TrackFacts& f) { return UnitsToSeconds(f.duration, f.timescale); }

bool BitRate(const TrackFacts& f, double* bits_per_second) {
  const double s = Seconds(f);
  if (!f.size_known || s <= 0) return false;
  *bits_per_second = static_cast<double>(f.total_size) * 8.0 / s;
  return true;
}

void WriteTrackJson(JsonWriter& j, const TrackFacts& f) {
  j.BeginObject();
  j.Field("id", f.id);
  j.Field("media_type", std::string(MediaTypeName(f.media_type)));
  j.Field("media_type_code", static_cast<uint32_t>(f.media_type));
  j.Field("opened", f.opened);
  if (f.fragmented) j.Field("fragment_samples", f.fragment_samples).Field("fragments", f.fragments);
  if (f.unread_fragment_samples != 0) j.Field("unread_fragment_samples", f.unread_fragment_samples);
  if (!f.opened) {
    j.Field("samples", f.samples).EndObject();
    return;
  }
  j.Field("sample_type", FourCCText(f.sample_type));
  j.Field("timescale", f.timescale);
  j.Field("duration", f.duration);
  j.Key("duration_seconds");
  if (f.timescale != 0) {
    j.Double(Seconds(f));
  } else {
    j.Null();
  }
  j.Field("samples", f.samples);
  j.Field("random_access_points", f.random_access_points);
  j.Field("all_samples_random_access", f.all_random_access);
  j.Key("total_size");
  if (f.size_known) {
    j.Uint(f.total_size);
  } else {
    j.Null();
  }
  if (!f.size_known) j.Field("size_error", std::string(nqmp4_status_string(f.size_status)));
  double rate = 0;
  j.Key("bit_rate");
  if (BitRate(f, &rate)) {
    j.Uint(static_cast<uint64_t>(std::llround(rate)));
  } else {
    j.Null();
  }
  j.Field("track_width", f.track_width / 65536.0);
  j.Field("track_height", f.track_height / 65536.0);
  if (f.audio) {
    j.Key("audio").BeginObject();
    j.Field("sample_rate", f.sample_rate)
        .Field("channels", f.channels)
        .Field("bits_per_sample", f.bits_per_sample);
    j.EndObject();
  }
  if (f.h264) {
    j.Key("h264").BeginObject();
    j.Field("profile", f.profile).Field("profile_name", std::string(H264ProfileName(f.profile)));
    j.Field("level", f.level).Field("nal_length_size", f.length_size);
    j.EndObject();
  }
  j.Field("decoder_config_size", f.config_size);
  if (f.esd_parsed) {
    j.Key("es_descriptor").BeginObject();
    j.Field("object_type", static_cast<uint32_t>(f.esd.object_type));
    j.Field("stream_type", static_cast<uint32_t>(f.esd.stream_type));
    j.Field("avg_bitrate", f.esd.avg_bitrate).Field("max_bitrate", f.esd.max_bitrate);
    j.Field("specific_info_size", static_cast<uint32_t>(f.esd.specific_info.size()));
    if (f.asc_parsed) {
      j.Key("audio_specific_config").BeginObject();
      j.Field("object_type", f.asc.object_type);
      j.Field("object_type_name", std::string(AudioObjectTypeName(f.asc.object_type)));
      j.Field("sampling_frequency", f.asc.sampling_frequency);
      j.Field("channel_configuration", f.asc.channel_configuration);
      j.EndObject();
    }
    j.EndObject();
  }
  j.EndObject();
}

void PrintTrackText(const TrackFacts& f) {
  if (!f.opened) {
    std::printf("track %u: %s, no samples (the library opens no track without samples)\n", f.id,
                MediaTypeName(f.media_type));
    if (f.unread_fragment_samples != 0) {
      std::printf("  fragments:         not read (--strict); they hold %u samples of the track\n",
                  f.unread_fragment_samples);
    }
    return;
  }
  const std::string entry = FourCCText(f.sample_type);
  std::printf("track %u: %s, sample entry %s%s%s\n", f.id, MediaTypeName(f.media_type),
              entry.empty() ? "" : "\"", entry.empty() ? "none known" : entry.c_str(),
              entry.empty() ? "" : "\"");
  std::printf("  time scale:        %u\n", f.timescale);
  if (f.timescale != 0) {
    std::printf("  duration:          %" PRIu64 " (%.3f s)\n", f.duration, Seconds(f));
  } else {
    std::printf("  duration:          %" PRIu64 " (time scale 0: no seconds)\n", f.duration);
  }
  if (f.samples == 0) {
    std::printf("  samples:           none (the track has no samples)\n");
  } else {
    std::printf("  samples:           %u, random access points: %u%s\n", f.samples, f.random_access_points,
                f.all_random_access ? " (every sample)" : "");
    double rate = 0;
    if (f.size_known && BitRate(f, &rate)) {
      std::printf("  size:              %" PRIu64 " bytes, mean bit rate %.1f kbit/s\n", f.total_size,
                  rate / 1000);
    } else if (f.size_known) {
      std::printf("  size:              %" PRIu64 " bytes\n", f.total_size);
    } else {
      std::printf("  size:              unknown (%s)\n", nqmp4_status_string(f.size_status));
    }
  }
  if (f.fragmented) {
    std::printf("  from fragments:    %u samples in %u fragments\n", f.fragment_samples, f.fragments);
  }
  if (f.media_type == MEDIA_TYPE_VIDEO || f.track_width != 0 || f.track_height != 0) {
    std::printf("  track size:        %gx%g\n", f.track_width / 65536.0, f.track_height / 65536.0);
  }
  if (f.audio) {
    std::printf("  audio:             %u Hz, %u channels, %u bits per sample\n", f.sample_rate, f.channels,
                f.bits_per_sample);
  }
  if (f.h264) {
    std::printf("  H.264:             profile %u (%s), level %u.%u, NAL length size %u\n", f.profile,
                H264ProfileName(f.profile), f.level / 10, f.level % 10, f.length_size);
  }
  std::printf("  decoder config:    %u bytes\n", f.config_size);
  if (f.esd_parsed) {
    std::printf("  ES descriptor:     object type 0x%02x, stream type %u, average %u bit/s\n",
                f.esd.object_type, f.esd.stream_type, f.esd.avg_bitrate);
  }
  if (f.asc_parsed) {
    std::printf("  AudioSpecificConfig: %s, %u Hz, channel configuration %u\n",
                AudioObjectTypeName(f.asc.object_type), f.asc.sampling_frequency,
                f.asc.channel_configuration);
  }
}

int32_t CountChapters(Mp4CoreFile* file) {
  int32_t n = 0;
  uint64_t time = 0;
  while (n < kMaxChapters && nqmp4corefile_get_chapter_by_index(file, n, &time, nullptr, 0) == MP4_OK) ++n;
  return n;
}

}  // namespace

int RunInfo(const Options& o) {
  FileHandle file;
  if (int rc = OpenFile(o, &file)) return rc;
  uint32_t iod_size = 0;
  const uint8_t* iod = nqmp4corefile_get_iod(file.get(), &iod_size);
  const bool nero = nqmp4corefile_is_nero_file(file.get()) != 0;
  const int32_t chapters = CountChapters(file.get());
  std::vector<TrackFacts> tracks;
  for (const TrackListing& listing : AllTracks(file.get())) {
    TrackHandle t(nqmp4coretrack_open(file.get(), listing.id));
    if (t) {
      tracks.push_back(GatherFacts(t.get()));
      continue;
    }
    // The library opens no track without samples; what is known of it comes from the listing.
    TrackFacts f;
    f.id = listing.id;
    f.media_type = listing.media_type;
    f.opened = false;
    f.size_known = true;
    tracks.push_back(f);
  }
  // Fragments: what the open read, or (--strict) what it left unread, found by a second open.
  uint32_t fragments = 0, fragment_samples = 0;
  const bool fragmented = nqmp4corefile_get_fragment_info(file.get(), 0, &fragments, &fragment_samples) == MP4_OK;
  FileHandle probe;
  if (!fragmented && o.strict) {
    Mp4CoreFile* raw = nullptr;
    const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_FRAGMENTS};
    if (nqmp4corefile_open_with_options(o.file.c_str(), &options, &raw) == MP4_OK) probe.reset(raw);
  }
  for (TrackFacts& f : tracks) {
    uint32_t n = 0, samples = 0;
    if (fragmented && nqmp4corefile_get_fragment_info(file.get(), f.id, &n, &samples) == MP4_OK) {
      f.fragmented = true;
      f.fragments = n;
      f.fragment_samples = samples;
    } else if (probe && f.samples == 0 && nqmp4corefile_get_fragment_info(probe.get(), f.id, &n, &samples) == MP4_OK) {
      f.unread_fragment_samples = samples;
    }
  }
  std::vector<std::string> notes;
  for (uint32_t i = 0; const char* note = nqmp4corefile_get_open_note(file.get(), i); ++i) notes.push_back(note);
  const uint32_t video = nqmp4corefile_get_video_trackid(file.get());
  const uint32_t audio = nqmp4corefile_get_audio_trackid(file.get());
  const uint32_t width = nqmp4corefile_get_video_width(file.get());
  const uint32_t height = nqmp4corefile_get_video_height(file.get());
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Field("file", o.file).Field("nero_brand", nero);
    WriteMovieFactsJson(j, o, file.get());
    j.Key("iod_size");
    if (iod != nullptr) {
      j.Uint(iod_size);
    } else {
      j.Null();
    }
    j.Field("chapters", static_cast<uint32_t>(chapters));
    j.Field("video_track_id", video).Field("audio_track_id", audio);
    j.Field("video_width", width).Field("video_height", height);
    j.Field("strict", o.strict);
    if (fragmented) j.Field("fragments", fragments).Field("fragment_samples", fragment_samples);
    j.Key("open_notes").BeginArray();
    for (const std::string& note : notes) j.String(note);
    j.EndArray();
    j.Key("tracks").BeginArray();
    for (const TrackFacts& f : tracks) WriteTrackJson(j, f);
    j.EndArray().EndObject();
    PrintJson(j);
    return kExitOk;
  }
  std::printf("file: %s\n", o.file.c_str());
  PrintMovieFacts(o, file.get());
  std::printf("  Nero brand:        %s\n", nero ? "yes" : "no");
  if (iod != nullptr) {
    std::printf("  initial object descriptor: %u bytes\n", iod_size);
  } else {
    std::printf("  initial object descriptor: none\n");
  }
  std::printf("  chapters:          %d\n", chapters);
  std::printf("  tracks:            %zu (video track %u, audio track %u)\n", tracks.size(), video, audio);
  if (video != 0) std::printf("  picture size:      %ux%u\n", width, height);
  if (fragmented) {
    std::printf("  movie fragments:   %u, holding %u samples\n", fragments, fragment_samples);
  }
  for (const std::string& note : notes) std::printf("  passed over:       %s\n", note.c_str());
  for (const TrackFacts& f : tracks) PrintTrackText(f);
  return kExitOk;
}

int RunSamples(const Options& o) {
  FileHandle file;
  if (int rc = OpenFile(o, &file)) return rc;
  TrackHandle track;
  bool empty = false;
  if (int rc = OpenTrack(o, file.get(), &track, &empty)) return rc;
  if (empty) {
    if (o.json) {
      JsonWriter j;
      j.BeginObject().Field("file", o.file).Field("track", o.track).Key("timescale").Null();
      j.Field("sample_count", uint32_t{0}).Field("from", o.from).Key("samples").BeginArray().EndArray();
      j.Field("listed", uint32_t{0}).EndObject();
      PrintJson(j);
    } else {
      std::printf("track %u: no samples\n", o.track);
    }
    return kExitOk;
  }
  RandomAccessPoints raps;
  const Mp4Status rap_status = FindRandomAccessPoints(file.get(), o.track, &raps);
  if (rap_status != MP4_OK) return ReportStatus(o.file, "cannot read the random access points", rap_status);
  const uint32_t total = nqmp4coretrack_get_sample_count(track.get());
  const uint32_t timescale = nqmp4coretrack_get_timescale(track.get());
  const uint64_t count = o.have_count ? o.count : UINT64_MAX;
  JsonWriter j;
  if (o.json) {
    j.BeginObject().Field("file", o.file).Field("track", o.track).Field("timescale", timescale);
    j.Field("sample_count", total).Field("from", o.from);
    j.Key("samples").BeginArray();
    j.Flush(stdout);
  } else {
    std::printf("track %u: %u samples, time scale %u\n", o.track, total, timescale);
    std::printf("%8s %14s %14s %10s %14s %4s\n", "index", "dts", "cts", "size", "pos", "sync");
  }
  uint32_t listed = 0;
  const Mp4Status status = WalkSamples(track.get(), o.from, count, [&](const SampleRow& r) {
    const bool sync = raps.Contains(r);
    if (o.json) {
      j.BeginObject().Field("index", r.index).Field("dts", r.dts).Field("cts", r.cts);
      j.Field("size", r.size).Field("pos", r.pos).Field("sync", sync).EndObject();
      j.Flush(stdout);  // row by row: the document is never held whole
    } else {
      std::printf("%8u %14" PRIu64 " %14" PRIu64 " %10u %14" PRIu64 " %4s\n", r.index, r.dts, r.cts, r.size,
                  r.pos, sync ? "K" : "-");
    }
    ++listed;
    return true;
  });
  if (o.json) {
    j.EndArray().Field("listed", listed);
    if (status != MP4_OK) j.Field("error", std::string(nqmp4_status_string(status)));
    j.EndObject();
    PrintJson(j);
  }
  if (status != MP4_OK) return ReportStatus(o.file, "sample table cannot be read to the end", status);
  return kExitOk;
}

int RunSeek(const Options& o) {
  FileHandle file;
  if (int rc = OpenFile(o, &file)) return rc;
  TrackHandle track;
  if (int rc = OpenTrack(o, file.get(), &track)) return rc;
  const uint32_t timescale = nqmp4coretrack_get_timescale(track.get());
  uint64_t target = 0;
  if (!SecondsToUnits(o.time, timescale, &target)) {
    std::fprintf(stderr, "nqmp4: %s: track %u has time scale 0; no time can be sought\n", o.file.c_str(),
                 o.track);
    return kExitFailure;
  }
  uint64_t actual = 0;
  Mp4Status status = nqmp4coretrack_seekto_CTS(track.get(), target, &actual);
  if (status != MP4_OK) return ReportStatus(o.file, "seek failed", status);
  SampleRow reached;
  // A failure after the description is the lookup of the sample after it; the one reached is good.
  bool delivered = false;
  status = DescribeNextSample(track.get(), &reached, &delivered);
  if (!delivered) return ReportStatus(o.file, "the seek reached no sample", status);
  // Its number: the first sample of a walk on a second handle with the same description.
  bool found = false;
  TrackHandle walker(nqmp4coretrack_open(file.get(), o.track));
  if (walker) {
    WalkSamples(walker.get(), 0, UINT64_MAX, [&](const SampleRow& r) {
      if (r.dts == reached.dts && r.pos == reached.pos && r.size == reached.size) {
        reached.index = r.index;
        found = true;
        return false;
      }
      return true;
    });
  }
  RandomAccessPoints raps;
  const bool raps_known = FindRandomAccessPoints(file.get(), o.track, &raps) == MP4_OK;
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Field("file", o.file).Field("track", o.track).Field("timescale", timescale);
    j.Field("requested_seconds", o.time).Field("requested", target).Field("actual_cts", actual);
    j.Key("reached").BeginObject();
    j.Key("index");
    if (found) {
      j.Uint(reached.index);
    } else {
      j.Null();
    }
    j.Field("dts", reached.dts).Field("cts", reached.cts);
    j.Field("dts_seconds", UnitsToSeconds(reached.dts, timescale));
    j.Field("cts_seconds", UnitsToSeconds(reached.cts, timescale));
    j.Field("size", reached.size).Field("pos", reached.pos);
    j.Key("sync");
    if (raps_known) {
      j.Bool(raps.Contains(reached));
    } else {
      j.Null();
    }
    j.EndObject().EndObject();
    PrintJson(j);
    return kExitOk;
  }
  std::printf("track %u: seek to %.3f s (%" PRIu64 " in time scale %u)\n", o.track, o.time, target,
              timescale);
  if (found) {
    std::printf("  reached sample %u%s\n", reached.index,
                raps_known && raps.Contains(reached) ? " (random access point)" : "");
  }
  std::printf("  composition time  %" PRIu64 " (%.3f s)\n", reached.cts,
              UnitsToSeconds(reached.cts, timescale));
  std::printf("  decoding time     %" PRIu64 " (%.3f s)\n", reached.dts,
              UnitsToSeconds(reached.dts, timescale));
  std::printf("  size %u bytes at file position %" PRIu64 "\n", reached.size, reached.pos);
  return kExitOk;
}

// ---- extract ----------------------------------------------------------------------------------

namespace {

class Progress {
 public:
  Progress(bool enabled, uint32_t track, uint32_t total)
      : enabled_(enabled && total > 0 && isatty(STDERR_FILENO)), track_(track), total_(total) {}
  void Update(uint32_t done) {
    if (!enabled_) return;
    const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    char bar[41];
    const uint32_t filled = percent * 40 / 100;
    for (uint32_t i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
    bar[40] = '\0';
    std::fprintf(stderr, "\rtrack %u [%s] %3u%% %u/%u", track_, bar, percent, done, total_);
    std::fflush(stderr);
  }
  // Ends the bar's line, so that later messages start on a line of their own.
  void Finish() {
    if (enabled_ && last_ != UINT32_MAX) std::fputc('\n', stderr);
    enabled_ = false;
  }
  ~Progress() { Finish(); }

 private:
  bool enabled_;
  uint32_t track_, total_;
  uint32_t last_ = UINT32_MAX;
};

enum class Format { kAnnexB, kAdts, kRaw };

const char* FormatName(Format f) {
  switch (f) {
    case Format::kAnnexB:
      return "h264-annexb";
    case Format::kAdts:
      return "adts";
    case Format::kRaw:
      return "raw";
  }
  return "raw";
}

class Output {
 public:
  explicit Output(const std::string& name) : name_(name) {
    file_ = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
  }
  ~Output() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr && !failed_; }
  void Write(const uint8_t* data, size_t size) {
    if (size == 0 || !ok()) return;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
    written_ += size;
  }
  bool Close() {
    if (file_ == nullptr) return false;
    const bool flushed = std::fflush(file_) == 0;
    if (file_ != stdout) {
      const bool closed = std::fclose(file_) == 0;
      file_ = nullptr;
      return flushed && closed && !failed_;
    }
    return flushed && !failed_;
  }
  uint64_t written() const { return written_; }

 private:
  std::string name_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  uint64_t written_ = 0;
};

}  // namespace

int RunExtract(const Options& o) {
  FileHandle file;
  if (int rc = OpenFile(o, &file)) return rc;
  TrackHandle track;
  bool empty = false;
  if (int rc = OpenTrack(o, file.get(), &track, &empty)) return rc;
  if (empty) {
    // Nothing to write, but a script that extracts every track still gets its (empty) file.
    Output out(o.output);
    if (!out.ok() || !out.Close()) {
      std::fprintf(stderr, "nqmp4: %s: cannot write: %s\n", o.output.c_str(), std::strerror(errno));
      return kExitFailure;
    }
    if (o.json) {
      JsonWriter j;
      j.BeginObject().Field("file", o.file).Field("track", o.track).Field("output", o.output);
      j.Field("format", std::string("raw")).Field("sample_type", std::string());
      j.Field("samples", uint32_t{0}).Field("sample_count", uint32_t{0}).Field("input_bytes", uint64_t{0});
      j.Field("output_bytes", uint64_t{0}).Field("complete", true).EndObject();
      PrintJson(j, o.output == "-" ? stderr : stdout);
    } else if (o.output != "-") {
      std::printf("track %u: no samples; %s is empty\n", o.track, o.output.c_str());
    }
    return kExitOk;
  }
  Mp4CoreTrack* t = track.get();
  const uint32_t sample_type = nqmp4coretrack_get_sample_type(t);
  uint32_t config_size = 0;
  const uint8_t* config = nqmp4coretrack_get_ESD(t, &config_size);
  if (config == nullptr) config_size = 0;

  Format format = Format::kRaw;
  uint32_t length_size = 0;
  AdtsParams adts;
  if (IsH264(sample_type)) {
    format = Format::kAnnexB;
    nqmp4coretrack_get_h264_LengthSize(t, &length_size);
    if (length_size < 1 || length_size > 4) {
      std::fprintf(stderr, "nqmp4: %s: track %u: NAL length size %u is not 1 to 4\n", o.file.c_str(), o.track,
                   length_size);
      return kExitFailure;
    }
  } else if (FourCCText(sample_type) == "mp4a" && config_size > 0) {
    EsDescriptorInfo esd;
    std::string why;
    if (ParseEsDescriptor(config, config_size, &esd, &why) && IsAacObjectType(esd.object_type)) {
      if (!MakeAdtsParams(esd, &adts, &why)) {
        std::fprintf(stderr, "nqmp4: %s: track %u: cannot write ADTS: %s\n", o.file.c_str(), o.track,
                     why.c_str());
        return kExitFailure;
      }
      format = Format::kAdts;
    } else if (!why.empty()) {
      std::fprintf(stderr, "nqmp4: %s: track %u: ES descriptor unreadable (%s); writing raw samples\n",
                   o.file.c_str(), o.track, why.c_str());
    }
  }

  Output out(o.output);
  if (!out.ok()) {
    std::fprintf(stderr, "nqmp4: %s: cannot write: %s\n", o.output.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  if (format == Format::kAnnexB) out.Write(config, config_size);

  const uint32_t total = nqmp4coretrack_get_sample_count(t);
  Progress progress(o.progress, o.track, total);
  std::vector<uint8_t> sample;
  std::vector<uint8_t> converted;
  uint64_t input_bytes = 0;
  uint32_t done = 0;
  Mp4Status status = MP4_OK;
  std::string fault;
  for (; done < total; ++done) {
    const uint32_t size = nqmp4coretrack_get_next_sample_size(t);
    if (size > kMaxSampleBytes) {
      fault = "sample " + std::to_string(done) + " claims " + std::to_string(size) + " bytes";
      break;
    }
    sample.assign(size, 0);
    Mp4CoreSample piece{};
    piece.buffer = sample.empty() ? nullptr : sample.data();
    status = nqmp4coretrack_get_next_sample(t, &piece, size);
    if (!(piece.flags & MP4_SAMPLE_LAST_PIECE) || piece.size != size) {
      if (status == MP4_OK) status = MP4_ERROR;
      break;
    }
    input_bytes += size;
    if (format == Format::kAnnexB) {
      converted.clear();
      if (AppendAnnexB(sample.data(), sample.size(), length_size, &converted) < 0) {
        fault = "sample " + std::to_string(done) + " holds a NAL unit length beyond its end";
        break;
      }
      out.Write(converted.data(), converted.size());
    } else if (format == Format::kAdts) {
      uint8_t header[kAdtsHeaderSize];
      if (!WriteAdtsHeader(adts, sample.size(), header)) {
        fault = "sample " + std::to_string(done) + " is too large for an ADTS frame";
        break;
      }
      out.Write(header, sizeof header);
      out.Write(sample.data(), sample.size());
    } else {
      out.Write(sample.data(), sample.size());
    }
    progress.Update(done + 1);
    if (status != MP4_OK) {
      ++done;
      break;
    }
  }
  progress.Finish();
  const bool closed = out.Close();
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Field("file", o.file).Field("track", o.track).Field("output", o.output);
    j.Field("format", std::string(FormatName(format))).Field("sample_type", FourCCText(sample_type));
    j.Field("samples", done).Field("sample_count", total).Field("input_bytes", input_bytes);
    j.Field("output_bytes", out.written());
    j.Field("complete", status == MP4_OK && fault.empty() && done == total && closed);
    j.EndObject();
    PrintJson(j, o.output == "-" ? stderr : stdout);
  } else if (o.output != "-") {
    std::printf("track %u: %u of %u samples, %" PRIu64 " bytes written to %s (%s)\n", o.track, done, total,
                out.written(), o.output.c_str(), FormatName(format));
  }
  if (!closed) {
    std::fprintf(stderr, "nqmp4: %s: write failed\n", o.output.c_str());
    return kExitFailure;
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "nqmp4: %s: track %u: %s\n", o.file.c_str(), o.track, fault.c_str());
    return kExitFailure;
  }
  if (status != MP4_OK) return ReportStatus(o.file, "reading the samples failed", status);
  return kExitOk;
}

}  // namespace nqmp4tool
