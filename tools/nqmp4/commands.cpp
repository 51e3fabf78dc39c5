#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <vector>

#include "boxes.h"
#include "elementary.h"
#include "errors.h"
#include "json_writer.h"
#include "metadata.h"
#include "output.h"
#include "protection.h"
#include "stream_writers.h"
#include "subtitles.h"
#include "track_reader.h"

namespace nqmp4tool {

bool IsAddress(const std::string& name) {
  return name.size() >= 7 && (strncasecmp(name.c_str(), "http://", 7) == 0 || strncasecmp(name.c_str(), "https://", 8) == 0);
}

std::string MaskCredentials(const std::string& name) {
  if (!IsAddress(name)) return name;
  size_t host_at = name.find("://") + 3;
  // The authority ends at the first slash, question mark or hash, which keeps an '@' in a path or
  // query from being taken for the end of the credentials.
  size_t authority_end = name.find_first_of("/?#", host_at);
  if (authority_end == std::string::npos) authority_end = name.size();
  size_t at = name.rfind('@', authority_end - 1);
  if (at == std::string::npos || at < host_at) return name;
  return name.substr(0, host_at) + "***" + name.substr(at);
}

namespace {


// The stream is a parameter because extract may be sending sample data to stdout; its JSON then
// has to go to stderr.
void PrintJson(const JsonWriter& json, FILE* to = stdout) {
  std::fputs(json.Text().c_str(), to);
  std::fputc('\n', to);
}

// Prints one line on stderr and returns the failure exit code, so callers can write the report and
// the return as one statement.
int ReportStatus(const std::string& file, const char* what, Mp4Status status) {
  // A network failure is named by its cause ("connection lost after 3 retries"); the status follows.
  const bool network = status == MP4_NETWORK_ERROR || status == MP4_HTTP_ERROR || status == MP4_TIMEOUT ||
                       status == MP4_TLS_ERROR;
  // The cause is asked for with the four network statuses alone; the empty string sends every
  // other status, and a network failure without a stated cause, to the plain form below.
  const char* cause = network ? nqmp4_last_network_error() : "";
  if (cause[0] != '\0') {
    std::fprintf(stderr, "nqmp4: %s: %s: %s (status %u, %s)\n", file.c_str(), what, cause,
                 static_cast<unsigned>(status), nqmp4_status_string(status));
  } else {
    std::fprintf(stderr, "nqmp4: %s: %s: %s (status %u)\n", file.c_str(), what, nqmp4_status_string(status),
                 static_cast<unsigned>(status));
  }
  return kExitFailure;
}

// Whether the player's open of the file reads the first sample of the track.
bool PlayerReadsFirstSample(const std::string& path, uint32_t track_id) {
  Mp4CoreFile* raw = nullptr;
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  if (nqmp4corefile_open_with_options(path.c_str(), &options, &raw) != MP4_OK) return false;
  FileHandle file(raw);
  TrackHandle track(nqmp4coretrack_open(file.get(), track_id));
  Mp4SampleInfo info{};
  return track && nqmp4coretrack_get_sample_info(track.get(), 0, &info) == MP4_OK;
}

// Why a sample lookup of the track failed, where the status alone would not say it (empty
// otherwise): the strict open reads no compact sample sizes ("stz2"), which the tool's own box
// listing finds, and the player's open of the same file tells whether it reads them.
std::string SampleFailureCause(const Options& o, uint32_t track_id, Mp4Status status) {
  if (status == MP4_OK || IsAddress(o.file) || !TrackSizesInStz2(o.file, track_id)) return std::string();
  if (o.strict && PlayerReadsFirstSample(o.file, track_id)) {
    return "compact sample sizes (\"stz2\") are read only without --strict";
  }
  return std::string("compact sample sizes (\"stz2\") cannot be read: ") + nqmp4_status_string(status) +
         " (status " + std::to_string(static_cast<unsigned>(status)) + ")";
}

// ReportStatus for a failed sample lookup of the track of --track.
int ReportSampleFailure(const Options& o, const char* what, Mp4Status status) {
  const std::string cause = SampleFailureCause(o, o.track, status);
  if (cause.empty()) return ReportStatus(o.name, what, status);
  std::fprintf(stderr, "nqmp4: %s: track %u: %s\n", o.name.c_str(), o.track, cause.c_str());
  return kExitFailure;
}

// Returns an exit code, not a status. Callers go on when it is zero, which relies on kExitOk being
// zero, and `file` is filled only on that path.
int OpenFile(const Options& o, FileHandle* file) {
  Mp4CoreFile* raw = nullptr;
  // A player's open unless --strict asks for the strict one.
  const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  const Mp4Status status = o.strict ? nqmp4corefile_open(o.file.c_str(), 0, &raw)
                                    : nqmp4corefile_open_with_options(o.file.c_str(), &options, &raw);
  if (status != MP4_OK) return ReportFileError(o, status);
  // From here the handle owns the open file, so every later return in a command closes it.
  file->reset(raw);
  return kExitOk;
}

// Opens the track of --track. A track that exists but has no samples cannot be opened through the
// library; that is reported through `empty` (when given) with a null handle.
int OpenTrack(const Options& o, Mp4CoreFile* file, TrackHandle* track, bool* empty = nullptr) {
  track->reset(nqmp4coretrack_open(file, o.track));
  if (*track) return kExitOk;
  bool listed = false;
  // The open gives no reason for a null result, so the listing is consulted to tell a track
  // without samples from an ID that does not exist.
  for (const TrackListing& t : AllTracks(file)) listed = listed || t.id == o.track;
  // A caller that passes no `empty`, as RunSeek does, gets a failure for a track without samples.
  // One that passes it must test it before using the handle, which is null although the return is
  // kExitOk.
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

// The numbers are the profile_idc values of the H.264 standard. Constraint flags are not looked
// at, so a constrained variant is named after its base profile.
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

// The numbers are MPEG-4 audio object types. They come either from a parsed AudioSpecificConfig
// or, for "mp4a." codecs strings, from the codec facts' profile field.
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

// Gives the JSON calls a real std::string: a bare const char* converts to bool by a standard
// conversion, which overload resolution prefers to a user-defined one. The pointer must not be
// null.
std::string Text(const char* s) { return std::string(s); }

}  // namespace

void WriteCodecJson(JsonWriter& j, Mp4Status status, const Mp4CodecInfo& c) {
  j.Key("codec").BeginObject();
  j.Field("status", Text(nqmp4_status_string(status)));
  j.Field("entry_type", Text(c.entry_type)).Field("format", Text(c.format)).Field("codecs", Text(c.codecs));
  j.Field("profile", c.profile).Field("level", c.level).Field("tier", c.tier).Field("bit_depth", c.bit_depth);
  j.Field("description", CodingText(c));
  j.Field("width", c.width).Field("height", c.height);
  j.Field("sample_rate", c.sample_rate).Field("channels", c.channels).Field("bits_per_sample", c.bits_per_sample);
  j.Field("config_size", c.config_size).Field("annexb_size", c.annexb_size);
  j.Field("nal_length_size", c.nal_length_size).Field("scheme", Text(c.scheme));
  j.Field("colour_type", Text(c.colour_type));
  if (c.colour_type[0] != '\0') {
    j.Field("colour_primaries", c.colour_primaries).Field("transfer_characteristics", c.transfer_characteristics);
    j.Field("matrix_coefficients", c.matrix_coefficients).Field("full_range", c.full_range);
  }
  j.Field("pixel_aspect_h", c.pixel_aspect_h).Field("pixel_aspect_v", c.pixel_aspect_v);
  j.Field("max_bitrate", c.max_bitrate).Field("avg_bitrate", c.avg_bitrate);
  j.EndObject();
}

// The coding named by the codecs string's first part, with the profile, level and tier it states.
std::string CodingText(const Mp4CodecInfo& c) {
  const std::string f = c.format;
  char buf[160];
  if (f == "hvc1" || f == "hev1") {
    static const char* const kProfiles[] = {"", "Main", "Main 10", "Main Still Picture", "Range Extensions"};
    std::snprintf(buf, sizeof buf, "HEVC %s (profile %u), level %u.%u, %s tier, %u bits",
                  c.profile < 5 ? kProfiles[c.profile] : "other", c.profile, c.level / 30, c.level % 30 / 3,
                  c.tier != 0 ? "High" : "Main", c.bit_depth);
    return buf;
  }
  if (f == "av01") {
    static const char* const kProfiles[] = {"Main", "High", "Professional"};
    std::snprintf(buf, sizeof buf, "AV1 %s (profile %u), level %u.%u (%u), %s tier, %u bits",
                  c.profile < 3 ? kProfiles[c.profile] : "other", c.profile, 2 + (c.level >> 2), c.level & 3,
                  c.level, c.tier != 0 ? "High" : "Main", c.bit_depth);
    return buf;
  }
  if (f == "vp09" || f == "vp08") {
    std::snprintf(buf, sizeof buf, "%s profile %u, level %u.%u, %u bits", f == "vp09" ? "VP9" : "VP8", c.profile,
                  c.level / 10, c.level % 10, c.bit_depth);
    return buf;
  }
  if (f.compare(0, 3, "avc") == 0 && c.profile != 0) {
    std::snprintf(buf, sizeof buf, "H.264 %s (profile %u), level %u.%u, %u bits", H264ProfileName(c.profile),
                  c.profile, c.level / 10, c.level % 10, c.bit_depth);
    return buf;
  }
  return std::string();
}

namespace {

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
  std::string size_cause;  // why the sizes could not be summed, in words
  uint32_t track_width = 0, track_height = 0;  // 16.16
  bool audio = false;
  uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
  bool h264 = false;
  uint32_t profile = 0, level = 0, length_size = 0;
  uint32_t config_size = 0;
  bool esd_parsed = false;  // the library read an ES descriptor: codec.object_type and the rest
  bool asc_parsed = false;  // and the AudioSpecificConfig's leading fields were read (asc)
  AudioSpecificConfig asc;
  Mp4CodecInfo codec{};
  Mp4Status codec_status = MP4_ERROR;
  bool display_read = false;
  Mp4Display display{};
  std::vector<Mp4Edit> edits;
  uint32_t movie_timescale = 0;
  // The end of the media's composition (the latest composition time plus duration), with an edit
  // list only: what an edit can show ends there, which composition offsets move past the media
  // header's duration.
  bool composition_known = false;
  uint64_t composition_end = 0;
  ProtectionFacts protection;
};

// A media header duration of all ones says "unknown": 0xFFFFFFFF from a 32-bit header (the
// library widens it) or all 64 bits of a version 1 header.
bool DurationUnknown(uint64_t duration) { return duration == UINT64_MAX || duration == UINT32_MAX; }
bool DurationUnknown(const TrackFacts& f) { return f.opened && DurationUnknown(f.duration); }

// The presentation's length as ffprobe gives it: the media the edit list shows (its media
// segments, no more than the media holds after the first media edit's start), counted from the
// first presented sample, so that empty edits before it move the start (PresentationStart) and
// not the length. Without an edit list, the media duration.
bool PresentationSeconds(const TrackFacts& f, double* seconds) {
  const bool media_known = f.timescale != 0 && !DurationUnknown(f);
  const double media = UnitsToSeconds(f.duration, f.timescale);
  if (f.edits.empty() || f.movie_timescale == 0) {
    *seconds = media;
    return media_known;
  }
  uint64_t shown = 0;
  int64_t start = -1;  // media time where the first media edit begins
  for (const Mp4Edit& e : f.edits) {
    if (e.media_time == -1) continue;
    if (start < 0) start = e.media_time;
    shown += e.segment_duration;
  }
  *seconds = static_cast<double>(shown) / f.movie_timescale;
  if (!media_known) return true;
  const uint64_t end = f.composition_known ? f.composition_end : f.duration;
  if (end == 0) return true;
  const uint64_t from = start > 0 ? static_cast<uint64_t>(start) : 0;
  const double available = UnitsToSeconds(end > from ? end - from : 0, f.timescale);
  if (available < *seconds) *seconds = available;
  return true;
}

// Seconds of empty edits before the first media edit.
double PresentationStart(const TrackFacts& f) {
  uint64_t empty = 0;
  for (const Mp4Edit& e : f.edits) {
    // Stops at the first media edit, because an empty edit after it is a gap in the middle and
    // does not move the start.
    if (e.media_time != -1) break;
    empty += e.segment_duration;
  }
  return f.movie_timescale != 0 ? static_cast<double>(empty) / f.movie_timescale : 0.0;
}

TrackFacts GatherFacts(Mp4CoreTrack* t, uint32_t movie_timescale) {
  TrackFacts f;
  f.movie_timescale = movie_timescale;
  f.codec.size = sizeof f.codec;
  f.codec_status = nqmp4coretrack_get_codec_info(t, &f.codec);
  f.display.size = sizeof f.display;
  // A damaged display box leaves its own fields 0 and the rest filled: still worth showing.
  const Mp4Status display_status = nqmp4coretrack_get_display(t, &f.display);
  f.display_read = display_status == MP4_OK || display_status == MP4_END_OF_FILE;
  for (uint32_t i = 0, n = nqmp4coretrack_get_edit_count(t); i < n; ++i) {
    Mp4Edit e{};
    if (nqmp4coretrack_get_edit(t, i, &e) == MP4_OK) f.edits.push_back(e);
  }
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
  // With an edit list, where the composition ends (composition offsets reorder only nearby
  // samples, but nothing bounds how far: every sample is asked).
  if (!f.edits.empty()) {
    f.composition_known = f.samples != 0;
    for (uint32_t i = 0; i < f.samples && f.composition_known; ++i) {
      Mp4SampleInfo info{};
      f.composition_known = nqmp4coretrack_get_sample_info(t, i, &info) == MP4_OK;
      const uint64_t end = info.cts + info.duration;
      if (f.composition_known && end >= info.cts && end > f.composition_end) f.composition_end = end;
    }
  }
  nqmp4coretrack_get_track_width(t, &f.track_width);
  nqmp4coretrack_get_track_height(t, &f.track_height);
  if (f.media_type == MEDIA_TYPE_AUDIO) {
    f.audio = nqmp4coretrack_get_track_sample_rate(t, &f.sample_rate) == MP4_OK;
    nqmp4coretrack_get_track_channel_count(t, &f.channels);
    nqmp4coretrack_get_track_bit_per_sample(t, &f.bits_per_sample);
  }
  f.protection = GatherProtection(t);
  f.h264 = IsH264(f.sample_type);
  if (f.h264) {
    nqmp4coretrack_get_h264_profile(t, &f.profile);
    nqmp4coretrack_get_h264_level(t, &f.level);
    nqmp4coretrack_get_h264_LengthSize(t, &f.length_size);
  }
  uint32_t size = 0;
  const uint8_t* config = nqmp4coretrack_get_ESD(t, &size);
  f.config_size = config != nullptr ? size : 0;
  // The library read the ES descriptor; an object type says it had one.
  f.esd_parsed = f.codec_status == MP4_OK && f.codec.object_type != 0;
  if (f.esd_parsed && f.media_type == MEDIA_TYPE_AUDIO && IsAacObjectType(f.codec.object_type) &&
      f.codec.profile != 0) {
    f.asc_parsed = ParseAudioSpecificConfig(f.codec.config, f.codec.config_size, &f.asc, nullptr);
  }
  return f;
}

// The whole media's duration, without regard to edits. Both printers test for a zero time scale
// before they show it.
double Seconds(const TrackFacts& f) { return UnitsToSeconds(f.duration, f.timescale); }

bool BitRate(const TrackFacts& f, double* bits_per_second) {
  const double s = Seconds(f);
  if (!f.size_known || s <= 0 || DurationUnknown(f)) return false;
  *bits_per_second = static_cast<double>(f.total_size) * 8.0 / s;
  return true;
}

const char* Plural(uint64_t n) { return n == 1 ? "" : "s"; }

// The audio values as the decoder will see them: the decoder configuration's where it states them,
// else the sample entry's (whose channel count ISO writers fix at 2 whatever the stream holds).
struct AudioValues {
  uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
  // The sample entry's value where it differs from the configuration's (0: agrees or not given).
  uint32_t entry_rate = 0, entry_channels = 0, entry_bits = 0;
};

bool ResolveAudio(const TrackFacts& f, AudioValues* a) {
  const bool configured = f.codec_status == MP4_OK;
  const uint32_t rate = configured ? f.codec.sample_rate : 0;
  const uint32_t channels = configured ? f.codec.channels : 0;
  const uint32_t bits = configured ? f.codec.bits_per_sample : 0;
  if (f.media_type != MEDIA_TYPE_AUDIO || (!f.audio && rate == 0)) return false;
  auto pick = [&](uint32_t config, uint32_t entry, uint32_t* value, uint32_t* differing) {
    *value = config != 0 ? config : entry;
    if (f.audio && config != 0 && entry != config) *differing = entry;
  };
  pick(rate, f.audio ? f.sample_rate : 0, &a->sample_rate, &a->entry_rate);
  pick(channels, f.audio ? f.channels : 0, &a->channels, &a->entry_channels);
  pick(bits, f.audio ? f.bits_per_sample : 0, &a->bits_per_sample, &a->entry_bits);
  return true;
}

// The facts below are shown once each, and only where the file has them.
bool HasDisplayFacts(const TrackFacts& f) {
  const Mp4Display& d = f.display;
  return f.display_read && (d.rotation != 0 || d.flip != 0 || d.projection != 0 || d.stereo != 0 ||
                            d.ambisonic_order != 0 || d.ambisonic_channels != 0);
}
bool HasDolbyVision(const Mp4CodecInfo& c) { return c.dv_codecs[0] != '\0' || c.dv_profile != 0; }
bool HasFrameRate(const Mp4CodecInfo& c) { return c.frame_rate_num != 0 && c.frame_rate_den != 0; }

const char* ProjectionName(uint32_t p) {
  static const char* const kNames[] = {"none", "equirectangular", "cubemap", "mesh"};
  return p < 4 ? kNames[p] : "other";
}
const char* StereoName(uint32_t s) {
  static const char* const kNames[] = {"mono", "top-bottom", "left-right", "two views"};
  return s < 4 ? kNames[s] : "other";
}

// mdcv chromaticities are in units of 0.00002, luminance in 0.0001 cd/m2.
double Chromaticity(uint32_t v) { return v * 0.00002; }
double Luminance(uint32_t v) { return v * 0.0001; }

// Bytes from the file shown on a terminal: control characters as '?'.
std::string Printable(const char* s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

void WriteExtraFactsJson(JsonWriter& j, const TrackFacts& f) {
  const Mp4CodecInfo& c = f.codec;
  if (c.language[0] != '\0') j.Field("language", Text(c.language));
  if (c.handler_name[0] != '\0') j.Field("handler_name", Text(c.handler_name));
  if (HasFrameRate(c)) {
    j.Key("frame_rate").BeginObject().Field("num", c.frame_rate_num).Field("den", c.frame_rate_den);
    j.Field("fps", static_cast<double>(c.frame_rate_num) / c.frame_rate_den).EndObject();
  }
  if (HasDisplayFacts(f)) {
    const Mp4Display& d = f.display;
    j.Key("display").BeginObject().Field("rotation", static_cast<uint32_t>(d.rotation)).Field("flip", d.flip != 0);
    j.Field("projection", Text(ProjectionName(d.projection))).Field("stereo", Text(StereoName(d.stereo)));
    j.Field("ambisonic_order", d.ambisonic_order).Field("ambisonic_channels", d.ambisonic_channels).EndObject();
  }
  if (c.has_mdcv != 0 || c.has_clli != 0) {
    j.Key("hdr").BeginObject();
    if (c.has_mdcv != 0) {
      j.Key("mastering_display").BeginObject();
      j.Key("primaries").BeginArray();
      for (int i = 0; i < 3; ++i) {
        j.BeginArray().Double(Chromaticity(c.mdcv_primary_x[i])).Double(Chromaticity(c.mdcv_primary_y[i])).EndArray();
      }
      j.EndArray();
      j.Key("white_point").BeginArray().Double(Chromaticity(c.mdcv_white_x)).Double(Chromaticity(c.mdcv_white_y));
      j.EndArray();
      j.Field("min_luminance", Luminance(c.mdcv_min_luminance)).Field("max_luminance", Luminance(c.mdcv_max_luminance));
      j.EndObject();
    }
    if (c.has_clli != 0) {
      j.Key("content_light").BeginObject().Field("max_cll", c.max_cll).Field("max_fall", c.max_fall).EndObject();
    }
    j.EndObject();
  }
  if (HasDolbyVision(c)) {
    j.Key("dolby_vision").BeginObject();
    j.Field("version_major", c.dv_version_major).Field("version_minor", c.dv_version_minor);
    j.Field("profile", c.dv_profile).Field("level", c.dv_level);
    j.Field("rpu_present", c.dv_rpu_present != 0).Field("el_present", c.dv_el_present != 0);
    j.Field("bl_present", c.dv_bl_present != 0);
    j.Field("bl_signal_compatibility_id", c.dv_bl_signal_compatibility_id).Field("codecs", Text(c.dv_codecs));
    j.EndObject();
  }
  if (c.pcm_format != MP4_PCM_NONE) {
    j.Key("pcm").BeginObject().Field("format", Text(c.pcm_format == MP4_PCM_FLOAT ? "float" : "integer"));
    j.Field("sample_size", c.pcm_sample_size).Field("little_endian", c.pcm_little_endian != 0).EndObject();
  }
}

void PrintExtraFactsText(const TrackFacts& f) {
  const Mp4CodecInfo& c = f.codec;
  if (c.language[0] != '\0') std::printf("  language:          %s\n", Printable(c.language).c_str());
  if (c.handler_name[0] != '\0') std::printf("  handler name:      %s\n", Printable(c.handler_name).c_str());
  if (HasFrameRate(c)) {
    std::printf("  frame rate:        %u/%u (%.3f frames/s)\n", c.frame_rate_num, c.frame_rate_den,
                static_cast<double>(c.frame_rate_num) / c.frame_rate_den);
  }
  if (HasDisplayFacts(f)) {
    const Mp4Display& d = f.display;
    std::string parts;
    auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : ", ") + part; };
    if (d.flip != 0) add("mirrored");
    if (d.rotation != 0) add("turn " + std::to_string(d.rotation) + " degrees clockwise");
    if (d.projection != 0) add(std::string(ProjectionName(d.projection)) + " projection");
    if (d.stereo != 0) add(std::string("stereo ") + StereoName(d.stereo));
    if (d.ambisonic_order != 0 || d.ambisonic_channels != 0) {
      add("ambisonics order " + std::to_string(d.ambisonic_order) + ", " + std::to_string(d.ambisonic_channels) +
          " channels");
    }
    std::printf("  display:           %s\n", parts.c_str());
  }
  if (c.has_mdcv != 0) {
    std::printf("  mastering display: R %.5f,%.5f G %.5f,%.5f B %.5f,%.5f, white %.5f,%.5f, %.4f to %.4f cd/m2\n",
                Chromaticity(c.mdcv_primary_x[0]), Chromaticity(c.mdcv_primary_y[0]),
                Chromaticity(c.mdcv_primary_x[1]), Chromaticity(c.mdcv_primary_y[1]),
                Chromaticity(c.mdcv_primary_x[2]), Chromaticity(c.mdcv_primary_y[2]), Chromaticity(c.mdcv_white_x),
                Chromaticity(c.mdcv_white_y), Luminance(c.mdcv_min_luminance), Luminance(c.mdcv_max_luminance));
  }
  if (c.has_clli != 0) std::printf("  content light:     max CLL %u, max FALL %u cd/m2\n", c.max_cll, c.max_fall);
  if (HasDolbyVision(c)) {
    std::printf("  Dolby Vision:      %s, version %u.%u, profile %u, level %u, RPU %s, EL %s, BL %s, compatibility %u\n",
                c.dv_codecs[0] != '\0' ? c.dv_codecs : "unnamed", c.dv_version_major, c.dv_version_minor,
                c.dv_profile, c.dv_level, c.dv_rpu_present ? "yes" : "no", c.dv_el_present ? "yes" : "no",
                c.dv_bl_present ? "yes" : "no", c.dv_bl_signal_compatibility_id);
  }
  if (c.pcm_format != MP4_PCM_NONE) {
    std::printf("  PCM:               %s, %u bits, %s endian\n", c.pcm_format == MP4_PCM_FLOAT ? "float" : "integer",
                c.pcm_sample_size, c.pcm_little_endian ? "little" : "big");
  }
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
  j.Key("duration");
  if (DurationUnknown(f)) {
    j.Null();
  } else {
    j.Uint(f.duration);
  }
  j.Key("duration_seconds");
  if (f.timescale != 0 && !DurationUnknown(f)) {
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
  AudioValues a;
  if (ResolveAudio(f, &a)) {
    j.Key("audio").BeginObject();
    j.Field("sample_rate", a.sample_rate).Field("channels", a.channels).Field("bits_per_sample", a.bits_per_sample);
    if (a.entry_rate != 0 || a.entry_channels != 0 || a.entry_bits != 0) {
      // Only the values in which the sample entry contradicts the configuration.
      j.Key("sample_entry").BeginObject();
      if (a.entry_rate != 0) j.Field("sample_rate", a.entry_rate);
      if (a.entry_channels != 0) j.Field("channels", a.entry_channels);
      if (a.entry_bits != 0) j.Field("bits_per_sample", a.entry_bits);
      j.EndObject();
    }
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
    j.Field("object_type", f.codec.object_type);
    j.Field("stream_type", f.codec.es_stream_type);
    j.Field("avg_bitrate", f.codec.avg_bitrate).Field("max_bitrate", f.codec.max_bitrate);
    j.Field("specific_info_size", f.codec.config_size);
    if (f.asc_parsed) {
      // The decoded output as the library gives it (the SBR rate, channels after parametric
      // stereo), and the channel configuration as stored.
      j.Key("audio_specific_config").BeginObject();
      j.Field("object_type", f.codec.profile);
      j.Field("object_type_name", std::string(AudioObjectTypeName(f.codec.profile)));
      j.Field("sampling_frequency", f.codec.sample_rate);
      j.Field("channels", f.codec.channels);
      j.Field("channel_configuration", f.asc.channel_configuration);
      j.EndObject();
    }
    j.EndObject();
  }
  WriteCodecJson(j, f.codec_status, f.codec);
  WriteExtraFactsJson(j, f);
  WriteProtectionJson(j, f.protection);
  j.Key("edits").BeginArray();
  for (const Mp4Edit& e : f.edits) {
    j.BeginObject().Field("segment_duration", e.segment_duration);
    j.Key("segment_seconds");
    if (f.movie_timescale != 0) {
      j.Double(static_cast<double>(e.segment_duration) / f.movie_timescale);
    } else {
      j.Null();
    }
    j.Field("media_time", e.media_time).Field("media_rate", e.media_rate / 65536.0).EndObject();
  }
  j.EndArray();
  double presentation = 0;
  j.Key("presentation_seconds");
  if (PresentationSeconds(f, &presentation)) {
    j.Double(presentation);
  } else {
    j.Null();
  }
  j.Field("presentation_start_seconds", PresentationStart(f));
  j.EndObject();
}

void PrintTrackText(const TrackFacts& f, bool file_has_fragments) {
  if (!f.opened) {
    std::printf("track %u: %s, no samples (the library opens no track without samples)\n", f.id,
                MediaTypeName(f.media_type));
    if (f.unread_fragment_samples != 0) {
      std::printf("  fragments:         not read (--strict); they hold %u sample%s of the track\n",
                  f.unread_fragment_samples, Plural(f.unread_fragment_samples));
    }
    return;
  }
  const std::string entry = FourCCText(f.sample_type);
  if (!entry.empty()) {
    std::printf("track %u: %s, sample entry \"%s\"\n", f.id, MediaTypeName(f.media_type), entry.c_str());
  } else if (f.codec_status == MP4_OK && f.codec.entry_type[0] != '\0') {
    // An entry the library keeps no class for ("text", "tmcd", "mebx"): named from its bytes.
    std::printf("track %u: %s, sample entry \"%s\" (not read)\n", f.id, MediaTypeName(f.media_type),
                f.codec.entry_type);
  } else {
    std::printf("track %u: %s, sample entry none known\n", f.id, MediaTypeName(f.media_type));
  }
  std::printf("  time scale:        %u\n", f.timescale);
  if (DurationUnknown(f)) {
    std::printf("  duration:          unknown (all ones in the media header)\n");
  } else if (f.timescale != 0) {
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
      std::printf("  size:              unknown (%s)\n", f.size_cause.c_str());
    }
  }
  if (file_has_fragments && f.fragmented) {
    std::printf("  from fragments:    %u sample%s in %u fragment%s\n", f.fragment_samples, Plural(f.fragment_samples),
                f.fragments, Plural(f.fragments));
  }
  if (f.media_type == MEDIA_TYPE_VIDEO || f.track_width != 0 || f.track_height != 0) {
    std::printf("  track size:        %gx%g\n", f.track_width / 65536.0, f.track_height / 65536.0);
  }
  AudioValues a;
  if (ResolveAudio(f, &a)) {
    std::printf("  audio:             %u Hz, %u channel%s", a.sample_rate, a.channels, Plural(a.channels));
    if (a.bits_per_sample != 0) std::printf(", %u bits per sample", a.bits_per_sample);
    std::string entry_says;
    auto add = [&](const std::string& part) { entry_says += (entry_says.empty() ? "" : ", ") + part; };
    if (a.entry_rate != 0) add(std::to_string(a.entry_rate) + " Hz");
    if (a.entry_channels != 0) add(std::to_string(a.entry_channels) + " channel" + Plural(a.entry_channels));
    if (a.entry_bits != 0) add(std::to_string(a.entry_bits) + " bits per sample");
    if (!entry_says.empty()) std::printf(" (the sample entry says %s)", entry_says.c_str());
    std::printf("\n");
  }
  const Mp4CodecInfo& c = f.codec;
  std::printf("  codecs:            %s\n", c.codecs[0] != '\0' ? c.codecs : "unknown");
  std::string coding = CodingText(c);
  if (coding.empty() && f.h264) {
    // The configuration was not taken whole; the H.264 values of "avcC" still name the coding.
    char buf[96];
    std::snprintf(buf, sizeof buf, "H.264 %s (profile %u), level %u.%u", H264ProfileName(f.profile), f.profile,
                  f.level / 10, f.level % 10);
    coding = buf;
  }
  if (coding.empty() && std::string(c.codecs).compare(0, 5, "mp4a.") == 0 && c.profile != 0) {
    coding = AudioObjectTypeName(c.profile);
  }
  if (!coding.empty()) std::printf("  coding:            %s\n", coding.c_str());
  if (f.esd_parsed) {
    std::printf("  ES descriptor:     %u bytes, object type 0x%02x, stream type %u, average %u bit/s\n", f.config_size,
                f.codec.object_type, f.codec.es_stream_type, f.codec.avg_bitrate);
  }
  if (f.codec_status != MP4_OK) {
    std::printf("  configuration:     not usable (%s)\n", nqmp4_status_string(f.codec_status));
  } else if (c.config_size == 0 && c.annexb_size == 0) {
    std::printf("  configuration:     none\n");
  } else {
    std::printf("  configuration:     %u bytes", c.config_size);
    if (c.annexb_size != 0) std::printf(", parameter sets %u bytes, NAL length size %u", c.annexb_size, c.nal_length_size);
    std::printf("\n");
  }
  if (f.h264 && f.codec_status != MP4_OK && f.length_size != 0) {
    std::printf("  NAL length size:   %u\n", f.length_size);
  }
  PrintExtraFactsText(f);
  if (c.scheme[0] != '\0') std::printf("  protection:        scheme \"%s\", original format \"%s\"\n", c.scheme, c.format);
  PrintProtectionText(f.protection);
  if (f.edits.empty()) {
    std::printf("  edit list:         none\n");
  } else {
    std::printf("  edit list:         %zu edit%s\n", f.edits.size(), Plural(f.edits.size()));
    for (const Mp4Edit& e : f.edits) {
      const double seconds = f.movie_timescale != 0 ? static_cast<double>(e.segment_duration) / f.movie_timescale : 0;
      if (e.media_time == -1) {
        std::printf("    %.3f s empty\n", seconds);
      } else {
        std::printf("    %.3f s of media from %" PRId64 " (%.3f s), rate %g\n", seconds, e.media_time,
                    f.timescale != 0 ? static_cast<double>(e.media_time) / f.timescale : 0.0, e.media_rate / 65536.0);
      }
    }
    // Without an edit list the presentation is the media duration, given above.
    double presentation = 0;
    if (PresentationSeconds(f, &presentation)) {
      std::printf("  presentation:      %.3f s", presentation);
      const double start = PresentationStart(f);
      if (start > 0) std::printf(", from %.3f s", start);
      std::printf("\n");
    }
  }
}

}  // namespace

