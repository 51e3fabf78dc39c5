// Describe tracks (sample sizes, durations, chunking, sync samples) and get a
// complete file: "ftyp", "moov" with consistent sample tables, and "mdat"
// holding every sample, with chunk offsets that point into it.
#ifndef NQMP4CORE_TESTS_SUPPORT_MOVIE_BUILDER_H
#define NQMP4CORE_TESTS_SUPPORT_MOVIE_BUILDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "box_writer.h"

namespace nqtest {

struct TrackSpec {
  uint32_t track_id = 1;
  std::string handler = "vide";  // the handler type of "hdlr"
  uint32_t timescale = 1000;
  uint64_t duration = 0;  // media duration written to "mdhd"
  uint16_t language = 0x55C4;  // "mdhd" packed language ("und")
  // Writes the name of "hdlr" (default: "test handler" and its zero).
  std::function<void(BoxWriter&)> handler_name;
  // Extra boxes written in "mdia" after "hdlr" ("elng", ...).
  std::function<void(BoxWriter&)> extra_mdia;
  uint16_t width = 320, height = 240;  // "tkhd" (16.16) and the default visual entry
  std::vector<uint32_t> sizes;  // one per sample
  // The bytes of the samples, one vector per sample (with `sizes` left
  // empty: they give the sizes); empty: SampleByte's pattern.
  std::vector<std::vector<uint8_t>> contents;
  // The nine "tkhd" matrix values as stored; empty: the identity.
  std::vector<uint32_t> matrix;
  // The sizes "stsz" claims, when they differ from the bytes laid out in
  // "mdat" for `sizes` (empty: `sizes`).
  std::vector<uint32_t> claimed_sizes;
  // "stts" runs (sample_count, sample_delta); empty: one run of every sample
  // with delta 1000.
  std::vector<std::pair<uint32_t, uint32_t>> stts;
  // "ctts" runs (sample_count, sample_offset); empty: no "ctts".
  std::vector<std::pair<uint32_t, uint32_t>> ctts;
  uint8_t ctts_version = 0;
  uint32_t samples_per_chunk = 1;
  // Sync samples, counted from 1 as in the file; used when has_stss.
  std::vector<uint32_t> sync;
  bool has_stss = false;
  bool use_co64 = false;
  // Writes the sample entries inside "stsd" (after the entry count) and
  // returns how many it wrote. Default: "mp4v"/"mp4a" with a small "esds"
  // for video and audio handlers, none for others.
  std::function<uint32_t(BoxWriter&)> sample_entries;
  // Extra boxes written in "trak" after "tkhd" (edts, tref, udta, ...).
  std::function<void(BoxWriter&)> extra_trak;
  // Replace the whole "stbl" payload (for malformed-table tests). Chunk
  // offsets may point into the samples with the label kPayload.
  std::function<void(BoxWriter&)> custom_stbl;
};

// The label of the first byte of the "mdat" payload, where the samples lie
// in track and sample order, chunk by chunk.
constexpr const char* kPayload = "payload";

struct MovieSpec {
  std::vector<TrackSpec> tracks;
  bool moov_first = true;
  std::vector<std::string> compatible_brands = {"isom", "mp41"};
  // Extra boxes written at the end of "moov" (iods, udta, ...).
  std::function<void(BoxWriter&)> extra_moov;
};

struct BuiltMovie {
  std::vector<uint8_t> bytes;
  // Per track, per sample: the absolute file offset of the sample's bytes.
  std::vector<std::vector<uint64_t>> sample_offsets;
};

// The deterministic content of byte `j` of sample `sample` of track `track`
// (the track's position in MovieSpec::tracks).
inline uint8_t SampleByte(size_t track, uint32_t sample, uint32_t j) {
  return static_cast<uint8_t>(track * 7 + sample * 13 + j);
}

BuiltMovie BuildMovie(const MovieSpec& movie_spec);

// Writes the common sample entry forms.
void WriteVisualEntry(BoxWriter& w, const char* type, uint16_t width, uint16_t height,
                      const std::function<void(BoxWriter&)>& children = {});
void WriteAudioEntry(BoxWriter& w, const char* type, uint16_t channels, uint16_t sample_size, uint32_t rate,
                     const std::function<void(BoxWriter&)>& children = {}, uint16_t version = 0);
void WriteEsds(BoxWriter& w, const std::vector<uint8_t>& descriptor);

}  // namespace nqtest

#endif
