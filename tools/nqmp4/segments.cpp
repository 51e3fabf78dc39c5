// info, samples and extract --segments: an init segment and its media segments read through the
// stream interface, the way a DASH or HLS player receives them, instead of as one file.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "elementary.h"
#include "errors.h"
#include "json_writer.h"
#include "options.h"
#include "output.h"
#include "stream_writers.h"
#include "track_reader.h"

namespace nqmp4tool {

namespace {

// Lets unique_ptr own the C handle, so each return path of a command closes its stream without a
// call of its own.
struct StreamCloser {
  void operator()(Mp4Stream* s) const { nqmp4_stream_close(s); }
};

// Each file goes in by pieces of this size, as a player's downloads arrive.
constexpr size_t kPiece = size_t{64} << 10;

// Pushes the files into a stream in order and hands out the samples as they complete.
class SegmentReader {
 public:
  // Copies the list and allocates the read buffer once, so every piece goes through the same 64
  // KiB. The list must not be empty: current() falls back to its last entry.
  explicit SegmentReader(const std::vector<std::string>& files) : files_(files), piece_(kPiece) {}

  // False with `why` when the stream cannot be made.
  bool Open(bool strict, std::string* why) {
    // The tool's open without --strict is the player's: tolerant, signed version-0 offsets.
    const Mp4OpenOptions options{sizeof(Mp4OpenOptions), strict ? 0u : MP4_OPEN_TOLERANT | MP4_OPEN_SIGNED_CTTS};
    Mp4Stream* raw = nullptr;
    const Mp4Status status = nqmp4_stream_open(&options, &raw);
    if (status != MP4_OK) {
      *why = std::string("cannot make a stream: ") + nqmp4_status_string(status);
      return false;
    }
    // From here the reader owns the handle. The other methods pass stream_ straight to the
    // library, so Open must have succeeded before any of them is called.
    stream_.reset(raw);
    return true;
  }
  Mp4Stream* stream() const { return stream_.get(); }
  // The file being read (or the last one), for messages.
  const std::string& current() const { return files_[file_ < files_.size() ? file_ : files_.size() - 1]; }

  // Feeds until the stream knows its tracks (or the input ends or fails).
  Mp4Status WaitForTracks(std::string* why) {
    // Stops at the first piece that makes the tracks known, without taking a sample, so the first
    // Next() still starts at the first sample. Input that ends without any track also gives
    // MP4_OK; the caller has to check the track count itself.
    while (nqmp4_stream_get_track_count(stream_.get()) == 0 && !ended_) {
      const Mp4Status status = FeedPiece(why);
      if (status != MP4_OK) return status;
    }
    return MP4_OK;
  }

  // The next sample with its bytes in `bytes`: MP4_OK, MP4_NO_MORE_SAMPLES after the last, or the
  // failure (with `why`) that stopped the reading.
  Mp4Status Next(Mp4StreamSample* sample, std::vector<uint8_t>* bytes, std::string* why) {
    // Each turn either hands out a sample, returns a final status, or feeds one more piece and
    // asks again. Feeding only on demand means a sample is taken as soon as the stream has it, not
    // after all input has been loaded.
    for (;;) {
      *sample = Mp4StreamSample{};
      sample->size = sizeof *sample;
      // The first call passes no buffer and serves to learn sample_size; the second, below,
      // fetches the bytes into a buffer of that size.
      Mp4Status status = nqmp4_stream_next_sample(stream_.get(), sample, nullptr, 0);
      if (status == MP4_OK) {
        // The size comes from the input, so it is checked before the resize. Otherwise a false
        // claim in a small file could ask for a huge allocation.
        if (sample->sample_size > kMaxSampleBytes) {
          *why = "a sample of track " + std::to_string(sample->track_id) + " claims " +
                 std::to_string(sample->sample_size) + " bytes";
          return MP4_ERROR;
        }
        bytes->resize(sample->sample_size);
        // An empty sample gets a null pointer explicitly, as data() of an empty vector need not be
        // null.
        status = nqmp4_stream_next_sample(stream_.get(), sample, bytes->empty() ? nullptr : bytes->data(),
                                          sample->sample_size);
        if (status == MP4_OK) return MP4_OK;
      }
      // Once the input has ended there is nothing more to feed. The status then falls through to
      // the general message below, which keeps the loop from spinning.
      if (status == MP4_NEED_MORE_DATA && !ended_) {
        status = FeedPiece(why);
        if (status != MP4_OK) return status;
        continue;
      }
      // The failure noted at the end of the input is reported only now, after the samples that
      // were complete have been handed out. A truncated last segment therefore still yields what
      // came before it.
      if (status == MP4_NO_MORE_SAMPLES && end_status_ != MP4_OK) {
        *why = "the data ends inside a box or a \"moof\" has no \"mdat\"";
        return end_status_;
      }
      // A more specific reason that is already in `why` is kept.
      if (status != MP4_NO_MORE_SAMPLES && why->empty()) {
        *why = std::string("reading the samples failed: ") + nqmp4_status_string(status);
      }
      return status;
    }
  }