int RunInfo(const Options& o) {
  FileHandle file;
  if (int rc = OpenFile(o, &file)) return rc;
  uint32_t iod_size = 0;
  const uint8_t* iod = nqmp4corefile_get_iod(file.get(), &iod_size);
  const bool nero = nqmp4corefile_is_nero_file(file.get()) != 0;
  std::vector<TrackFacts> tracks;
  for (const TrackListing& listing : AllTracks(file.get())) {
    TrackHandle t(nqmp4coretrack_open(file.get(), listing.id));
    if (t) {
      tracks.push_back(GatherFacts(t.get(), nqmp4corefile_get_movie_timescale(file.get())));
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
  uint32_t unread_fragments = 0;
  if (!fragmented && o.strict) {
    Mp4CoreFile* raw = nullptr;
    const Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_FRAGMENTS};
    if (nqmp4corefile_open_with_options(o.file.c_str(), &options, &raw) == MP4_OK) probe.reset(raw);
    uint32_t samples = 0;
    if (probe && nqmp4corefile_get_fragment_info(probe.get(), 0, &unread_fragments, &samples) != MP4_OK) {
      unread_fragments = 0;
    }
  }
  // A movie header's duration of 0 in a file of movie fragments says nothing: the fragments hold the media.
  const bool has_fragments = (fragmented && fragments != 0) || unread_fragments != 0;
  for (TrackFacts& f : tracks) {
    uint32_t n = 0, samples = 0;
    if (fragmented && nqmp4corefile_get_fragment_info(file.get(), f.id, &n, &samples) == MP4_OK) {
      f.fragmented = true;
      f.fragments = n;
      f.fragment_samples = samples;
    } else if (probe && f.samples == 0 && nqmp4corefile_get_fragment_info(probe.get(), f.id, &n, &samples) == MP4_OK) {
      f.unread_fragment_samples = samples;
    }
    if (!f.size_known) {
      f.size_cause = SampleFailureCause(o, f.id, f.size_status);
      if (f.size_cause.empty()) f.size_cause = nqmp4_status_string(f.size_status);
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
    j.BeginObject().Field("file", o.name).Field("nero_brand", nero);
    WriteMovieFactsJson(j, o, file.get(), has_fragments);
    j.Key("iod_size");
    if (iod != nullptr) {
      j.Uint(iod_size);
    } else {
      j.Null();
    }
    j.Field("video_track_id", video).Field("audio_track_id", audio);
    j.Field("video_width", width).Field("video_height", height);
    j.Field("strict", o.strict);
    if (fragmented) j.Field("fragments", fragments).Field("fragment_samples", fragment_samples);
    WritePsshJson(j, file.get());
    j.Key("open_notes").BeginArray();
    for (const std::string& note : notes) j.String(note);
    j.EndArray();
    j.Key("tracks").BeginArray();
    for (const TrackFacts& f : tracks) WriteTrackJson(j, f);
    j.EndArray().EndObject();
    PrintJson(j);
    return kExitOk;
  }
  std::printf("file: %s\n", o.name.c_str());
  PrintMovieFacts(o, file.get(), has_fragments);
  std::printf("  Nero brand:        %s\n", nero ? "yes" : "no");
  if (iod != nullptr) {
    std::printf("  initial object descriptor: %u bytes\n", iod_size);
  } else {
    std::printf("  initial object descriptor: none\n");
  }
  // The file's video and audio track, named only when there is one (identifier 0 is none).
  std::string chosen;
  if (video != 0) chosen = "video track " + std::to_string(video);
  if (audio != 0) chosen += (chosen.empty() ? "" : ", ") + std::string("audio track ") + std::to_string(audio);
  if (chosen.empty()) chosen = tracks.empty() ? "" : "no video or audio track with samples";
  std::printf("  tracks:            %zu%s%s%s\n", tracks.size(), chosen.empty() ? "" : " (", chosen.c_str(),
              chosen.empty() ? "" : ")");
  if (video != 0) std::printf("  picture size:      %ux%u\n", width, height);
  if (fragmented && fragments == 0) {
    std::printf("  movie fragments:   none\n");
  } else if (fragmented) {
    std::printf("  movie fragments:   %u, holding %u sample%s\n", fragments, fragment_samples, Plural(fragment_samples));
  }
  PrintPsshText(file.get());
  for (const std::string& note : notes) std::printf("  passed over:       %s\n", note.c_str());
  for (const TrackFacts& f : tracks) PrintTrackText(f, fragmented && fragments != 0);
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
      j.BeginObject().Field("file", o.name).Field("track", o.track).Key("timescale").Null();
      j.Field("sample_count", uint32_t{0}).Field("from", o.from).Key("samples").BeginArray().EndArray();
      j.Field("listed", uint32_t{0}).EndObject();
      PrintJson(j);
    } else {
      std::printf("track %u: no samples\n", o.track);
    }
    return kExitOk;
  }
  const uint32_t total = nqmp4coretrack_get_sample_count(track.get());
  const uint32_t timescale = nqmp4coretrack_get_timescale(track.get());
  const uint64_t count = o.have_count ? o.count : UINT64_MAX;
  auto seconds = [timescale](double units) { return timescale != 0 ? units / timescale : 0.0; };
  const bool protected_entry = GatherProtection(track.get()).present;
  JsonWriter j;
  if (o.json) {
    j.BeginObject().Field("file", o.name).Field("track", o.track).Field("timescale", timescale);
    j.Field("sample_count", total).Field("from", o.from);
    j.Key("samples").BeginArray();
    j.Flush(stdout);
  } else {
    std::printf("track %u: %u samples, time scale %u\n", o.track, total, timescale);
    std::printf("%8s %12s %12s %12s %11s %11s %13s %9s %12s %4s %7s\n", "index", "dts", "cts", "pts", "dts_time",
                "pts_time", "duration_time", "size", "pos", "sync", "discard");
  }
  uint32_t listed = 0;
  Mp4Status status = MP4_OK;
  for (uint64_t i = o.from; i < total && listed < count; ++i) {
    Mp4SampleInfo info{};
    status = nqmp4coretrack_get_sample_info(track.get(), static_cast<uint32_t>(i), &info);
    if (status != MP4_OK) break;
    const bool sync = (info.flags & MP4_INFO_SYNC) != 0;
    const bool discard = (info.flags & MP4_INFO_DISCARD) != 0;
    if (o.json) {
      j.BeginObject().Field("index", static_cast<uint32_t>(i)).Field("dts", info.dts).Field("cts", info.cts);
      j.Field("pts", info.pts).Field("duration", info.duration);
      j.Field("dts_time", seconds(static_cast<double>(info.dts)));
      j.Field("pts_time", seconds(static_cast<double>(info.pts)));
      j.Field("duration_time", seconds(info.duration));
      j.Field("size", info.size).Field("pos", info.position).Field("sync", sync).Field("discard", discard);
      if (protected_entry) WriteSampleCryptoJson(j, track.get(), static_cast<uint32_t>(i));
      j.EndObject();
      j.Flush(stdout);  // row by row: the document is never held whole
    } else {
      std::printf("%8u %12" PRIu64 " %12" PRIu64 " %12" PRId64 " %11.6f %11.6f %13.6f %9u %12" PRIu64 " %4s %7s\n",
                  static_cast<uint32_t>(i), info.dts, info.cts, info.pts, seconds(static_cast<double>(info.dts)),
                  seconds(static_cast<double>(info.pts)), seconds(info.duration), info.size, info.position,
                  sync ? "K" : "-", discard ? "D" : "-");
    }
    ++listed;
  }
  if (o.json) {
    j.EndArray().Field("listed", listed);
    if (status != MP4_OK) j.Field("error", std::string(nqmp4_status_string(status)));
    j.EndObject();
    PrintJson(j);
  }
  if (status != MP4_OK) return ReportSampleFailure(o, "sample table cannot be read to the end", status);
  return kExitOk;
}

