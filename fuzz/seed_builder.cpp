// Writes the fuzzer's seed corpus into a directory: the files given on the
// command line (real media, read where they lie) and fixtures made with the
// test builder, each followed by the plain-source trailer, plus a few copies
// with trailers that select difficult sources.
//   fuzz_seed_builder --regressions DIR writes instead the layouts of past
// findings that are kept in fuzz/regressions, so that each can be made again
// from its description.
#include <cstdio>
#include <string>
#include <vector>

#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "support/player_sequence.h"

namespace {

using nqtest::BoxWriter;
using nqtest::BuildMovie;
using nqtest::Offset;
using nqtest::MovieSpec;
using nqtest::TrackSpec;

bool Write(const std::string& dir, const std::string& name, std::vector<uint8_t> bytes,
           const std::vector<uint8_t>& trailer) {
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TrackSpec Video(uint32_t id, uint32_t samples) {
  TrackSpec t;
  t.track_id = id;
  t.handler = "vide";
  for (uint32_t i = 0; i < samples; ++i) t.sizes.push_back(20 + (i * 7) % 50);
  return t;
}

TrackSpec Audio(uint32_t id, uint32_t samples) {
  TrackSpec t;
  t.track_id = id;
  t.handler = "soun";
  t.timescale = 44100;
  for (uint32_t i = 0; i < samples; ++i) t.sizes.push_back(10 + i % 5);
  t.stts = {{samples, 1024}};
  return t;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  {
    MovieSpec m;
    m.tracks = {Video(1, 12), Audio(2, 20)};
    m.tracks[0].has_stss = true;
    m.tracks[0].sync = {1, 5, 9};
    m.tracks[0].ctts = {{12, 500}};
    m.tracks[0].samples_per_chunk = 3;
    m.tracks[1].samples_per_chunk = 4;
    out.emplace_back("fixture_av", BuildMovie(m).bytes);
  }
  {
    MovieSpec m;
    m.tracks = {Video(1, 6)};
    m.tracks[0].use_co64 = true;
    m.tracks[0].ctts = {{6, 1}};
    m.tracks[0].ctts_version = 1;
    m.moov_first = false;
    out.emplace_back("fixture_co64_moov_last", BuildMovie(m).bytes);
  }
  {
    MovieSpec m;
    m.tracks = {Audio(1, 5)};
    m.tracks[0].sizes = {16, 16, 16, 16, 16};
    m.extra_moov = [](BoxWriter& w) {
      w.Box("udta", [](BoxWriter& u) {
        u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
          c.U32(0).U8(3);
          c.U64(0).U8(5).Str("Intro");
          c.U64(10000000).U8(4).Str("Main");
          c.U64(30000000).U8(0);
        });
      });
      w.FullBox("iods", 0, 0, [](BoxWriter& i) { i.Bytes({0x10, 0x07, 0x00, 0x4f, 0xff, 0xff, 0x29, 0x15, 0xff}); });
    };
    m.compatible_brands = {"isom", "NDAS"};
    out.emplace_back("fixture_chapters_iod", BuildMovie(m).bytes);
  }
  {
    MovieSpec m;
    TrackSpec t = Video(1, 4);
    t.sample_entries = [](BoxWriter& w) {
      nqtest::WriteVisualEntry(w, "avc1", 64, 48, [](BoxWriter& e) {
        e.Box("avcC", [](BoxWriter& c) {
          c.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1).U16(4).Bytes({0x67, 0x42, 0x00, 0x1e}).U8(1).U16(2).Bytes(
              {0x68, 0xce});
        });
      });
      return 1u;
    };
    TrackSpec a = Audio(2, 4);
    a.sample_entries = [](BoxWriter& w) {
      nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [](BoxWriter& e) {
        e.Box("wave", [](BoxWriter& v) {
          v.Box("frma", [](BoxWriter& f) { f.Tag("mp4a"); });
          nqtest::WriteEsds(v, {0x03, 0x19, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01,
                                0x02});
        });
      }, 1);
      return 1u;
    };
    TrackSpec ac3 = Audio(3, 3);
    ac3.sample_entries = [](BoxWriter& w) {
      nqtest::WriteAudioEntry(w, "ac-3", 2, 16, 48000, [](BoxWriter& e) {
        e.Box("dac3", [](BoxWriter& d) { d.Bytes({0x10, 0x3d, 0xe0}); });
      });
      return 1u;
    };
    TrackSpec text = Video(4, 2);
    text.handler = "text";
    m.tracks = {t, a, ac3, text};
    out.emplace_back("fixture_entries", BuildMovie(m).bytes);
  }
  {
    // Edit list, track references and a compact sample size box.
    MovieSpec m;
    TrackSpec t = Video(1, 5);
    t.extra_trak = [](BoxWriter& w) {
      w.Box("edts", [](BoxWriter& e) {
        e.FullBox("elst", 0, 0, [](BoxWriter& l) { l.U32(2).U32(1000).I32(-1).U32(0x10000).U32(4000).U32(0).U32(0x10000); });
      });
      w.Box("tref", [](BoxWriter& r) { r.Box("chap", [](BoxWriter& c) { c.U32(2); }); });
    };
    t.custom_stbl = [](BoxWriter& w) {
      w.FullBox("stsd", 0, 0, [](BoxWriter& d) {
        d.U32(1);
        nqtest::WriteVisualEntry(d, "mp4v", 32, 32);
      });
      w.FullBox("stts", 0, 0, [](BoxWriter& s) { s.U32(1).U32(5).U32(100); });
      w.FullBox("stsc", 0, 0, [](BoxWriter& s) { s.U32(1).U32(1).U32(5).U32(1); });
      w.FullBox("stz2", 0, 8, [](BoxWriter& s) { s.U32(5).Bytes({1, 2, 3, 4, 5}); });
      w.FullBox("stco", 0, 0, [](BoxWriter& s) { s.U32(1).U32(0); });
      w.FullBox("stss", 0, 0, [](BoxWriter& s) { s.U32(1).U32(1); });
      w.FullBox("padb", 0, 0, [](BoxWriter& s) { s.U32(5).Bytes({0, 0, 0}); });
    };
    m.tracks = {t};
    out.emplace_back("fixture_stz2_elst_tref", BuildMovie(m).bytes);
  }
  return out;
}

