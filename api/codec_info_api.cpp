// nqmp4coretrack_get_codec_info: the first sample entry's configuration,
// read beside the entry classes on first use and kept by the track handle.
#include <cstring>
#include <new>

#include "api/nqmp4core.h"
#include "api/track_extras.h"
#include "api/handles.h"
#include "api/sample_lookup.h"
#include "entry/codec_configuration.h"
#include "entry/mpeg4_decoder_config.h"
#include "entry/sample_description_box.h"
#include "entry/sample_entry.h"
#include "fragment/track_fragments.h"
#include "media/handler_box.h"
#include "media/media_box.h"
#include "media/media_header_box.h"
#include "movie/track_box.h"
#include "platform/nq_memory.h"
#include "platform/nq_file_stream.h"
#include "sample/sample_table_box.h"
#include "sample/time_to_sample_box.h"
#include "track/track_reader.h"

static_assert(MP4_PCM_INT == 1u && MP4_PCM_FLOAT == 2u, "pcm_format values of the record");

namespace {

void PutType(char (&out)[5], uint32_t type) {
  if (type == 0) {
    out[0] = '\0';
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
  out[4] = '\0';
}

SampleEntry* FirstEntry(Mp4CoreTrack* track) {
  if (track->sampleTable == nullptr) return nullptr;
  SampleDescriptionBox* stsd = track->sampleTable->GetSampleDescriptions();
  if (stsd == nullptr) return nullptr;
  for (uint32_t i = 0; i < stsd->GetEntryCount(); ++i) {
    SampleEntry* entry = stsd->GetEntry(i);
    if (entry != nullptr) return entry;
    // Entries past the first skipped or missing one are not looked for:
    // GetEntry answers nullptr beyond the slots it holds.
    if (i > 64) break;
  }
  return nullptr;
}

// A first entry of a kind the library keeps no class for ("text", "tmcd",
// "mebx"): its type and fields from its bytes, with no codecs string.
Mp4Status SkippedEntry(Mp4CoreTrack* track, nq::CodecConfiguration* out) {
  SampleDescriptionBox* stsd = track->sampleTable != nullptr ? track->sampleTable->GetSampleDescriptions() : nullptr;
  uint64_t start = 0, size = 0;
  if (stsd == nullptr || !stsd->GetSkippedFirstEntry(&start, &size)) return MP4_ERROR;
  return nq::ReadCodecConfigurationAt(track->stream, start, size, nq::EntryKind::kOther, out);
}

// MPEG audio ("mp4a" with object type 0x69 or 0x6B) has no decoder
// configuration: the first frame's header says the rate and channels.
void ReadMpegAudioHeader(Mp4CoreTrack* track, SampleEntry* entry, nq::CodecConfiguration* c) {
  tagBoxSample first;
  std::memset(&first, 0, sizeof first);
  if (KnownSampleCount(track) == 0 || LookupSample(track, 0, &first) != MP4_OK || first.size < 4) return;
  NQfileStream* own = entry->GetStream() != nullptr ? entry->GetStream()->Clone() : nullptr;
  if (own == nullptr) return;
  uint8_t h[4] = {0, 0, 0, 0};
  bool read = own->Seek(first.chunkOffset + first.offsetInChunk) == MP4_OK && own->ReadBytes(4, h) == MP4_OK;
  own->Release();
  if (read) (void)nq::ReadMpegAudioFrameHeader(h, sizeof h, c);
}

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The mean frame rate of a video track from its first decoding time and
// the end of its last sample: no walk over the samples.
void ReadFrameRate(Mp4CoreTrack* track, nq::CodecConfiguration* c) {
  if (!c->visual || track->track == nullptr || track->track->GetMedia() == nullptr) return;
  MediaHeaderBox* mdhd = track->track->GetMedia()->GetMediaHeader();
  if (mdhd == nullptr || mdhd->GetTimescale() == 0) return;
  // The count and the end of the last sample come from the track's index
  // (fragments are walked to their end, their entries are not read).
  nq::TrackReader* reader = track->reader;
  (void)reader->Follow();
  const uint64_t count = reader->Count();
  uint64_t end = 0;
  if (count < 2 || reader->Index().EndTime(&end) != MP4_OK) return;
  tagBoxSample first;
  std::memset(&first, 0, sizeof first);
  if (LookupSample(track, 0, &first) != MP4_OK || end <= first.decodingTime) return;
  uint64_t span = end - first.decodingTime;
  uint64_t num = count * mdhd->GetTimescale();  // both below 2^32: no wrap
  uint64_t g = Gcd(num, span);
  num /= g;
  span /= g;
  // A ratio too wide for 32 bits keeps its value, not its precision.
  while (num > UINT32_MAX || span > UINT32_MAX) {
    num >>= 1;
    span >>= 1;
  }
  if (num == 0 || span == 0) return;
  c->frame_rate_num = static_cast<uint32_t>(num);
  c->frame_rate_den = static_cast<uint32_t>(span);
}

// Bytes [start, start + size) of the file through a stream of its own.
bool ReadAt(NQfileStream* stream, uint64_t start, uint32_t size, uint8_t* out) {
  NQfileStream* own = stream != nullptr ? stream->Clone() : nullptr;
  if (own == nullptr) return false;
  bool read = own->Seek(start) == MP4_OK && own->ReadBytes(size, out) == MP4_OK;
  own->Release();
  return read;
}

// Copies `n` bytes of UTF-8 into `out` (capacity `cap`, with its zero),
// stopping at a zero byte and cutting at a character boundary.
void CopyUtf8(const uint8_t* text, size_t n, char* out, size_t cap) {
  size_t len = 0;
  while (len < n && text[len] != 0) ++len;
  if (len > cap - 1) {
    len = cap - 1;
    // Back over continuation bytes to the start of the character cut.
    while (len > 0 && (text[len] & 0xC0) == 0x80) --len;
  }
  std::memcpy(out, text, len);
  out[len] = '\0';
}

// The handler's name, the "elng" or "mdhd" language.
void ReadTrackNames(Mp4CoreTrack* track, nq::CodecConfiguration* c) {
  MediaBox* mdia = track->track != nullptr ? track->track->GetMedia() : nullptr;
  if (mdia == nullptr) return;
  MediaHeaderBox* mdhd = mdia->GetMediaHeader();
  uint16_t code = mdhd != nullptr ? mdhd->GetLanguage() : 0;
  // Below 0x400 a Macintosh language code, not letters; three values that
  // are not letters ("unspecified" 0x7FFF packs three of 31) say no language.
  if (code >= 0x400) {
    bool letters = true;
    for (int i = 0; i < 3; ++i) {
      uint32_t v = (code >> (10 - 5 * i)) & 31;
      letters = letters && v >= 1 && v <= 26;
      c->language[i] = static_cast<char>(v + 0x60);
    }
    c->language[letters ? 3 : 0] = '\0';
  }
  HandlerBox* hdlr = mdia->GetHandler();
  NQfileStream* stream = track->stream;
  // A name longer than the field is cut anyway; a counted string needs one byte more.
  constexpr uint32_t kMaxRead = sizeof c->handler_name + 1;
  if (hdlr != nullptr && !hdlr->EndWraps()) {
    uint64_t body = hdlr->GetHeaderSize();  // with the version and flags
    if (hdlr->GetSize() > body + 20) {
      uint64_t left = hdlr->GetSize() - body;
      uint32_t want = left < 20 + kMaxRead ? static_cast<uint32_t>(left) : 20 + kMaxRead;
      uint8_t bytes[20 + kMaxRead];
      if (ReadAt(stream, hdlr->GetStartPosition() + body, want, bytes)) {
        const uint8_t* name = bytes + 20;
        size_t n = want - 20;
        // QuickTime writes a counted string ("mhlr"/"dhlr" in pre_defined):
        // there a count that fits what the box holds is taken as one, and
        // elsewhere a count that is exactly the rest of the box.
        bool quicktime = std::memcmp(bytes, "mhlr", 4) == 0 || std::memcmp(bytes, "dhlr", 4) == 0;
        uint64_t name_left = hdlr->GetSize() - body - 20;
        if (n > 0 && (quicktime ? name[0] <= name_left - 1 : name[0] == name_left - 1)) {
          size_t count = name[0];
          CopyUtf8(name + 1, count < n - 1 ? count : n - 1, c->handler_name, sizeof c->handler_name);
        } else {
          CopyUtf8(name, n, c->handler_name, sizeof c->handler_name);
        }
      }
    }
  }
  // "elng" lies among the children of "mdia", which no class keeps: walk
  // their headers. Each is at least 8 bytes long, so the walk ends.
  if (mdia->EndWraps()) return;
  uint64_t at = mdia->GetStartPosition() + mdia->GetHeaderSize();
  uint64_t end = mdia->GetStartPosition() + mdia->GetSize();
  for (int i = 0; i < 64 && end - at >= 8 && at < end; ++i) {
    uint8_t header[16];
    if (!ReadAt(stream, at, 8, header)) return;
    uint64_t size = uint64_t{header[0]} << 24 | uint64_t{header[1]} << 16 | uint64_t{header[2]} << 8 | header[3];
    uint32_t header_size = 8;
    if (size == 1) {
      if (end - at < 16 || !ReadAt(stream, at + 8, 8, header + 8)) return;
      size = 0;
      for (int b = 8; b < 16; ++b) size = size << 8 | header[b];
      header_size = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header_size || size > end - at) return;
    if (std::memcmp(header + 4, "elng", 4) == 0 && size > header_size + 4) {
      uint8_t text[sizeof c->language];
      uint64_t left = size - header_size - 4;
      uint32_t n = left < sizeof text ? static_cast<uint32_t>(left) : static_cast<uint32_t>(sizeof text);
      if (ReadAt(stream, at + header_size + 4, n, text)) CopyUtf8(text, n, c->language, sizeof c->language);
      return;
    }
    at += size;
  }
}

}  // namespace

namespace nq {

TrackExtras* ExtrasOf(Mp4CoreTrack* track) {
  if (track->extras == nullptr) {
    void* memory = NQMalloc(sizeof(TrackExtras));
    if (memory != nullptr) track->extras = new (memory) TrackExtras();
  }
  return track->extras;
}

}  // namespace nq

void ReleaseTrackExtras(Mp4CoreTrack* track) {
  if (track->extras == nullptr) return;
  track->extras->~TrackExtras();
  NQFree(track->extras);
  track->extras = nullptr;
}

extern "C" {

Mp4Status nqmp4coretrack_get_codec_info(Mp4CoreTrack* track, Mp4CodecInfo* info) {
  if (track == nullptr || info == nullptr || info->size < sizeof(uint32_t)) return MP4_ERROR;
  nq::TrackExtras* extras = nq::ExtrasOf(track);
  if (extras == nullptr) return MP4_ERROR;
  if (!extras->codec_read) {
    extras->codec_read = true;
    SampleEntry* entry = FirstEntry(track);
    extras->codec_status = entry != nullptr ? nq::ReadCodecConfiguration(entry, &extras->codec) : SkippedEntry(track, &extras->codec);
    // A track the tolerant open kept without its "avcC" (parameter sets in
    // band) is still named, so that a player can pick its decoder.
    nq::CodecConfiguration& c = extras->codec;
    bool tolerant = entry != nullptr && entry->Options().tolerant;
    if (tolerant && extras->codec_status != MP4_OK && c.codecs[0] == '\0' &&
        (c.format == FourCC("avc1") || c.format == FourCC("avc3"))) {
      nq::SetCodecs(&c, "%s", nq::FourCCText(c.format).text);
    }
    uint32_t object_type = extras->codec.object_type;
    if (extras->codec_status == MP4_OK && extras->codec.audio && (object_type == 0x69 || object_type == 0x6B)) {
      ReadMpegAudioHeader(track, entry, &extras->codec);
    }
    ReadFrameRate(track, &extras->codec);
    ReadTrackNames(track, &extras->codec);
  }
  const nq::CodecConfiguration& c = extras->codec;
  Mp4CodecInfo full;
  std::memset(&full, 0, sizeof full);
  PutType(full.entry_type, c.entry_type);
  PutType(full.format, c.format);
  std::memcpy(full.codecs, c.codecs, sizeof full.codecs);
  full.codecs[sizeof full.codecs - 1] = '\0';
  full.width = c.width;
  full.height = c.height;
  full.sample_rate = c.sample_rate;
  full.channels = c.channels;
  full.bits_per_sample = c.bits_per_sample;
  if (!c.config.empty()) {
    full.config = c.config.data();
    full.config_size = static_cast<uint32_t>(c.config.size());
  }
  if (!c.annexb.empty()) {
    full.annexb = c.annexb.data();
    full.annexb_size = static_cast<uint32_t>(c.annexb.size());
  }
  full.nal_length_size = c.nal_length_size;
  PutType(full.scheme, c.scheme);
  full.profile = c.profile;
  full.level = c.level;
  full.tier = c.tier;
  full.bit_depth = c.bit_depth;
  full.object_type = c.object_type;
  PutType(full.colour_type, c.colour_type);
  full.colour_primaries = c.colour_primaries;
  full.transfer_characteristics = c.transfer_characteristics;
  full.matrix_coefficients = c.matrix_coefficients;
  full.full_range = c.full_range;
  full.pixel_aspect_h = c.pixel_aspect_h;
  full.pixel_aspect_v = c.pixel_aspect_v;
  full.buffer_size = c.buffer_size;
  full.max_bitrate = c.max_bitrate;
  full.avg_bitrate = c.avg_bitrate;
  if (c.has_dv) {
    full.dv_version_major = c.dv_version_major;
    full.dv_version_minor = c.dv_version_minor;
    full.dv_profile = c.dv_profile;
    full.dv_level = c.dv_level;
    full.dv_rpu_present = c.dv_rpu_present;
    full.dv_el_present = c.dv_el_present;
    full.dv_bl_present = c.dv_bl_present;
    full.dv_bl_signal_compatibility_id = c.dv_bl_signal_compatibility_id;
    static_assert(sizeof full.dv_codecs == sizeof c.dv_codecs, "same capacity");
    std::memcpy(full.dv_codecs, c.dv_codecs, sizeof full.dv_codecs);
  }
  full.has_mdcv = c.has_mdcv ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    full.mdcv_primary_x[i] = c.mdcv_primary_x[i];
    full.mdcv_primary_y[i] = c.mdcv_primary_y[i];
  }
  full.mdcv_white_x = c.mdcv_white_x;
  full.mdcv_white_y = c.mdcv_white_y;
  full.mdcv_max_luminance = c.mdcv_max_luminance;
  full.mdcv_min_luminance = c.mdcv_min_luminance;
  full.has_clli = c.has_clli ? 1 : 0;
  full.max_cll = c.max_cll;
  full.max_fall = c.max_fall;
  full.frame_rate_num = c.frame_rate_num;
  full.frame_rate_den = c.frame_rate_den;
  static_assert(sizeof full.language == sizeof c.language && sizeof full.handler_name == sizeof c.handler_name,
                "same capacity");
  std::memcpy(full.language, c.language, sizeof full.language);
  std::memcpy(full.handler_name, c.handler_name, sizeof full.handler_name);
  full.pcm_format = c.pcm_format;
  full.pcm_sample_size = c.pcm_sample_size;
  full.pcm_little_endian = c.pcm_little_endian;
  full.es_stream_type = c.es_stream_type;
  // A caller built against an older, shorter record gets its part only.
  uint32_t n = info->size < sizeof full ? info->size : static_cast<uint32_t>(sizeof full);
  full.size = info->size;
  std::memcpy(info, &full, n);
  return extras->codec_status;
}

}  // extern "C"
