// Deep nesting and many boxes. No box of this library reads a child of its
// own type, so the depth of the tree it builds is fixed by the format (moov,
// trak, mdia, minf, stbl, stsd, entry, wave, esds); anything nested deeper
// sits inside a box the reader skips whole. These files show that nesting
// thousands deep (inside every container the library reads) and a hundred
// thousand tiny boxes at one level open in bounded stack and are read with
// bounded memory.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robustness_support.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"
#include "support/player_sequence.h"

namespace {

using nqtest::BoxWriter;

// Runs `body` on a thread with a small stack, so that recursion proportional
// to the nesting depth would overflow it (the sanitizers make frames larger,
// hence the generous size; a recursion per level at 10,000 levels needs
// far more).
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1u << 20), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `depth` boxes of `type` inside each other, innermost holding `inner`.
void Nest(BoxWriter& w, const char* type, int depth, const std::function<void(BoxWriter&)>& inner) {
  for (int i = 0; i < depth; ++i) w.Open(type);
  if (inner) inner(w);
  for (int i = 0; i < depth; ++i) w.End();
}

struct NestCase {
  const char* name;
  // Where the nesting goes: extra boxes in "moov" or in "trak", or a
  // sample entry's children.
  std::function<void(nqtest::MovieSpec&)> place;
};

constexpr int kDepth = 10000;

std::vector<NestCase> NestCases() {
  auto in_moov = [](const char* type) {
    return [type](nqtest::MovieSpec& m) {
      m.extra_moov = [type](BoxWriter& w) { Nest(w, type, kDepth, nullptr); };
    };
  };
  auto in_trak = [](const char* type) {
    return [type](nqtest::MovieSpec& m) {
      m.tracks[0].extra_trak = [type](BoxWriter& w) { Nest(w, type, kDepth, nullptr); };
    };
  };
  return {
      {"moov_in_moov", in_moov("moov")},
      {"trak_in_trak", [](nqtest::MovieSpec& m) {
         m.extra_moov = [](BoxWriter& w) { Nest(w, "trak", kDepth, nullptr); };
       }},
      {"udta_in_udta", in_moov("udta")},
      {"meta_in_moov", in_moov("meta")},
      {"mdia_in_trak", in_trak("mdia")},
      {"edts_in_trak", in_trak("edts")},
      {"tref_in_trak", in_trak("tref")},
      {"udta_in_trak", in_trak("udta")},
      {"wave_in_entry", [](nqtest::MovieSpec& m) {
         m.tracks[1].sample_entries = [](BoxWriter& w) {
           nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [](BoxWriter& e) { Nest(e, "wave", kDepth, nullptr); }, 1);
           return 1u;
         };
       }},
      {"stbl_in_stbl", [](nqtest::MovieSpec& m) {
         m.tracks[0].custom_stbl = [](BoxWriter& w) { Nest(w, "stbl", kDepth, nullptr); };
       }},
  };
}

nqtest::MovieSpec TwoTracks() {
  nqtest::MovieSpec m;
  nqtest::TrackSpec v;
  v.track_id = 1;
  v.sizes = {10, 20, 30};
  nqtest::TrackSpec a;
  a.track_id = 2;
  a.handler = "soun";
  a.sizes = {5, 5, 5, 5};
  m.tracks = {v, a};
  return m;
}

TEST(DeepNestingTest, TenThousandLevelsInEveryContainerOpenOnASmallStack) {
  for (const NestCase& c : NestCases()) {
    nqtest::MovieSpec m = TwoTracks();
    c.place(m);
    std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
    nqtest::InputResult r;
    OnSmallStack([&] { r = nqtest::RunInput(bytes.data(), bytes.size(), nqtest::SourceBehaviour{}); });
    EXPECT_EQ(r.report.open_status, MP4_OK) << c.name;
    EXPECT_TRUE(r.report.problems.empty()) << c.name;
    EXPECT_EQ(r.leaked_bytes, 0u) << c.name;
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << c.name;
    // The tracks outside the nesting still read.
    EXPECT_GE(r.report.tracks_opened, 1u) << c.name;
  }
}