 private:
  // Appends the next piece of input, or ends the stream when none is left.
  Mp4Status FeedPiece(std::string* why) {
    // One call appends at most one piece. The loop turns only to step past a finished or empty
    // file: a 100 KiB file gives 65536 bytes, then 36864, then a read of 0 that moves on to the
    // next file.
    while (file_ < files_.size()) {
      if (!in_.is_open()) {
        in_.open(files_[file_], std::ios::binary);
        if (!in_) {
          *why = std::string("cannot read: ") + std::strerror(errno);
          return MP4_ERROR;
        }
      }
      in_.read(reinterpret_cast<char*>(piece_.data()), static_cast<std::streamsize>(piece_.size()));
      const size_t got = static_cast<size_t>(in_.gcount());
      // Only bad() counts as a failure here. A short read at the end of a file sets the eof and
      // fail bits as well, and that is the normal way for a file to finish.
      if (in_.bad()) {
        *why = "cannot read the file";
        return MP4_ERROR;
      }
      if (got == 0) {
        in_.close();
        // The read that hit the end left the eof and fail bits set, and close() does not reset
        // them. The same stream object is opened again for the next file.
        in_.clear();
        ++file_;
        continue;
      }
      const Mp4Status status = nqmp4_stream_append(stream_.get(), piece_.data(), got);
      if (status != MP4_OK) {
        *why = status == MP4_NO_MOVIE ? "media data before any init segment (\"moov\")"
                                      : std::string("the stream refused the data: ") + nqmp4_status_string(status);
        // The file stays open and file_ is not advanced, so current() still names the file whose
        // data was refused.
        return status;
      }
      return MP4_OK;
    }
    // Reached once all files are used up. The end status is stored, not returned, because samples
    // may still be waiting in the stream; Next() brings it up after the last of them.
    ended_ = true;
    end_status_ = nqmp4_stream_end(stream_.get());
    return MP4_OK;
  }

