/*
 * Generates an MP4 file whose samples are only a few bytes each, with sizes, durations and offsets
 * computed from the sample index, so equal options give equal files. WriteSynthFile fills one
 * Track per stream and groups the samples into a single list of Chunks ordered by decoding time.
 * The chunk tables, the file offsets and the payload writing all walk that list and must agree on
 * its order. Buf assembles boxes in memory, and WriteMoov nests the table writers. It runs on a
 * probe buffer first, because the offsets stored in the movie box can depend on that box's own
 * size.
 */
#include "synth_writer.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace nqbench {
namespace {

// Big-endian byte buffer with box support. Open and OpenFull write a zero size and return its
// position, which the caller hands back to Close. Close counts up to the current end of the
// buffer, so a box has to be closed before anything that follows it is appended.
class Buf {
 public:
  void U8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U24(uint32_t v) {
    U8(v >> 16);
    U16(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Tag(const char* t) { b_.insert(b_.end(), t, t + 4); }
  void Zeros(size_t n) { b_.insert(b_.end(), n, 0); }
  void Bytes(const void* p, size_t n) {
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), q, q + n);
  }
  size_t Open(const char* type) {
    size_t at = b_.size();
    U32(0);
    Tag(type);
    return at;
  }
  size_t OpenFull(const char* type, uint32_t version, uint32_t flags) {
    size_t at = Open(type);
    U8(version);
    U24(flags);
    return at;
  }
  void Close(size_t at) {
    // The size includes the 8 header bytes, since the count starts at the size field itself. A
    // full box without payload, such as "url ", gives 12.
    uint32_t size = static_cast<uint32_t>(b_.size() - at);
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  size_t Size() const { return b_.size(); }
  const std::vector<uint8_t>& Data() const { return b_; }
  void Reserve(size_t n) { b_.reserve(n); }

 private:
  std::vector<uint8_t> b_;
};

struct Chunk {
  int track;         // 0 video, 1 audio
  uint32_t first;    // first sample of the chunk in its track
  uint32_t count;    // samples in the chunk
  uint64_t bytes;    // payload bytes
  uint64_t offset;   // file position, set once the layout is known
};

struct Track {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> deltas;   // per sample (video) or one value (audio)
  std::vector<uint32_t> offsets;  // composition offsets, video only
  uint64_t duration = 0;
};

// Every 30th sample, the ones listed in "stss", gets 24 bytes. The others get 6 to 15: the product
// wraps at 32 bits and its top four bits, modulo 10, are added to 6. Sample 1 has top bits 9 and
// so 15 bytes, sample 2 has 3 and so 9 bytes.
uint32_t VideoSize(uint32_t i) {
  if (i % 30 == 0) return 24;
  return 6 + ((i * 2654435761u) >> 28) % 10;
}
uint32_t AudioSize(uint32_t i) { return 3 + ((i * 40503u) >> 12) % 6; }
// The variable form ranges from 801 to 1201. Sample 0 gets 801, sample 1 adds 7919 % 401 = 300 and
// gets 1101, sample 2 gets 1000. Neighbours never match, so WriteStts cannot merge them.
uint32_t VideoDelta(uint32_t i, bool variable) {
  if (!variable) return kVideoDelta;
  return kVideoDelta - 200 + (i * 7919u) % 401;
}
// A B-frame like pattern: consecutive offsets always differ.
uint32_t VideoCtsOffset(uint32_t i) {
  static const uint32_t kPattern[4] = {2002, 4004, 1001, 3003};
  return kPattern[i % 4];
}

// Folds neighbouring chunks with equal sample counts into one entry, keyed by the track's own
// 1-based chunk number. Counts of 10 six times, then 9, 10, 10, 8, 10 give the entries (1,10),
// (7,9), (8,10), (10,8), (11,10).
void WriteStsc(Buf& b, const std::vector<Chunk>& chunks, int track) {
  std::vector<uint32_t> firsts, counts;
  uint32_t number = 0;
  for (const Chunk& c : chunks) {
    if (c.track != track) continue;
    ++number;
    if (counts.empty() || counts.back() != c.count) {
      firsts.push_back(number);
      counts.push_back(c.count);
    }
  }
  size_t at = b.OpenFull("stsc", 0, 0);
  b.U32(static_cast<uint32_t>(firsts.size()));
  for (size_t i = 0; i < firsts.size(); ++i) {
    b.U32(firsts[i]);
    b.U32(counts[i]);
    b.U32(1);
  }
  b.Close(at);
}

void WriteChunkOffsets(Buf& b, const std::vector<Chunk>& chunks, int track, bool large) {
  uint32_t n = 0;
  for (const Chunk& c : chunks) n += c.track == track;
  size_t at = b.OpenFull(large ? "co64" : "stco", 0, 0);
  b.U32(n);
  for (const Chunk& c : chunks) {
    if (c.track != track) continue;
    if (large) {
      b.U64(c.offset);
    } else {
      b.U32(static_cast<uint32_t>(c.offset));
    }
  }
  b.Close(at);
}

void WriteStsz(Buf& b, const std::vector<uint32_t>& sizes) {
  size_t at = b.OpenFull("stsz", 0, 0);
  b.U32(0);
  b.U32(static_cast<uint32_t>(sizes.size()));
  for (uint32_t s : sizes) b.U32(s);
  b.Close(at);
}

void WriteStts(Buf& b, const std::vector<uint32_t>& deltas) {
  // Runs of equal deltas.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t d : deltas) {
    // Deltas of 1001, 1001, 1001, 900 become (3,1001), (1,900). A constant frame duration leaves a
    // single run for the whole track.
    if (!runs.empty() && runs.back().second == d) {
      ++runs.back().first;
    } else {
      runs.push_back({1, d});
    }
  }
  size_t at = b.OpenFull("stts", 0, 0);
  b.U32(static_cast<uint32_t>(runs.size()));
  for (auto& r : runs) {
    b.U32(r.first);
    b.U32(r.second);
  }
  b.Close(at);
}

void WriteCtts(Buf& b, const std::vector<uint32_t>& offsets) {
  size_t at = b.OpenFull("ctts", 0, 0);
  b.U32(static_cast<uint32_t>(offsets.size()));  // one run per sample
  for (uint32_t o : offsets) {
    b.U32(1);
    b.U32(o);
  }
  b.Close(at);
}

void WriteTkhd(Buf& b, uint32_t id, uint64_t duration_ms, bool video) {
  // Flags 3 mark the track as enabled and used in the movie. The duration is in milliseconds, the
  // timescale WriteMoov puts in "mvhd", not in the track's own timescale.
  size_t at = b.OpenFull("tkhd", 0, 3);
  b.U32(0);
  b.U32(0);
  b.U32(id);
  b.U32(0);
  b.U32(static_cast<uint32_t>(duration_ms));
  b.Zeros(8);
  b.U16(0);
  b.U16(0);
  b.U16(video ? 0 : 0x0100);
  b.U16(0);
  const uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t m : matrix) b.U32(m);
  b.U32(video ? 320u << 16 : 0);
  b.U32(video ? 240u << 16 : 0);
  b.Close(at);
}