// Past findings, each a small file that once crashed the library or broke
// a promise the fuzz target checks.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Regressions() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  {
    // The only sample entry is typed "stsz": asked for the sample size box
    // by its type, the sample table must not answer with the entry.
    MovieSpec m;
    TrackSpec t = Video(1, 3);
    t.sample_entries = [](BoxWriter& w) {
      nqtest::WriteVisualEntry(w, "stsz", 16, 16);
      return 1u;
    };
    m.tracks = {t};
    out.emplace_back("crash_sample_entry_typed_stsz", BuildMovie(m).bytes);
  }
  {
    // An "mp4v" entry whose descriptor child is typed "stsz" (an "esds"
    // payload under another name).
    MovieSpec m;
    TrackSpec t = Video(1, 3);
    t.sample_entries = [](BoxWriter& w) {
      nqtest::WriteVisualEntry(w, "mp4v", 16, 16, [](BoxWriter& e) {
        e.FullBox("stsz", 0, 0, [](BoxWriter& d) { d.Bytes({0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00}); });
      });
      return 1u;
    };
    m.tracks = {t};
    out.emplace_back("crash_mp4v_descriptor_typed_stsz", BuildMovie(m).bytes);
  }
  {
    // Sample to chunk (1,1,1), (0,131075,1), (5,0,1): the second entry's
    // first chunk goes back to 0 and its run claims 131075 samples per
    // chunk. Looked up in order, samples fail where a jump to them finds a
    // chunk; the position reported and the bytes delivered must not part.
    // Six chunks of distinct bytes, one per sample as the first entry says.
    const std::vector<uint32_t> sizes = {11, 12, 13, 14, 15, 16};
    MovieSpec m;
    TrackSpec t = Video(1, static_cast<uint32_t>(sizes.size()));
    t.sizes = sizes;
    t.custom_stbl = [&](BoxWriter& w) {
      w.FullBox("stsd", 0, 0, [](BoxWriter& d) {
        d.U32(1);
        nqtest::WriteVisualEntry(d, "mp4v", 16, 16);
      });
      w.Stts({{static_cast<uint32_t>(sizes.size()), 100}});
      w.Stsc({{1, 1, 1}, {0, 131075, 1}, {5, 0, 1}});
      w.Stsz(sizes);
      std::vector<Offset> chunks;
      uint64_t at = 0;
      for (uint32_t size : sizes) {
        chunks.emplace_back(nqtest::kPayload, at);
        at += size;
      }
      w.Stco(chunks);
    };
    m.tracks = {t};
    out.emplace_back("position_bytes_stsc_first_chunk_back_to_0", BuildMovie(m).bytes);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FILE...] | --regressions DIR\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--regressions") {
    if (argc != 3) {
      std::fprintf(stderr, "usage: %s --regressions DIR\n", argv[0]);
      return 2;
    }
    for (auto& r : Regressions()) {
      if (!Write(argv[2], r.first, r.second, nqtest::PlainTrailer())) {
        std::fprintf(stderr, "cannot write %s/%s\n", argv[2], r.first.c_str());
        return 1;
      }
      std::printf("%s/%s: %zu bytes\n", argv[2], r.first.c_str(), r.second.size() + nqtest::kTrailerSize);
    }
    return 0;
  }
  std::string dir = argv[1];
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = Fixtures();
  for (int i = 2; i < argc; ++i) {
    std::vector<uint8_t> bytes = nqtest::ReadFileBytes(argv[i]);
    if (!bytes.empty()) seeds.emplace_back(BaseName(argv[i]), std::move(bytes));
  }
  // Trailers: plain; reads of 1 byte; 600-byte pieces, size hidden; a read
  // failure after 1 KiB; a seek failure after 20 seeks.
  const std::vector<std::vector<uint8_t>> trailers = {
      nqtest::PlainTrailer(), {1, 0, 0, 0}, {0x80, 1, 0, 0}, {0, 2, 0, 64}, {0, 4, 0, 20}};
  int written = 0;
  for (auto& seed : seeds) {
    for (size_t t = 0; t < trailers.size(); ++t) {
      // Only small seeds get the difficult-source copies.
      if (t != 0 && seed.second.size() > 64 * 1024) continue;
      std::string name = "seed_" + seed.first + (t == 0 ? "" : "_src" + std::to_string(t));
      if (!Write(dir, name, seed.second, trailers[t])) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d seeds written to %s\n", written, dir.c_str());
  return 0;
}