const char* SeekModeName(uint32_t mode) {
  switch (mode) {
    case MP4_SEEK_SYNC_BEFORE:
      return "before";
    case MP4_SEEK_SYNC_AFTER:
      return "after";
    case MP4_SEEK_EXACT:
      return "exact";
    default:
      return "nearest";
  }
}

bool SeekModeCode(const std::string& name, uint32_t* mode) {
  static const uint32_t kModes[] = {MP4_SEEK_SYNC_BEFORE, MP4_SEEK_SYNC_AFTER, MP4_SEEK_SYNC_NEAREST, MP4_SEEK_EXACT};
  for (uint32_t m : kModes) {
    if (name == SeekModeName(m)) {
      *mode = m;
      return true;
    }
  }
  return false;
}

int RunSeek(const Options& o) {
  FileHandle file;
  if (int rc = OpenFile(o, &file)) return rc;
  TrackHandle track;
  if (int rc = OpenTrack(o, file.get(), &track)) return rc;
  const uint32_t timescale = nqmp4coretrack_get_timescale(track.get());
  uint64_t target = 0;
  if (!SecondsToUnits(o.time, timescale, &target)) {
    std::fprintf(stderr, "nqmp4: %s: track %u has time scale 0; no time can be sought\n", o.name.c_str(),
                 o.track);
    return kExitFailure;
  }
  // The presentation timeline is signed; a time beyond it is its end.
  const int64_t time = target > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(target);
  uint32_t index = 0;
  Mp4Status status = nqmp4coretrack_seek_to_time(track.get(), time, o.seek_mode, &index);
  if (status != MP4_OK) return ReportSampleFailure(o, "seek failed", status);
  // The sample the handle now stands at, and its facts (which do not move it).
  status = nqmp4coretrack_get_position(track.get(), &index);
  if (status != MP4_OK) return ReportStatus(o.name, "the seek reached no sample", status);
  Mp4SampleInfo info{};
  status = nqmp4coretrack_get_sample_info(track.get(), index, &info);
  if (status != MP4_OK) return ReportSampleFailure(o, "the sample reached cannot be read", status);
  const bool sync = (info.flags & MP4_INFO_SYNC) != 0;
  const double pts_seconds = timescale != 0 ? static_cast<double>(info.pts) / timescale : 0.0;
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Field("file", o.name).Field("track", o.track).Field("timescale", timescale);
    j.Field("mode", std::string(SeekModeName(o.seek_mode)));
    j.Field("requested_seconds", o.time).Field("requested", target).Field("actual_cts", info.cts);
    j.Key("reached").BeginObject();
    j.Field("index", index);
    j.Field("dts", info.dts).Field("cts", info.cts).Field("pts", info.pts);
    j.Field("dts_seconds", UnitsToSeconds(info.dts, timescale));
    j.Field("cts_seconds", UnitsToSeconds(info.cts, timescale));
    j.Field("pts_seconds", pts_seconds);
    j.Field("size", info.size).Field("pos", info.position);
    j.Field("sync", sync).Field("discard", (info.flags & MP4_INFO_DISCARD) != 0);
    j.EndObject().EndObject();
    PrintJson(j);
    return kExitOk;
  }
  std::printf("track %u: seek to %.3f s (%" PRIu64 " in time scale %u), mode %s\n", o.track, o.time, target,
              timescale, SeekModeName(o.seek_mode));
  std::printf("  reached sample %u%s\n", index, sync ? " (random access point)" : "");
  std::printf("  presentation time %" PRId64 " (%.3f s)\n", info.pts, pts_seconds);
  std::printf("  composition time  %" PRIu64 " (%.3f s)\n", info.cts, UnitsToSeconds(info.cts, timescale));
  std::printf("  decoding time     %" PRIu64 " (%.3f s)\n", info.dts, UnitsToSeconds(info.dts, timescale));
  std::printf("  size %u bytes at file position %" PRIu64 "\n", info.size, info.position);
  return kExitOk;
}