void WriteMdhdHdlr(Buf& b, uint32_t timescale, uint64_t duration, const char* handler, const char* name) {
  // Durations beyond 32 bits (10M samples) need the 64-bit form: a wrapped
  // one makes demuxers that compare track lengths drop the track.
  const bool large = duration > UINT32_MAX;
  size_t at = b.OpenFull("mdhd", large ? 1 : 0, 0);
  if (large) {
    b.U64(0);
    b.U64(0);
    b.U32(timescale);
    b.U64(duration);
  } else {
    b.U32(0);
    b.U32(0);
    b.U32(timescale);
    b.U32(static_cast<uint32_t>(duration));
  }
  b.U16(0x55C4);  // "und"
  b.U16(0);
  b.Close(at);
  at = b.OpenFull("hdlr", 0, 0);
  b.U32(0);
  b.Tag(handler);
  b.Zeros(12);
  b.Bytes(name, std::strlen(name) + 1);
  b.Close(at);
}

void WriteDinf(Buf& b) {
  size_t dinf = b.Open("dinf");
  size_t dref = b.OpenFull("dref", 0, 0);
  b.U32(1);
  // Flag 1 says the media data is in this same file, so the entry carries no location string.
  size_t url = b.OpenFull("url ", 0, 1);
  b.Close(url);
  b.Close(dref);
  b.Close(dinf);
}