TEST(DeepNestingTest, TheDeepestTreeTheReaderBuildsOpensOnASmallStack) {
  // Every level the reader descends into, with an "esds" inside "wave"
  // inside an audio entry: the full depth of this design.
  nqtest::MovieSpec m = TwoTracks();
  m.tracks[1].sample_entries = [](BoxWriter& w) {
    nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, [](BoxWriter& e) {
      e.Box("wave", [](BoxWriter& v) { nqtest::WriteEsds(v, {0x03, 0x05, 0x00, 0x02, 0x00, 0x05, 0x00}); });
    }, 1);
    return 1u;
  };
  std::vector<uint8_t> bytes = nqtest::BuildMovie(m).bytes;
  nqtest::InputResult r;
  OnSmallStack([&] { r = nqtest::RunInput(bytes.data(), bytes.size(), nqtest::SourceBehaviour{}); });
  EXPECT_EQ(r.report.open_status, MP4_OK);
  EXPECT_EQ(r.report.tracks_opened, 2u);
  EXPECT_EQ(r.report.samples_completed, 7u);
}

struct ManyCase {
  const char* name;
  bool opens;  // false where the format makes the box fail (an 8-byte sample entry)
  uint32_t samples;  // samples the sequence completes once it opens
  std::function<void(nqtest::MovieSpec&, std::vector<uint8_t>*)> build;
};

constexpr int kMany = 100000;

TEST(ManyBoxesTest, AHundredThousandTinyBoxesAtOneLevel) {
  const std::vector<ManyCase> cases = {
      {"top_level_free", true, 7, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         *out = nqtest::BuildMovie(m).bytes;
         BoxWriter w;
         for (int i = 0; i < kMany; ++i) w.Empty("free");
         std::vector<uint8_t> tail = w.Take();
         out->insert(out->end(), tail.begin(), tail.end());
       }},
      {"free_in_moov", true, 7, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         m.extra_moov = [](BoxWriter& w) { for (int i = 0; i < kMany; ++i) w.Empty("free"); };
         *out = nqtest::BuildMovie(m).bytes;
       }},
      {"empty_trak_in_moov", true, 7, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         m.extra_moov = [](BoxWriter& w) { for (int i = 0; i < kMany; ++i) w.Empty("trak"); };
         *out = nqtest::BuildMovie(m).bytes;
       }},
      {"empty_udta_in_moov", true, 7, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         m.extra_moov = [](BoxWriter& w) { for (int i = 0; i < kMany; ++i) w.Empty("udta"); };
         *out = nqtest::BuildMovie(m).bytes;
       }},
      {"edts_in_trak", true, 7, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         // (An "edts" without an "elst" fails the open by design.)
         m.tracks[0].extra_trak = [](BoxWriter& w) {
           for (int i = 0; i < kMany; ++i) {
             w.Box("edts", [](BoxWriter& e) { e.FullBox("elst", 0, 0, [](BoxWriter& l) { l.U32(0); }); });
           }
         };
         *out = nqtest::BuildMovie(m).bytes;
       }},
      {"tiny_tables_in_stbl", true, 4, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         // Each replaces the one before it: the reader must not keep them
         // all. The last ones are empty, so only the audio track has samples.
         m.tracks[0].custom_stbl = [](BoxWriter& w) {
           for (int i = 0; i < kMany / 4; ++i) {
             w.FullBox("stsz", 0, 0, [](BoxWriter& b) { b.U32(0).U32(0); });
             w.FullBox("stco", 0, 0, [](BoxWriter& b) { b.U32(0); });
           }
         };
         *out = nqtest::BuildMovie(m).bytes;
       }},
      {"entries_in_stsd", false, 0, [](nqtest::MovieSpec& m, std::vector<uint8_t>* out) {
         m.tracks[0].sample_entries = [](BoxWriter& w) {
           for (int i = 0; i < kMany; ++i) w.Empty("mp4v");
           return static_cast<uint32_t>(kMany);
         };
         *out = nqtest::BuildMovie(m).bytes;
       }},
  };
  for (const ManyCase& c : cases) {
    nqtest::MovieSpec m = TwoTracks();
    std::vector<uint8_t> bytes;
    c.build(m, &bytes);
    nqtest::InputResult r;
    OnSmallStack([&] { r = nqtest::RunInput(bytes.data(), bytes.size(), nqtest::SourceBehaviour{}); });
    if (c.opens) {
      EXPECT_EQ(r.report.open_status, MP4_OK) << c.name;
      EXPECT_EQ(r.report.samples_completed, c.samples) << c.name;
    }
    EXPECT_TRUE(r.report.problems.empty()) << c.name;
    EXPECT_EQ(r.leaked_bytes, 0u) << c.name;
    EXPECT_LE(r.peak_bytes, nqtest::AllocationBound(bytes.size())) << c.name;
    std::printf("[          ] %s: %zu bytes, peak %llu bytes (%.1f x the input)\n", c.name, bytes.size(),
                static_cast<unsigned long long>(r.peak_bytes), double(r.peak_bytes) / double(bytes.size()));
  }
}

}  // namespace