// ---- extract ----------------------------------------------------------------------------------

namespace {

// A progress bar on stderr, drawn for one track. It stays silent when stderr is no terminal, so
// logs and pipes receive no control characters.
class Progress {
 public:
  // The test for a total above 0 also protects the division in Update.
  Progress(bool enabled, uint32_t track, uint32_t total)
      : enabled_(enabled && total > 0 && isatty(STDERR_FILENO)), track_(track), total_(total) {}
  // Redraws only when the whole percentage changes, which keeps terminal output to about a hundred
  // lines however many samples there are. 150 of 600 gives 25 percent and 25 * 40 / 100 = 10
  // filled cells.
  void Update(uint32_t done) {
    if (!enabled_) return;
    // The product is taken in 64 bits because done * 100 passes the 32-bit range from about 43
    // million samples on.
    const uint32_t percent = static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    char bar[41];
    const uint32_t filled = percent * 40 / 100;
    for (uint32_t i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
    bar[40] = '\0';
    // The carriage return goes back to the start of the line, so each bar overwrites the one
    // before.
    std::fprintf(stderr, "\rtrack %u [%s] %3u%% %u/%u", track_, bar, percent, done, total_);
    std::fflush(stderr);
  }
  // Ends the bar's line, so that later messages start on a line of their own.
  void Finish() {
    // A line is ended only if a bar was drawn. Switching the bar off afterwards makes the
    // destructor's call a no-op.
    if (enabled_ && last_ != UINT32_MAX) std::fputc('\n', stderr);
    enabled_ = false;
  }
  ~Progress() { Finish(); }

 private:
  bool enabled_;
  uint32_t track_, total_;
  // No percentage can equal this value, so the first update draws even at 0 percent.
  uint32_t last_ = UINT32_MAX;
};

}  // namespace

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The timed text kinds whose samples the library reads as cues.
bool IsTextFormat(const std::string& f) {
  return f == "tx3g" || f == "text" || f == "wvtt" || f == "stpp" || f == "sbtt" || f == "stxt";
}

// Every cue of the track, sample by sample. MP4_OK, or the status of the sample that could not
// be read (with *done the samples read before it).
Mp4Status CollectCues(Mp4CoreTrack* t, uint32_t total, bool plain, std::vector<TextCue>* cues, uint32_t* done,
                      uint64_t* input_bytes) {
  std::vector<Mp4TextCue> records(4);
  for (*done = 0; *done < total; ++*done) {
    uint32_t count = 0;
    Mp4Status status = MP4_OK;
    for (;;) {
      for (Mp4TextCue& r : records) r = Mp4TextCue{};
      records[0].size = sizeof(Mp4TextCue);
      status = nqmp4coretrack_get_cues(t, *done, records.data(), static_cast<uint32_t>(records.size()), &count);
      if (status != MP4_OK || count <= records.size()) break;
      records.resize(count);
    }
    if (status != MP4_OK) return status;
    Mp4SampleInfo info{};
    if (nqmp4coretrack_get_sample_info(t, *done, &info) == MP4_OK) *input_bytes += info.size;
    for (uint32_t i = 0; i < count; ++i) {
      const Mp4TextCue& r = records[i];
      TextCue c;
      c.plain = plain;
      c.start = r.start;
      c.end = r.end;
      if (r.text != nullptr) c.text.assign(r.text, r.text_size);
      if (r.settings != nullptr) c.settings.assign(r.settings, r.settings_size);
      if (r.id != nullptr) c.id.assign(r.id, r.id_size);
      cues->push_back(std::move(c));
    }
  }
  return MP4_OK;
}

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
      j.BeginObject().Field("file", o.name).Field("track", o.track).Field("output", o.output);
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
  Mp4CodecInfo codec{};
  codec.size = sizeof codec;
  const Mp4Status codec_status = nqmp4coretrack_get_codec_info(t, &codec);
  const std::string coded = codec.format;
  auto refuse = [&](const char* what) {
    std::fprintf(stderr, "nqmp4: %s: track %u: %s\n", o.file.c_str(), o.track, what);
    return kExitFailure;
  };
  const bool srt = EndsWith(o.output, ".srt"), vtt = EndsWith(o.output, ".vtt");
  if (srt || vtt) {
    const std::string kind = coded.empty() ? std::string(codec.entry_type) : coded;
    if (!IsTextFormat(kind)) return refuse("SRT and WebVTT output is for text tracks only");
    if (kind == "stpp") {
      return refuse("\"stpp\" samples are TTML documents: extract them to a file of another name (raw, the "
                    "documents one after the other)");
    }
    format = srt ? Format::kSrt : Format::kWebVtt;
    // A protected entry's samples are written as its original format's, once decrypted.
  } else if (IsH264(sample_type) || coded == "avc1" || coded == "avc2" || coded == "avc3" || coded == "avc4") {
    format = Format::kAnnexB;
    nqmp4coretrack_get_h264_LengthSize(t, &length_size);
    // The library's H.264 calls answer for an "avc1".."avc4" entry only; an "encv" has the codec facts.
    if (!IsH264(sample_type) && codec_status == MP4_OK) {
      length_size = codec.nal_length_size;
      config = codec.annexb;
      config_size = codec.annexb != nullptr ? codec.annexb_size : 0;
    }
    if (length_size < 1 || length_size > 4) {
      std::fprintf(stderr, "nqmp4: %s: track %u: NAL length size %u is not 1 to 4\n", o.name.c_str(), o.track,
                   length_size);
      return kExitFailure;
    }
  } else if (coded == "hvc1" || coded == "hev1") {
    if (codec_status != MP4_OK) return refuse("the HEVC configuration is malformed");
    format = Format::kHevcAnnexB;
    length_size = codec.nal_length_size;
    if (length_size < 1 || length_size > 4) return refuse("the HEVC NAL length size is not 1 to 4");
  } else if (coded == "av01") {
    format = Format::kAv1Ivf;
  } else if (coded == "vp08") {
    format = Format::kVp8Ivf;
  } else if (coded == "vp09") {
    format = Format::kVp9Ivf;
  } else if (coded == "fLaC") {
    if (codec_status != MP4_OK || codec.config_size == 0) return refuse("no usable FLAC configuration (\"dfLa\")");
    format = Format::kFlac;
  } else if (coded == "Opus") {
    if (codec_status != MP4_OK || codec.config_size == 0) return refuse("no usable Opus configuration (\"dOps\")");
    format = Format::kOggOpus;
  } else if (coded == "samr") {
    format = Format::kAmr;
  } else if (coded == "sawb") {
    format = Format::kAmrWb;
  } else if ((FourCCText(sample_type) == "mp4a" || coded == "mp4a") && config_size > 0) {
    std::string why;
    if (codec_status != MP4_OK) {
      std::fprintf(stderr, "nqmp4: %s: track %u: ES descriptor unreadable (%s); writing raw samples\n",
                   o.name.c_str(), o.track, nqmp4_status_string(codec_status));
    } else if (IsAacObjectType(codec.object_type)) {
      if (!MakeAdtsParams(codec.object_type, codec.config, codec.config_size, &adts, &why)) {
        std::fprintf(stderr, "nqmp4: %s: track %u: cannot write ADTS: %s\n", o.name.c_str(), o.track,
                     why.c_str());
        return kExitFailure;
      }
      format = Format::kAdts;
    }
  }