// MPEG-4 Visual ("mp4v" with an "esds"): libavformat runs no parser on it,
// so its read loop measures demuxing alone, as ours does.
void WriteVideoEntry(Buf& b) {
  size_t stsd = b.OpenFull("stsd", 0, 0);
  b.U32(1);
  size_t mp4v = b.Open("mp4v");
  b.Zeros(6);
  b.U16(1);
  b.Zeros(16);
  b.U16(320);
  b.U16(240);
  b.U32(0x00480000);
  b.U32(0x00480000);
  b.U32(0);
  b.U16(1);
  b.Zeros(32);
  b.U16(0x18);
  b.U16(0xFFFF);
  size_t esds = b.OpenFull("esds", 0, 0);
  b.U8(0x03);
  b.U8(23);
  b.U16(1);
  b.U8(0);
  b.U8(0x04);
  b.U8(15);
  b.U8(0x20);
  b.U8(0x11);
  b.U24(0);
  b.U32(500000);
  b.U32(500000);
  b.U8(0x05);
  b.U8(2);
  b.U8(0x00);
  b.U8(0x00);
  b.U8(0x06);
  b.U8(1);
  b.U8(0x02);
  b.Close(esds);
  b.Close(mp4v);
  b.Close(stsd);
}

void WriteMp4a(Buf& b) {
  size_t stsd = b.OpenFull("stsd", 0, 0);
  b.U32(1);
  size_t mp4a = b.Open("mp4a");
  b.Zeros(6);
  b.U16(1);
  b.Zeros(8);
  b.U16(2);
  b.U16(16);
  b.U16(0);
  b.U16(0);
  // The rate is 16.16 fixed point. 48000 << 16 is 3145728000, which still fits unsigned 32 bits; a
  // rate of 65536 or more would not.
  b.U32(kAudioTimescale << 16);
  size_t esds = b.OpenFull("esds", 0, 0);
  b.U8(0x03);
  b.U8(23);
  b.U16(2);
  b.U8(0);
  b.U8(0x04);
  b.U8(15);
  b.U8(0x40);
  b.U8(0x15);
  b.U24(0);
  b.U32(128000);
  b.U32(128000);
  b.U8(0x05);
  b.U8(2);
  b.U8(0x11);
  b.U8(0x90);
  b.U8(0x06);
  b.U8(1);
  b.U8(0x02);
  b.Close(esds);
  b.Close(mp4a);
  b.Close(stsd);
}

// The number of bytes written depends on the tables and on large, never on the offset values. The
// layout in WriteSynthFile relies on this.
void WriteMoov(Buf& b, const Track& v, const Track& a, const std::vector<Chunk>& chunks, bool large) {
  // Converted to movie milliseconds, rounding down: 10000 frames of 1001 at 30000 per second give
  // 10010000 * 1000 / 30000 = 333666.
  uint64_t v_ms = v.duration * 1000 / kVideoTimescale;
  uint64_t a_ms = a.duration * 1000 / kAudioTimescale;
  size_t moov = b.Open("moov");
  size_t mvhd = b.OpenFull("mvhd", 0, 0);
  b.U32(0);
  b.U32(0);
  b.U32(1000);
  b.U32(static_cast<uint32_t>(v_ms > a_ms ? v_ms : a_ms));
  b.U32(0x00010000);
  b.U16(0x0100);
  b.Zeros(10);
  const uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t m : matrix) b.U32(m);
  b.Zeros(24);
  b.U32(3);
  b.Close(mvhd);

  // t doubles as the Chunk::track value the chunk tables filter on, and t + 1 is the track ID.
  for (int t = 0; t < 2; ++t) {
    const Track& tr = t == 0 ? v : a;
    size_t trak = b.Open("trak");
    WriteTkhd(b, t + 1, t == 0 ? v_ms : a_ms, t == 0);
    size_t mdia = b.Open("mdia");
    if (t == 0) {
      WriteMdhdHdlr(b, kVideoTimescale, v.duration, "vide", "VideoHandler");
    } else {
      WriteMdhdHdlr(b, kAudioTimescale, a.duration, "soun", "SoundHandler");
    }
    size_t minf = b.Open("minf");
    if (t == 0) {
      size_t vmhd = b.OpenFull("vmhd", 0, 1);
      b.Zeros(8);
      b.Close(vmhd);
    } else {
      size_t smhd = b.OpenFull("smhd", 0, 0);
      b.Zeros(4);
      b.Close(smhd);
    }
    WriteDinf(b);
    size_t stbl = b.Open("stbl");
    if (t == 0) {
      WriteVideoEntry(b);
    } else {
      WriteMp4a(b);
    }
    WriteStts(b, tr.deltas);
    if (t == 0) {
      size_t stss = b.OpenFull("stss", 0, 0);
      // Rounds up, so a short last group still has its sync sample: 10000 samples give 334
      // entries, the last being 333 * 30 + 1 = 9991. The step of 30 has to match VideoSize for
      // these to be the large samples.
      uint32_t n = static_cast<uint32_t>((tr.sizes.size() + 29) / 30);
      b.U32(n);
      for (uint32_t i = 0; i < n; ++i) b.U32(i * 30 + 1);
      b.Close(stss);
      if (!tr.offsets.empty()) WriteCtts(b, tr.offsets);
    }
    WriteStsc(b, chunks, t);
    WriteStsz(b, tr.sizes);
    WriteChunkOffsets(b, chunks, t, large);
    b.Close(stbl);
    b.Close(minf);
    b.Close(mdia);
    b.Close(trak);
  }
  b.Close(moov);
}

}  // namespace

