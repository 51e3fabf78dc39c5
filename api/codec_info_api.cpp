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
#include "platform/nq_memory.h"
#include "platform/nq_file_stream.h"
#include "sample/sample_table_box.h"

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
  // A caller built against an older, shorter record gets its part only.
  uint32_t n = info->size < sizeof full ? info->size : static_cast<uint32_t>(sizeof full);
  full.size = info->size;
  std::memcpy(info, &full, n);
  return extras->codec_status;
}

}  // extern "C"