  // No encrypted bytes are written: a protected track needs a key for every encrypted sample.
  TrackDecryptor decryptor;
  if (int rc = decryptor.Prepare(o, t)) return rc;

  const uint32_t total = nqmp4coretrack_get_sample_count(t);
  const uint32_t timescale = nqmp4coretrack_get_timescale(t);
  std::vector<uint8_t> header;
  OggOpusWriter ogg;
  std::string why;
  switch (format) {
    case Format::kAnnexB:
      header.assign(config, config + config_size);
      break;
    case Format::kHevcAnnexB:
      if (codec.annexb_size != 0) header.assign(codec.annexb, codec.annexb + codec.annexb_size);
      break;
    case Format::kAv1Ivf:
    case Format::kVp8Ivf:
    case Format::kVp9Ivf:
      header = IvfFileHeader(format == Format::kAv1Ivf ? "AV01" : format == Format::kVp8Ivf ? "VP80" : "VP90",
                             static_cast<uint16_t>(codec.width), static_cast<uint16_t>(codec.height),
                             timescale != 0 ? timescale : 1, total);
      break;
    case Format::kFlac:
      if (!FlacStreamHeader(codec.config, codec.config_size, &header, &why)) return refuse(why.c_str());
      break;
    case Format::kOggOpus:
      if (!ogg.Begin(codec.config, codec.config_size, &header, &why)) return refuse(why.c_str());
      break;
    case Format::kAmr:
    case Format::kAmrWb: {
      const char* magic = AmrMagic(format == Format::kAmrWb);
      header.assign(magic, magic + std::strlen(magic));
      break;
    }
    default:
      break;
  }