bool WriteSynthFile(const std::string& path, const SynthOptions& options) {
  Track v, a;
  const uint32_t nv = options.video_samples;
  // Player-shaped files: AAC frames of 1024 samples over the video's span.
  const uint32_t audio_delta = options.player_audio ? 1024 : kAudioDelta;
  // The count is the video's span divided by the length of an audio frame, rounded down: 10000
  // video samples give 15640 audio samples, against 5000 in the other form. The products need 64
  // bits, since 10000 * 1001 * 48000 is already far beyond 32.
  const uint32_t na = options.player_audio
                          ? static_cast<uint32_t>(uint64_t{nv} * kVideoDelta * kAudioTimescale /
                                                  (uint64_t{kVideoTimescale} * audio_delta))
                          : nv / 2;
  v.sizes.resize(nv);
  if (options.composition_offsets) v.offsets.resize(nv);
  v.deltas.resize(nv);
  for (uint32_t i = 0; i < nv; ++i) {
    v.sizes[i] = VideoSize(i);
    v.deltas[i] = VideoDelta(i, options.variable_durations);
    if (options.composition_offsets) v.offsets[i] = VideoCtsOffset(i);
    v.duration += v.deltas[i];
  }
  a.sizes.resize(na);
  a.deltas.assign(na, audio_delta);
  for (uint32_t i = 0; i < na; ++i) a.sizes[i] = AudioSize(i);
  a.duration = static_cast<uint64_t>(na) * audio_delta;

  // Chunks interleaved by time, as muxers write them: the next chunk is the
  // one of the track whose next sample comes first.
  static const uint32_t kVideoPattern[10] = {10, 10, 10, 10, 10, 10, 9, 10, 10, 8};
  static const uint32_t kAudioPattern[5] = {5, 5, 5, 5, 4};
  std::vector<Chunk> chunks;
  uint32_t vi = 0, ai = 0, vk = 0, ak = 0;
  uint64_t vt = 0, at_time = 0;  // decoding time of the next sample of each track
  uint64_t mdat_bytes = 0;
  while (vi < nv || ai < na) {
    // Compares vt / 30000 with at_time / 48000 by cross multiplication, so no rounding enters; a
    // tie goes to video, and a finished track leaves the rest to the other. With the default
    // options the first 10 frames bring vt to 10010, or 480480000. One audio chunk reaches 16015 *
    // 30000 = 480450000, still earlier, so a second audio chunk follows before the next video
    // chunk.
    bool video = ai >= na || (vi < nv && vt * kAudioTimescale <= at_time * kVideoTimescale);
    if (video) {
      uint32_t c = kVideoPattern[vk++ % 10];
      // The last chunk may be shorter than the pattern says; without the cut the loop would read
      // past the end of the sizes.
      if (c > nv - vi) c = nv - vi;
      uint64_t bytes = 0;
      for (uint32_t i = 0; i < c; ++i) {
        bytes += v.sizes[vi + i];
        vt += v.deltas[vi + i];
      }
      chunks.push_back({0, vi, c, bytes, 0});
      vi += c;
      mdat_bytes += bytes;
    } else {
      uint32_t c = kAudioPattern[ak++ % 5];
      if (c > na - ai) c = na - ai;
      uint64_t bytes = 0;
      for (uint32_t i = 0; i < c; ++i) bytes += a.sizes[ai + i];
      at_time += static_cast<uint64_t>(c) * audio_delta;
      chunks.push_back({1, ai, c, bytes, 0});
      ai += c;
      mdat_bytes += bytes;
    }
  }

  Buf ftyp;
  size_t at = ftyp.Open("ftyp");
  ftyp.Tag("isom");
  ftyp.U32(0x200);
  ftyp.Tag("isom");
  ftyp.Tag("iso2");
  ftyp.Tag("avc1");
  ftyp.Tag("mp41");
  ftyp.Close(at);

  const bool large_mdat = mdat_bytes + 16 > 0xFFFFFFFFull;
  const uint64_t mdat_header = large_mdat ? 16 : 8;
  // The movie box's size does not depend on the offset values: measure it
  // once with zero offsets, then lay out the media data behind (or before) it.
  bool large_offsets = false;
  uint64_t moov_size = 0;
  {
    Buf probe;
    WriteMoov(probe, v, a, chunks, large_offsets);
    moov_size = probe.Size();
  }
  uint64_t data_start = ftyp.Size() + (options.moov_first ? moov_size : 0) + mdat_header;
  // Tests the end of the media data, so each chunk start fits 32 bits if "stco" is kept. The
  // 8-byte entries of "co64" enlarge the movie box and, when it comes first, push the data back,
  // so both values are computed again. The end can only move up, so one retry settles it.
  if (data_start + mdat_bytes > 0xFFFFFFFFull) {
    large_offsets = true;
    Buf probe;
    WriteMoov(probe, v, a, chunks, large_offsets);
    moov_size = probe.Size();
    data_start = ftyp.Size() + (options.moov_first ? moov_size : 0) + mdat_header;
  }
  uint64_t pos = data_start;
  // Chunks lie back to back in list order. The payload loop below walks the same list, which keeps
  // these offsets true.
  for (Chunk& c : chunks) {
    c.offset = pos;
    pos += c.bytes;
  }
  Buf moov;
  moov.Reserve(moov_size);
  WriteMoov(moov, v, a, chunks, large_offsets);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = std::fwrite(ftyp.Data().data(), 1, ftyp.Size(), f) == ftyp.Size();
  if (options.moov_first) ok = ok && std::fwrite(moov.Data().data(), 1, moov.Size(), f) == moov.Size();
  Buf mdat;
  if (large_mdat) {
    mdat.U32(1);
    mdat.Tag("mdat");
    mdat.U64(mdat_bytes + 16);
  } else {
    mdat.U32(static_cast<uint32_t>(mdat_bytes + 8));
    mdat.Tag("mdat");
  }
  ok = ok && std::fwrite(mdat.Data().data(), 1, mdat.Size(), f) == mdat.Size();
  std::vector<uint8_t> payload;
  for (const Chunk& c : chunks) {
    payload.clear();
    const Track& tr = c.track == 0 ? v : a;
    for (uint32_t i = 0; i < c.count; ++i) {
      uint32_t s = c.first + i;
      // Predictable filler that varies with sample, byte position and track, cut to 8 bits. Byte 1
      // of audio sample 2 is 2 * 31 + 1 + 1 = 64.
      for (uint32_t j = 0; j < tr.sizes[s]; ++j) payload.push_back(static_cast<uint8_t>(s * 31 + j + c.track));
    }
    ok = ok && std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
  }
  if (!options.moov_first) ok = ok && std::fwrite(moov.Data().data(), 1, moov.Size(), f) == moov.Size();
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // because buffered data may be written out only here.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "%s: write failed\n", path.c_str());
  return ok;
}

}  // namespace nqbench