  std::vector<std::string> files_;
  std::unique_ptr<Mp4Stream, StreamCloser> stream_;
  std::vector<uint8_t> piece_;
  std::ifstream in_;
  // Index of the file being read; it equals files_.size() once all are consumed, which current()
  // allows for.
  size_t file_ = 0;
  // Set once the end has been signalled to the stream. Both feeding loops test it before calling
  // FeedPiece(), so nothing is appended after the end.
  bool ended_ = false;
  Mp4Status end_status_ = MP4_OK;
};

// The few facts of a track that the commands keep by value, so they stay usable while the stream
// reads on.
struct StreamTrack {
  uint32_t id = 0;
  MediaTypeCode media_type = MEDIA_TYPE_OTHER;
  uint32_t timescale = 0;
};

// Gives the tracks as the stream knows them at the moment of the call. A later init segment can
// change the answer, so info asks again after reading everything. An entry the library cannot
// describe is left out.
std::vector<StreamTrack> Tracks(Mp4Stream* s) {
  std::vector<StreamTrack> out;
  for (uint32_t i = 0, n = nqmp4_stream_get_track_count(s); i < n; ++i) {
    StreamTrack t;
    if (nqmp4_stream_get_track(s, i, &t.id, &t.media_type, &t.timescale) == MP4_OK) out.push_back(t);
  }
  return out;
}

// Works on a copy of the options whose name is replaced by the given file, so that the shared
// failure report speaks of one segment file out of the list.
int Fail(const Options& o, const std::string& file, Mp4Status status, const std::string& why) {
  Options named = o;
  named.name = MaskCredentials(file);
  return ReportFailure(named, status, why);
}

// Opens the reader and finds the track of --track (a type word: the first of that type).
int Start(const Options& o, const std::vector<std::string>& files, SegmentReader* reader, StreamTrack* track) {
  std::string why;
  // No file has been opened yet at this point, so the message names the first one.
  if (!reader->Open(o.strict, &why)) return Fail(o, files.front(), MP4_ERROR, why);
  const Mp4Status status = reader->WaitForTracks(&why);
  if (status != MP4_OK) return Fail(o, reader->current(), status, why);
  const std::vector<StreamTrack> tracks = Tracks(reader->stream());
  if (tracks.empty()) return Fail(o, files.front(), MP4_NO_MOVIE, "no init segment (\"moov\") in the files");
  // A null `track` means the caller wants all tracks, as info does, and --track is not looked at.
  if (track == nullptr) return kExitOk;
  // 0 stands for "choose by ID". With a type word the first track of that type in stream order
  // wins, and o.track is ignored.
  const MediaTypeCode wanted = o.track_type.empty() ? 0 : TrackTypeCode(o.track_type.c_str());
  for (const StreamTrack& t : tracks) {
    if (wanted != 0 ? t.media_type == wanted : t.id == o.track) {
      *track = t;
      return kExitOk;
    }
  }
  if (wanted != 0) return Fail(o, files.front(), MP4_ERROR, "no " + o.track_type + " track");
  return Fail(o, files.front(), MP4_ERROR, "no track " + std::to_string(o.track));
}

// A time scale of 0 gives 0 seconds in place of a division by zero. For example, 45000 units at
// 90000 give 0.5.
double Seconds(double units, uint32_t timescale) { return timescale != 0 ? units / timescale : 0.0; }

// ---- info -------------------------------------------------------------------------------------

struct TrackCount {
  // Totals of one track over all the files, in 64 bits because they add up many 32-bit sample
  // sizes.
  uint64_t samples = 0;
  uint64_t bytes = 0;
};

// Reads everything before printing anything, since the totals are known only at the end. A failure
// on the way therefore leaves no partial report, unlike the samples command, which lists as it
// reads.
int SegmentsInfo(const Options& o, const std::vector<std::string>& files) {
  SegmentReader reader(files);
  if (int rc = Start(o, files, &reader, nullptr)) return rc;
  std::map<uint32_t, TrackCount> counts;
  uint64_t segments = 0;
  bool any = false;
  Mp4StreamSample s{};
  std::vector<uint8_t> bytes;
  std::string why;
  Mp4Status status;
  while ((status = reader.Next(&s, &bytes, &why)) == MP4_OK) {
    TrackCount& c = counts[s.track_id];
    ++c.samples;
    c.bytes += s.sample_size;
    any = true;
    // Segment ordinals start at 0, so the count is the highest one seen plus 1. Samples in
    // segments 0 and 2 give 3, although segment 1 brought none; segments after the last sample are
    // not counted.
    if (s.segment + 1 > segments) segments = s.segment + 1;
  }
  if (status != MP4_NO_MORE_SAMPLES) return Fail(o, reader.current(), status, why);
  if (!any) segments = 0;
  // The tracks of the last init segment, with their codec facts.
  const std::vector<StreamTrack> tracks = Tracks(reader.stream());
  JsonWriter j;
  if (o.json) {
    j.BeginObject().Field("file", MaskCredentials(files.front())).Key("files").BeginArray();
    for (const std::string& f : files) j.String(MaskCredentials(f));
    j.EndArray().Field("segments", segments).Key("tracks").BeginArray();
  } else {
    std::printf("segments: %s", MaskCredentials(files.front()).c_str());
    for (size_t i = 1; i < files.size(); ++i) std::printf(" %s", MaskCredentials(files[i]).c_str());
    std::printf("\n  tracks:            %zu\n  media segments:    %" PRIu64 "\n", tracks.size(), segments);
  }
  for (const StreamTrack& t : tracks) {
    Mp4CodecInfo c{};
    c.size = sizeof c;
    // A failure here does not end the report. The status is kept and shown with the configuration,
    // so the track's other facts still appear.
    const Mp4Status codec_status = nqmp4_stream_get_codec_info(reader.stream(), t.id, &c);
    // A track without samples has no entry yet; operator[] then creates one with zeros, which is
    // what gets printed.
    const TrackCount n = counts[t.id];
    if (o.json) {
      j.BeginObject().Field("id", t.id).Field("media_type", std::string(MediaTypeName(t.media_type)));
      j.Field("media_type_code", static_cast<uint32_t>(t.media_type)).Field("timescale", t.timescale);
      j.Field("samples", n.samples).Field("total_size", n.bytes);
      WriteCodecJson(j, codec_status, c);
      j.EndObject();
      continue;
    }
    std::printf("track %u: %s, sample entry \"%s\"\n", t.id, MediaTypeName(t.media_type), c.entry_type);
    std::printf("  time scale:        %u\n", t.timescale);
    std::printf("  samples:           %" PRIu64 ", %" PRIu64 " bytes\n", n.samples, n.bytes);
    if (c.width != 0 || c.height != 0) std::printf("  picture size:      %ux%u\n", c.width, c.height);
    if (t.media_type == MEDIA_TYPE_AUDIO && c.sample_rate != 0) {
      std::printf("  audio:             %u Hz, %u channel%s", c.sample_rate, c.channels, c.channels == 1 ? "" : "s");
      if (c.bits_per_sample != 0) std::printf(", %u bits per sample", c.bits_per_sample);
      std::printf("\n");
    }
    std::printf("  codecs:            %s\n", c.codecs[0] != '\0' ? c.codecs : "unknown");
    const std::string coding = CodingText(c);
    if (!coding.empty()) std::printf("  coding:            %s\n", coding.c_str());
    if (codec_status != MP4_OK) {
      std::printf("  configuration:     not usable (%s)\n", nqmp4_status_string(codec_status));
    } else if (c.config_size == 0 && c.annexb_size == 0) {
      std::printf("  configuration:     none\n");
    } else {
      std::printf("  configuration:     %u bytes", c.config_size);
      if (c.annexb_size != 0) {
        std::printf(", parameter sets %u bytes, NAL length size %u", c.annexb_size, c.nal_length_size);
      }
      std::printf("\n");
    }
    if (c.scheme[0] != '\0') std::printf("  protection:        scheme \"%s\", original format \"%s\"\n", c.scheme, c.format);
  }
  if (o.json) {
    j.EndArray().EndObject();
    std::printf("%s\n", j.Text().c_str());
  }
  return kExitOk;
}

// ---- samples ----------------------------------------------------------------------------------

int SegmentsSamples(const Options& o, const std::vector<std::string>& files) {
  SegmentReader reader(files);
  StreamTrack track;
  if (int rc = Start(o, files, &reader, &track)) return rc;
  // Without a count the limit is the largest value, so the listing loop needs no separate case for
  // "no limit".
  const uint64_t count = o.have_count ? o.count : UINT64_MAX;
  JsonWriter j;
  if (o.json) {
    j.BeginObject().Field("file", MaskCredentials(files.front())).Field("track", track.id);
    j.Field("timescale", track.timescale).Field("from", o.from).Field("positions", false);
    j.Key("samples").BeginArray();
    j.Flush(stdout);
  } else {
    std::printf("track %u: time scale %u; segments have no file positions: 'segment' is the media segment's "
                "ordinal (from 0)\n",
                track.id, track.timescale);
    std::printf("%8s %12s %12s %12s %11s %11s %13s %9s %8s %4s %7s\n", "index", "dts", "cts", "pts", "dts_time",
                "pts_time", "duration_time", "size", "segment", "sync", "discard");
  }
  uint64_t index = 0, listed = 0;
  Mp4StreamSample s{};
  std::vector<uint8_t> bytes;
  std::string why;
  Mp4Status status;
  while ((status = reader.Next(&s, &bytes, &why)) == MP4_OK) {
    // Next() returns the samples of all tracks, interleaved as the stream gives them. Skipping
    // before the index is raised keeps the numbering within the chosen track.
    if (s.track_id != track.id) continue;
    const uint64_t i = index++;
    // The loop goes on after the last wanted row because the summary states how many samples the
    // track has in all. With from 2 and count 3 in a track of 10, rows 2, 3 and 4 are listed,
    // index ends at 10 and listed at 3.
    if (i < o.from || listed >= count) continue;
    ++listed;
    const bool sync = (s.flags & MP4_INFO_SYNC) != 0;
    const bool discard = (s.flags & MP4_INFO_DISCARD) != 0;
    const uint32_t ts = track.timescale;
    if (o.json) {
      j.BeginObject().Field("index", i).Field("dts", s.dts).Field("cts", s.cts);
      j.Field("pts", s.pts).Field("duration", s.duration);
      j.Field("dts_time", Seconds(static_cast<double>(s.dts), ts));
      j.Field("pts_time", Seconds(static_cast<double>(s.pts), ts));
      j.Field("duration_time", Seconds(s.duration, ts));
      j.Field("size", s.sample_size).Field("segment", s.segment).Field("sync", sync).Field("discard", discard);
      j.EndObject();
      j.Flush(stdout);
    } else {
      std::printf("%8" PRIu64 " %12" PRIu64 " %12" PRIu64 " %12" PRId64 " %11.6f %11.6f %13.6f %9u %8" PRIu64
                  " %4s %7s\n",
                  i, s.dts, s.cts, s.pts, Seconds(static_cast<double>(s.dts), ts),
                  Seconds(static_cast<double>(s.pts), ts), Seconds(s.duration, ts), s.sample_size, s.segment,
                  sync ? "K" : "-", discard ? "D" : "-");
    }
  }
  // Rows may already be out when reading fails. The array and object are closed all the same, so
  // the JSON stays well formed, and the reason goes both into its "error" member and to stderr.
  const bool failed = status != MP4_NO_MORE_SAMPLES;
  if (o.json) {
    j.EndArray().Field("sample_count", index).Field("listed", listed);
    if (failed) j.Field("error", why);
    j.EndObject();
    std::printf("%s\n", j.Text().c_str());
    std::fflush(stdout);
  } else {
    std::printf("track %u: %" PRIu64 " sample%s in all, %" PRIu64 " listed\n", track.id, index, index == 1 ? "" : "s", listed);
  }
  if (failed) {
    std::fprintf(stderr, "nqmp4: %s: %s\n", MaskCredentials(reader.current()).c_str(), why.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// ---- extract ----------------------------------------------------------------------------------

// The framing for the codec facts, as extract of a file chooses it; false with `why` when the
// track cannot be written.
bool ChooseFormat(const Mp4CodecInfo& c, Mp4Status codec_status, Format* format, uint32_t* length_size,
                  AdtsParams* adts, std::string* why) {
  const std::string f = c.format;
  *format = Format::kRaw;
  if (codec_status != MP4_OK) {
    *why = std::string("the codec configuration cannot be read (") + nqmp4_status_string(codec_status) + ")";
    return false;
  }
  // The AVC names begin with 'a' and the HEVC names with 'h', so the first letter picks the
  // framing. Both store NAL units behind a length field, whose size must be known before they can
  // be rewritten with start codes.
  if (f == "avc1" || f == "avc2" || f == "avc3" || f == "avc4" || f == "hvc1" || f == "hev1") {
    *format = f[0] == 'a' ? Format::kAnnexB : Format::kHevcAnnexB;
    *length_size = c.nal_length_size;
    if (*length_size < 1 || *length_size > 4) {
      *why = "NAL length size " + std::to_string(*length_size) + " is not 1 to 4";
      return false;
    }
  } else if (f == "av01") {
    *format = Format::kAv1Ivf;
  } else if (f == "vp08") {
    *format = Format::kVp8Ivf;
  } else if (f == "vp09") {
    *format = Format::kVp9Ivf;
  } else if (f == "fLaC") {
    *format = Format::kFlac;
  } else if (f == "Opus") {
    *format = Format::kOggOpus;
  } else if (f == "samr") {
    *format = Format::kAmr;
  } else if (f == "sawb") {
    *format = Format::kAmrWb;
  } else if (f == "mp4a" && c.config_size > 0 && IsAacObjectType(c.object_type)) {
    // MakeAdtsParams() leaves its own reason in `why`, and the prefix is put in front of it. An
    // "mp4a" track with no configuration or another object type does not get here and stays raw.
    if (!MakeAdtsParams(c.object_type, c.config, c.config_size, adts, why)) {
      *why = "cannot write ADTS: " + *why;
      return false;
    }
    *format = Format::kAdts;
  }
  // A format not named above is no error: it keeps kRaw, set at the start.
  return true;
}

// The samples of the track: how many, for the framings whose header states it (IVF) or that mark
// the last packet (Ogg). A pass of its own over the files, as the count comes only at the end.
Mp4Status CountSamples(const Options& o, const std::vector<std::string>& files, uint32_t track_id, uint32_t* total,
                       std::string* why) {
  // A second reader with its own stream, so the caller's position is untouched. The files are
  // opened and read from the start again, so they must be readable more than once.
  SegmentReader reader(files);
  if (!reader.Open(o.strict, why)) return MP4_ERROR;
  Mp4StreamSample s{};
  std::vector<uint8_t> bytes;
  Mp4Status status;
  *total = 0;
  while ((status = reader.Next(&s, &bytes, why)) == MP4_OK) {
    // Stops at UINT32_MAX instead of wrapping to 0, as the total is a 32-bit value.
    if (s.track_id == track_id && *total < UINT32_MAX) ++*total;
  }
  // Input that ends badly is an error here too. For IVF and Ogg Opus a truncated last segment thus
  // refuses the whole extraction, while the other framings keep the samples before the damage.
  return status == MP4_NO_MORE_SAMPLES ? MP4_OK : status;
}

// Works in a fixed order: choose the framing, count if needed, build the header, and only then
// open the output. A track that is refused up front therefore does not touch an existing output
// file. After that each sample is framed and written as it arrives.
int SegmentsExtract(const Options& o, const std::vector<std::string>& files) {
  SegmentReader reader(files);
  StreamTrack track;
  if (int rc = Start(o, files, &reader, &track)) return rc;
  const std::string name = MaskCredentials(files.front());
  auto refuse = [&](const std::string& what) {
    std::fprintf(stderr, "nqmp4: %s: track %u: %s\n", name.c_str(), track.id, what.c_str());
    return kExitFailure;
  };
  Mp4CodecInfo codec{};
  codec.size = sizeof codec;
  const Mp4Status codec_status = nqmp4_stream_get_codec_info(reader.stream(), track.id, &codec);
  // Tested before the framing is chosen: `format` can name a familiar codec even where a
  // protection scheme is present, and the samples would then be framed as if they were clear.
  if (codec.scheme[0] != '\0') return refuse("a protected track cannot be extracted with --segments");
  Format format = Format::kRaw;
  uint32_t length_size = 0;
  AdtsParams adts;
  std::string why;
  if (!ChooseFormat(codec, codec_status, &format, &length_size, &adts, &why)) return refuse(why);

  uint32_t total = 0;
  if (format == Format::kAv1Ivf || format == Format::kVp8Ivf || format == Format::kVp9Ivf ||
      format == Format::kOggOpus) {
    const Mp4Status status = CountSamples(o, files, track.id, &total, &why);
    if (status != MP4_OK) return Fail(o, files.front(), status, why);
  }
  const uint32_t timescale = track.timescale;
  std::vector<uint8_t> header;
  OggOpusWriter ogg;
  switch (format) {
    case Format::kAnnexB:
    case Format::kHevcAnnexB:
      // The parameter sets go first, already in Annex B form, so that a decoder has them before
      // the first picture. Without any, the header stays empty.
      if (codec.annexb != nullptr) header.assign(codec.annexb, codec.annexb + codec.annexb_size);
      break;
    case Format::kAv1Ivf:
    case Format::kVp8Ivf:
    case Format::kVp9Ivf:
      // The time scale is written as at least 1, since the header states it as the unit of the
      // timestamps and 0 would make them meaningless.
      header = IvfFileHeader(format == Format::kAv1Ivf ? "AV01" : format == Format::kVp8Ivf ? "VP80" : "VP90",
                             static_cast<uint16_t>(codec.width), static_cast<uint16_t>(codec.height),
                             timescale != 0 ? timescale : 1, total);
      break;
    case Format::kFlac:
      if (!FlacStreamHeader(codec.config, codec.config_size, &header, &why)) return refuse(why);
      break;
    case Format::kOggOpus:
      if (!ogg.Begin(codec.config, codec.config_size, &header, &why)) return refuse(why);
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
  Mp4StreamSample s{};
  std::vector<uint8_t> sample, converted;
  uint64_t input_bytes = 0;
  uint32_t done = 0;
  bool first = true;
  std::string fault;
  Mp4Status status;
  while ((status = reader.Next(&s, &sample, &why)) == MP4_OK) {
    if (s.track_id != track.id) continue;
    // The first sample is exempt because the header already written holds its configuration.
    if ((s.flags & MP4_STREAM_NEW_INIT) != 0 && !first) {
      // A new init segment changed the track's configuration: Annex B carries the new parameter
      // sets in band; the other framings state their configuration once, in their header.
      Mp4CodecInfo next{};
      next.size = sizeof next;
      const Mp4Status next_status = nqmp4_stream_get_codec_info(reader.stream(), track.id, &next);
      Format next_format = Format::kRaw;
      uint32_t next_length = 0;
      AdtsParams next_adts;
      // Going on needs the same framing as before, and one that can take a change in mid-stream:
      // Annex B repeats its parameter sets, and raw output states no configuration at all. An IVF,
      // Ogg, FLAC, AMR or ADTS output stops here, keeping what was written so far.
      if (!ChooseFormat(next, next_status, &next_format, &next_length, &next_adts, &why) || next_format != format ||
          (format != Format::kAnnexB && format != Format::kHevcAnnexB && format != Format::kRaw)) {
        fault = "sample " + std::to_string(done) + " follows an init segment that changes the configuration";
        break;
      }
      // The new configuration may use another length size, say 2 after 4. This and the parameter
      // sets must be in place before the sample is framed, because it is the first one that
      // depends on them.
      length_size = next_length;
      if (next.annexb != nullptr) out.Write(next.annexb, next.annexb_size);
    }
    first = false;
    input_bytes += sample.size();
    converted.clear();
    // Rescales to the 48 kHz clock of Ogg Opus: 20 units at 1000 become 960. The product is taken
    // in 64 bits, as a duration of 90000 already gives 4320000000, more than 32 bits hold.
    const uint64_t opus_duration = timescale != 0 ? uint64_t{s.duration} * 48000 / timescale : 0;
    // `done` is the index of this sample, so done + 1 == total marks the last packet. That
    // comparison means something only for the framings that had their samples counted; for the
    // others total is 0.
    FrameSample(format, sample, done, length_size, adts, s.pts, opus_duration, done + 1 == total, ogg,
                &converted, &fault);
    // Leaves before the write, so a sample that could not be framed adds no bytes and is not
    // counted in `done`.
    if (!fault.empty()) break;
    out.Write(converted.data(), converted.size());
    ++done;
  }
  const bool ended = status == MP4_NO_MORE_SAMPLES;
  // Closed before the report is made, so that an error showing up only at closing still clears
  // "complete" and leads to the failure exit below.
  const bool closed = out.Close();
  if (o.json) {
    JsonWriter j;
    j.BeginObject().Field("file", name).Field("track", track.id).Field("output", o.output);
    j.Field("format", std::string(FormatName(format))).Field("sample_type", std::string(codec.entry_type));
    j.Field("samples", done).Field("input_bytes", input_bytes).Field("output_bytes", out.written());
    j.Field("complete", ended && fault.empty() && closed);
    j.EndObject();
    // With "-" the media itself goes to stdout, so the report moves to stderr to keep the two
    // apart. The text form prints no summary in that case.
    std::fprintf(o.output == "-" ? stderr : stdout, "%s\n", j.Text().c_str());
  } else if (o.output != "-") {
    std::printf("track %u: %u samples, %" PRIu64 " bytes written to %s (%s)\n", track.id, done, out.written(),
                o.output.c_str(), FormatName(format));
  }
  if (!closed) {
    std::fprintf(stderr, "nqmp4: %s: write failed\n", o.output.c_str());
    return kExitFailure;
  }
  // Must come before the test of `ended`. A break out of the loop leaves status at MP4_OK, so
  // `ended` is false there as well, but the reason is then in `fault` and not in `why`.
  if (!fault.empty()) return refuse(fault);
  if (!ended) {
    std::fprintf(stderr, "nqmp4: %s: %s\n", MaskCredentials(reader.current()).c_str(), why.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

// The entry point for all three commands: any command other than info or samples is taken as
// extract. `files` must hold at least one name, because each command uses files.front().
int RunSegments(const Options& o, const std::vector<std::string>& files) {
  if (o.command == "info") return SegmentsInfo(o, files);
  if (o.command == "samples") return SegmentsSamples(o, files);
  return SegmentsExtract(o, files);
}

}  // namespace nqmp4tool