  Output out(o.output);
  if (!out.ok()) {
    std::fprintf(stderr, "nqmp4: %s: cannot write: %s\n", o.output.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  out.Write(header.data(), header.size());

  Progress progress(o.progress, o.track, total);
  std::vector<uint8_t> sample;
  if (format == Format::kSrt || format == Format::kWebVtt) {
    std::vector<TextCue> cues;
    uint32_t read = 0;
    uint64_t read_bytes = 0;
    const Mp4Status cue_status = CollectCues(t, total, std::string(codec.format) != "wvtt", &cues, &read, &read_bytes);
    const std::string text = format == Format::kSrt ? FormatSrt(cues, timescale) : FormatWebVtt(cues, timescale);
    out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    progress.Update(read);
    progress.Finish();
    const bool closed = out.Close();
    if (o.json) {
      JsonWriter j;
      j.BeginObject().Field("file", o.name).Field("track", o.track).Field("output", o.output);
      j.Field("format", std::string(FormatName(format))).Field("sample_type", Text(codec.entry_type));
      j.Field("samples", read).Field("sample_count", total).Field("input_bytes", read_bytes);
      j.Field("output_bytes", out.written()).Field("cues", static_cast<uint64_t>(cues.size()));
      j.Field("complete", cue_status == MP4_OK && closed);
      j.EndObject();
      PrintJson(j, o.output == "-" ? stderr : stdout);
    } else if (o.output != "-") {
      std::printf("track %u: %u of %u samples, %zu cues, %" PRIu64 " bytes written to %s (%s)\n", o.track, read,
                  total, cues.size(), out.written(), o.output.c_str(), FormatName(format));
    }
    if (!closed) {
      std::fprintf(stderr, "nqmp4: %s: write failed\n", o.output.c_str());
      return kExitFailure;
    }
    if (cue_status != MP4_OK) return ReportSampleFailure(o, "reading the cues failed", cue_status);
    return kExitOk;
  }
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
    // Times for the framings that carry them (IVF, Ogg): from the sample facts, which do not
    // move the reading.
    Mp4SampleInfo info{};
    if (format == Format::kAv1Ivf || format == Format::kVp8Ivf || format == Format::kVp9Ivf ||
        format == Format::kOggOpus) {
      status = nqmp4coretrack_get_sample_info(t, done, &info);
      if (status != MP4_OK) break;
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
    if (!decryptor.Decrypt(t, done, sample.data(), sample.size(), &why)) {
      fault = "sample " + std::to_string(done) + " cannot be decrypted: " + why;
      break;
    }
    converted.clear();
    const uint64_t opus_duration = timescale != 0 ? uint64_t{info.duration} * 48000 / timescale : 0;
    FrameSample(format, sample, done, length_size, adts, info.pts, opus_duration, done + 1 == total, ogg,
                &converted, &fault);
    if (!fault.empty()) break;
    out.Write(converted.data(), converted.size());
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
    j.BeginObject().Field("file", o.name).Field("track", o.track).Field("output", o.output);
    j.Field("format", std::string(FormatName(format))).Field("sample_type", FourCCText(sample_type));
    j.Field("samples", done).Field("sample_count", total).Field("input_bytes", input_bytes);
    j.Field("output_bytes", out.written());
    if (decryptor.active()) j.Field("scheme", std::string(decryptor.scheme())).Field("decrypted", decryptor.decrypted());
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
    std::fprintf(stderr, "nqmp4: %s: track %u: %s\n", o.name.c_str(), o.track, fault.c_str());
    return kExitFailure;
  }
  if (status != MP4_OK) return ReportSampleFailure(o, "reading the samples failed", status);
  return kExitOk;
}

void FrameSample(Format format, std::vector<uint8_t>& sample, uint32_t index, uint32_t length_size,
                 const AdtsParams& adts, int64_t pts, uint64_t opus_duration, bool last, OggOpusWriter& ogg,
                 std::vector<uint8_t>* converted, std::string* fault) {
  const uint64_t timestamp = static_cast<uint64_t>(pts < 0 ? 0 : pts);
  switch (format) {
    case Format::kAnnexB:
    case Format::kHevcAnnexB:
      if (AppendAnnexB(sample.data(), sample.size(), length_size, converted) < 0) {
        *fault = "sample " + std::to_string(index) + " holds a NAL unit length beyond its end";
      }
      break;
    case Format::kAdts: {
      uint8_t h[kAdtsHeaderSize];
      if (!WriteAdtsHeader(adts, sample.size(), h)) {
        *fault = "sample " + std::to_string(index) + " is too large for an ADTS frame";
        break;
      }
      converted->assign(h, h + sizeof h);
      converted->insert(converted->end(), sample.begin(), sample.end());
      break;
    }
    case Format::kAv1Ivf: {
      // A temporal unit in a file of its own begins with a temporal delimiter.
      const uint32_t n = static_cast<uint32_t>(sample.size() + sizeof kAv1TemporalDelimiter);
      *converted = IvfFrameHeader(n, timestamp);
      converted->insert(converted->end(), kAv1TemporalDelimiter, kAv1TemporalDelimiter + 2);
      converted->insert(converted->end(), sample.begin(), sample.end());
      break;
    }
    case Format::kVp8Ivf:
    case Format::kVp9Ivf:
      *converted = IvfFrameHeader(static_cast<uint32_t>(sample.size()), timestamp);
      converted->insert(converted->end(), sample.begin(), sample.end());
      break;
    case Format::kOggOpus:
      ogg.Packet(sample.data(), sample.size(), opus_duration, last, converted);
      break;
    default:
      converted->swap(sample);
      break;
  }
}

}  // namespace nqmp4tool
