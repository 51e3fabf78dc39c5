/*
 * Builds a whole movie file in memory from a MovieSpec. LayOut first puts the bytes of the samples
 * into one interleaved payload and notes where each chunk and sample begins, counted from the
 * payload's start. WriteMoov and WriteStbl then write the tables from that layout, giving chunk
 * offsets as distances from the label kPayload, so "moov" can stand before or after "mdat".
 * BuildMovie runs these steps and at the end adds the label's position to the sample offsets,
 * which makes them absolute.
 */
#include "movie_builder.h"


namespace nqtest {

// The fixed fields take 78 bytes after the box header. The children are written before the box is
// closed, so they lie inside the entry.
void WriteVisualEntry(BoxWriter& w, const char* type, uint16_t width, uint16_t height,
                      const std::function<void(BoxWriter&)>& children) {
  w.Open(type);
  w.Zeros(6).U16(1);                 // reserved, data reference index
  w.U16(0).U16(0).U32(0);            // version, revision, vendor
  w.U32(0).U32(0);                   // temporal and spatial quality
  w.U16(width).U16(height);
  w.U32(0x00480000).U32(0x00480000);  // resolution
  w.U32(0).U16(1);                   // data size, frame count
  w.Zeros(32);                       // compressor name
  w.U16(24).U16(0xFFFF);             // depth, colour table
  if (children) children(w);
  w.End();
}

// The rate is stored as 16.16 fixed point with a zero fraction, so it has to fit in 16 bits: 44100
// does. Version 1 adds four 32-bit fields (16 bytes) and version 2 adds 36 bytes, both ahead of
// the children.
void WriteAudioEntry(BoxWriter& w, const char* type, uint16_t channels, uint16_t sample_size, uint32_t rate,
                     const std::function<void(BoxWriter&)>& children, uint16_t version) {
  w.Open(type);
  w.Zeros(6).U16(1);
  w.U16(version).U16(0).U32(0);
  w.U16(channels).U16(sample_size).U16(0).U16(0);
  w.U16(static_cast<uint16_t>(rate)).U16(0);
  if (version == 1) w.U32(1024).U32(1).U32(2).U32(2);
  if (version == 2) w.Zeros(36);
  if (children) children(w);
  w.End();
}

void WriteEsds(BoxWriter& w, const std::vector<uint8_t>& descriptor) {
  w.FullBox("esds", 0, 0, [&](BoxWriter& b) { b.Bytes(descriptor); });
}

namespace {

struct Layout {
  // Per track: the chunk offsets relative to the start of the mdat payload.
  std::vector<std::vector<uint64_t>> chunk_offsets;
  // Per track, one offset per sample, counted from the start of the payload like the chunk
  // offsets.
  std::vector<std::vector<uint64_t>> sample_offsets;
  std::vector<uint8_t> payload;
};

// Each round of the outer loop places one chunk per unfinished track. With track A of 3 samples, 2
// per chunk, and track B of 2 samples, 1 per chunk, the payload is A0 A1 B0 A2 B1. The round that
// finds no samples left ends the loop.
Layout LayOut(const MovieSpec& movie_spec) {
  Layout layout;
  size_t n = movie_spec.tracks.size();
  layout.chunk_offsets.resize(n);
  layout.sample_offsets.resize(n);
  std::vector<uint32_t> next(n, 0);
  // Interleave: one chunk of each track in turn.
  bool more = true;
  while (more) {
    more = false;
    for (size_t t = 0; t < n; ++t) {
      const TrackSpec& track = movie_spec.tracks[t];
      if (next[t] >= track.sizes.size()) continue;
      more = true;
      // Zero counts as 1. With a chunk of no samples next[t] would not advance and the outer loop
      // would not end. WriteStbl makes the same substitution for "stsc", and the two must agree.
      uint32_t per = track.samples_per_chunk == 0 ? 1 : track.samples_per_chunk;
      layout.chunk_offsets[t].push_back(layout.payload.size());
      for (uint32_t k = 0; k < per && next[t] < track.sizes.size(); ++k, ++next[t]) {
        layout.sample_offsets[t].push_back(layout.payload.size());
        // These bytes are placed whatever sizes says, so the sizes match them when BuildMovie
        // derived them from contents.
        if (next[t] < track.contents.size()) {
          const std::vector<uint8_t>& bytes = track.contents[next[t]];
          layout.payload.insert(layout.payload.end(), bytes.begin(), bytes.end());
          continue;
        }
        for (uint32_t j = 0; j < track.sizes[next[t]]; ++j) layout.payload.push_back(SampleByte(t, next[t], j));
      }
    }
  }
  return layout;
}

void WriteStbl(BoxWriter& w, const TrackSpec& track, const std::vector<uint64_t>& chunks) {
  w.Open("stbl");
  if (track.custom_stbl) {
    track.custom_stbl(w);
    w.End();
    return;
  }
  w.OpenFull("stsd", 0, 0);
  // The number of entries is known only after they are written, so a zero holds the place until
  // Patch32. A handler other than "vide" or "soun" without sample_entries keeps a count of 0.
  size_t count_at = w.Here();
  w.U32(0);
  uint32_t entries = 0;
  if (track.sample_entries) {
    entries = track.sample_entries(w);
  } else if (track.handler == "vide") {
    WriteVisualEntry(w, "mp4v", track.width, track.height,
                     [](BoxWriter& b) { WriteEsds(b, {0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00}); });
    entries = 1;
  } else if (track.handler == "soun") {
    WriteAudioEntry(w, "mp4a", 2, 16, 44100,
                    [](BoxWriter& b) { WriteEsds(b, {0x03, 0x05, 0x00, 0x02, 0x00, 0x05, 0x00}); });
    entries = 1;
  }
  w.Patch32(count_at, entries);
  w.End();

  if (track.stts.empty()) {
    w.Stts({{static_cast<uint32_t>(track.sizes.size()), 1000}});
  } else {
    w.Stts(track.stts);
  }
  if (!track.ctts.empty()) w.Ctts(track.ctts, track.ctts_version);
  // One run describes all chunks, though the last may be shorter: 5 samples at 2 per chunk are
  // laid out as 2, 2 and 1, and the sample count of "stsz" ends the last one.
  w.Stsc({{1, track.samples_per_chunk == 0 ? 1 : track.samples_per_chunk, 1}});
  w.Stsz(track.claimed_sizes.empty() ? track.sizes : track.claimed_sizes);
  // The chunks lie in the payload of the "mdat", wherever it is written.
  std::vector<Offset> offsets;
  for (uint64_t c : chunks) offsets.emplace_back(kPayload, c);
  if (track.use_co64) {
    w.Co64(offsets);
  } else {
    w.Stco(offsets);
  }
  if (track.has_stss) w.Stss(track.sync);
  w.End();
}

void WriteMoov(BoxWriter& w, const MovieSpec& movie_spec, const Layout& layout) {
  w.Open("moov");
  w.FullBox("mvhd", 0, 0, [&](BoxWriter& b) {
    b.U32(0).U32(0).U32(1000).U32(0);  // times, time scale, duration
    b.U32(0x00010000).U16(0x0100).Zeros(10);
    for (uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) b.U32(m);
    // The next track ID, which is unused as long as the tracks are numbered from 1 without gaps.
    b.Zeros(24).U32(static_cast<uint32_t>(movie_spec.tracks.size() + 1));
  });
  for (size_t t = 0; t < movie_spec.tracks.size(); ++t) {
    const TrackSpec& track = movie_spec.tracks[t];
    w.Open("trak");
    w.FullBox("tkhd", 0, 7, [&](BoxWriter& b) {
      b.U32(0).U32(0).U32(track.track_id).U32(0).U32(0);
      b.Zeros(8).U16(0).U16(0).U16(track.handler == "soun" ? 0x0100 : 0).U16(0);
      std::vector<uint32_t> identity = {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u};
      // A matrix of any length but nine is ignored and the identity is written.
      for (uint32_t m : track.matrix.size() == 9 ? track.matrix : identity) b.U32(m);
      // Widened before the shift to 16.16: a width of 320 becomes 0x01400000.
      b.U32(uint32_t{track.width} << 16).U32(uint32_t{track.height} << 16);
    });
    if (track.extra_trak) track.extra_trak(w);
    w.Open("mdia");
    w.FullBox("mdhd", 0, 0, [&](BoxWriter& b) {
      // Version 0 of "mdhd" has a 32-bit duration, so only the low 32 bits of the spec's value are
      // written.
      b.U32(0).U32(0).U32(track.timescale).U32(static_cast<uint32_t>(track.duration)).U16(track.language).U16(0);
    });
    w.FullBox("hdlr", 0, 0, [&](BoxWriter& b) {
      b.U32(0).Tag(track.handler.c_str()).Zeros(12);
      if (track.handler_name) {
        track.handler_name(b);
      } else {
        b.CStr("test handler");
      }
    });
    if (track.extra_mdia) track.extra_mdia(w);
    w.Open("minf");
    if (track.handler == "vide") w.FullBox("vmhd", 0, 1, [](BoxWriter& b) { b.Zeros(8); });
    if (track.handler == "soun") w.FullBox("smhd", 0, 0, [](BoxWriter& b) { b.Zeros(4); });
    w.Box("dinf", [](BoxWriter& b) {
      // Flag 1 says that the media data is in this same file, so the "url " box carries no
      // location.
      b.FullBox("dref", 0, 0, [](BoxWriter& d) { d.U32(1).FullBox("url ", 0, 1, [](BoxWriter&) {}); });
    });
    WriteStbl(w, track, layout.chunk_offsets[t]);
    w.End();  // minf
    w.End();  // mdia
    w.End();  // trak
  }
  if (movie_spec.extra_moov) movie_spec.extra_moov(w);
  w.End();
}

}  // namespace

BuiltMovie BuildMovie(const MovieSpec& spec) {
  // A copy, because the sizes derived from contents are filled in below and the caller's spec is
  // const.
  MovieSpec movie_spec = spec;
  for (TrackSpec& track : movie_spec.tracks) {
    if (!track.sizes.empty()) continue;
    for (const auto& bytes : track.contents) track.sizes.push_back(static_cast<uint32_t>(bytes.size()));
  }
  Layout layout = LayOut(movie_spec);
  BoxWriter w;
  w.Box("ftyp", [&](BoxWriter& b) {
    b.Tag("isom").U32(0x200);
    for (const auto& brand : movie_spec.compatible_brands) b.Tag(brand.c_str());
  });
  auto mdat = [&] { w.Box("mdat", [&](BoxWriter& b) { b.Label(kPayload).Bytes(layout.payload); }); };
  if (!movie_spec.moov_first) mdat();
  WriteMoov(w, movie_spec, layout);
  if (movie_spec.moov_first) mdat();

  BuiltMovie built;
  // With the label at byte 1000, a sample at payload offset 100 is reported at 1100.
  uint64_t base = w.LabelPosition(kPayload);
  built.bytes = w.Take();
  built.sample_offsets = layout.sample_offsets;
  for (auto& track : built.sample_offsets)
    for (auto& offset : track) offset += base;
  return built;
}

}  // namespace nqtest
