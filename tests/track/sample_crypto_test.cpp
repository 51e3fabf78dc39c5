// Common Encryption facts: the protection of a sample entry, the "pssh"
// boxes, and each sample's key ID, IV, pattern and subsample map, from
// fixtures built here (every scheme, "seig" groups, PIFF, auxiliary
// information through "saio" alone), ffmpeg's own encryption of a "moov"
// file and the encrypted real files, checked against a plain reading of the
// boxes' bytes done in the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "api/track_extras.h"
#include "support/box_writer.h"
#include "support/fragment_builder.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

using nqtest::BoxWriter;

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

Bytes Repeat(uint8_t v, size_t n) { return Bytes(n, v); }
const Bytes kKid1 = Repeat(0x11, 16);
const Bytes kKid2 = Repeat(0x22, 16);

struct Opened {
  std::unique_ptr<nqtest::MemorySource> source;
  nqtest::FilePtr file;
  nqtest::TrackPtr track;
};

Opened OpenFragmented(const Bytes& bytes, uint32_t track_id = 1) {
  Opened o;
  o.source = std::make_unique<nqtest::MemorySource>(bytes);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* file = nullptr;
  if (nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                               reinterpret_cast<uintptr_t>(o.source.get()), &options,
                                               &file) != MP4_OK)
    return o;
  o.file.reset(file);
  o.track.reset(nqmp4coretrack_open(file, track_id));
  return o;
}

Opened OpenPath(const std::string& path, uint32_t track_id) {
  Opened o;
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* file = nullptr;
  if (nqmp4corefile_open_with_options(path.c_str(), &options, &file) != MP4_OK) return o;
  o.file.reset(file);
  o.track.reset(nqmp4coretrack_open(file, track_id));
  return o;
}

Mp4SampleCrypto Crypto(Mp4CoreTrack* track, uint32_t i, Mp4Status* status) {
  Mp4SampleCrypto c{};
  c.size = sizeof c;
  *status = nqmp4coretrack_get_sample_crypto(track, i, &c);
  return c;
}

Pairs MapOf(const Mp4SampleCrypto& c) {
  Pairs p;
  for (uint32_t k = 0; k < c.subsample_count; ++k) p.push_back({c.subsamples[2 * k], c.subsamples[2 * k + 1]});
  return p;
}

Bytes IvOf(const Mp4SampleCrypto& c) { return Bytes(c.iv, c.iv + c.iv_size); }
Bytes KidOf(const Mp4SampleCrypto& c) { return Bytes(c.kid, c.kid + 16); }

// ---- Fixtures ---------------------------------------------------------------

// What a fixture's protected sample entry says.
struct Scheme {
  std::string name = "cenc";
  uint8_t tenc_version = 0;
  uint8_t is_protected = 1;
  uint8_t iv_size = 8;
  uint8_t crypt = 0, skip = 0;
  Bytes constant_iv;  // written when iv_size is 0
  Bytes kid = kKid1;
  bool piff = false;  // PIFF's track encryption box in place of "tenc"
};

void WriteEncv(BoxWriter& w, const Scheme& s) {
  nqtest::WriteVisualEntry(w, "encv", 320, 240, [&](BoxWriter& b) {
    b.Box("sinf", [&](BoxWriter& sinf) {
      sinf.Box("frma", [](BoxWriter& f) { f.Tag("avc1"); });
      sinf.FullBox("schm", 0, 0, [&](BoxWriter& f) { f.Tag(s.name.c_str()).U32(0x00010000); });
      sinf.Box("schi", [&](BoxWriter& schi) {
        if (s.piff) {
          schi.Open("uuid")
              .Bytes({0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51, 0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54})
              .U32(0)
              .U24(s.is_protected)
              .U8(s.iv_size)
              .Bytes(s.kid)
              .End();
          return;
        }
        schi.FullBox("tenc", s.tenc_version, 0, [&](BoxWriter& t) {
          t.U8(0).U8(s.tenc_version != 0 ? static_cast<uint8_t>(s.crypt << 4 | s.skip) : 0);
          t.U8(s.is_protected).U8(s.iv_size).Bytes(s.kid);
          if (s.is_protected == 1 && s.iv_size == 0) t.U8(static_cast<uint8_t>(s.constant_iv.size())).Bytes(s.constant_iv);
        });
      });
    });
  });
}

// One sample's auxiliary entry.
struct Aux {
  Aux() = default;
  Aux(Bytes v, Pairs p) : iv(std::move(v)), subsamples(std::move(p)) {}
  Bytes iv;
  Pairs subsamples;
  std::optional<uint16_t> declared_pairs;  // written instead of the number of pairs (damage)
};

Bytes EntryBytes(const Aux& a, bool with_map) {
  BoxWriter w;
  w.Bytes(a.iv);
  if (with_map) {
    w.U16(a.declared_pairs.value_or(static_cast<uint16_t>(a.subsamples.size())));
    for (auto [clear, prot] : a.subsamples) w.U16(static_cast<uint16_t>(clear)).U32(prot);
  }
  return w.Take();
}

// How a fixture's traf carries the entries.
struct AuxLayout {
  bool senc = true;
  bool saiz_saio = true;
  bool piff_senc = false;
  bool piff_override = false;  // PIFF: algorithm, IV size, key ID for the box
  uint8_t override_iv_size = 16;
  Bytes override_kid = kKid2;
  std::optional<uint32_t> senc_count;  // written instead of the entry count (damage)
  std::optional<uint32_t> saiz_count;
  // "seig" groups: traf "sgpd" entries and "sbgp" runs (count, index).
  std::vector<Bytes> seig;
  std::vector<std::pair<uint32_t, uint32_t>> groups;
};

Bytes SeigEntry(uint8_t is_protected, uint8_t iv_size, const Bytes& kid, uint8_t crypt = 0, uint8_t skip = 0,
                const Bytes& constant_iv = {}) {
  BoxWriter w;
  w.U8(0).U8(static_cast<uint8_t>(crypt << 4 | skip)).U8(is_protected).U8(iv_size).Bytes(kid);
  if (is_protected == 1 && iv_size == 0) w.U8(static_cast<uint8_t>(constant_iv.size())).Bytes(constant_iv);
  return w.Take();
}

void WriteAux(BoxWriter& w, uint64_t moof_start, const std::vector<Aux>& entries, bool with_map,
              const AuxLayout& layout) {
  std::vector<Bytes> blobs;
  for (const Aux& a : entries) blobs.push_back(EntryBytes(a, with_map));
  uint64_t first = 0;
  const uint32_t flags = (with_map ? 2u : 0u) | (layout.piff_override ? 1u : 0u);
  if (layout.senc) {
    if (layout.piff_senc) {
      w.Open("uuid").Bytes({0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14, 0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64,
                            0x8d, 0xf4});
      w.U32(flags);
      if (layout.piff_override) w.U24(1).U8(layout.override_iv_size).Bytes(layout.override_kid);
    } else {
      w.OpenFull("senc", 0, flags);
    }
    w.U32(layout.senc_count.value_or(static_cast<uint32_t>(entries.size())));
    first = w.Here();
    for (const Bytes& b : blobs) w.Bytes(b);
    w.End();
  } else {
    // The entries where no "senc" holds them: an unknown box that "saio" points into.
    w.Open("free");
    first = w.Here();
    for (const Bytes& b : blobs) w.Bytes(b);
    w.End();
  }
  if (layout.saiz_saio) {
    w.OpenFull("saiz", 0, 0).U8(0).U32(layout.saiz_count.value_or(static_cast<uint32_t>(blobs.size())));
    for (const Bytes& b : blobs) w.U8(static_cast<uint8_t>(b.size()));
    w.End();
    w.OpenFull("saio", 0, 0).U32(1).U32(static_cast<uint32_t>(first - moof_start)).End();
  }
  if (!layout.seig.empty()) {
    w.OpenFull("sgpd", 1, 0).Tag("seig").U32(0).U32(static_cast<uint32_t>(layout.seig.size()));
    for (const Bytes& e : layout.seig) w.U32(static_cast<uint32_t>(e.size())).Bytes(e);
    w.End();
  }
  if (!layout.groups.empty()) {
    w.OpenFull("sbgp", 0, 0).Tag("seig").U32(static_cast<uint32_t>(layout.groups.size()));
    for (auto [n, g] : layout.groups) w.U32(n).U32(g);
    w.End();
  }
}

Bytes PsshBox(uint8_t version, uint8_t system_byte, const std::vector<Bytes>& kids, const Bytes& data) {
  BoxWriter w;
  w.OpenFull("pssh", version, 0).Bytes(Repeat(system_byte, 16));
  if (version > 0) {
    w.U32(static_cast<uint32_t>(kids.size()));
    for (const Bytes& k : kids) w.Bytes(k);
  }
  w.U32(static_cast<uint32_t>(data.size())).Bytes(data).End();
  return w.Take();
}

// A video track without "moov" samples whose fragments each hold one traf
// of `sizes[f]` samples with the entries `aux[f]`.
struct CencFixture {
  Scheme scheme;
  bool with_map = true;
  std::vector<std::vector<uint32_t>> sizes;
  std::vector<std::vector<Aux>> aux;
  std::vector<AuxLayout> layouts;  // per fragment; the default when missing
  std::vector<Bytes> moof_pssh;    // one per fragment when given
  Bytes moov_pssh;
};

nqtest::BuiltFragmented Build(const CencFixture& f) {
  nqtest::FragmentedSpec spec;
  nqtest::TrackSpec t;
  t.track_id = 1;
  t.sample_entries = [s = f.scheme](BoxWriter& w) {
    WriteEncv(w, s);
    return 1u;
  };
  spec.movie.tracks.push_back(t);
  if (!f.moov_pssh.empty()) spec.movie.extra_moov = [p = f.moov_pssh](BoxWriter& w) { w.Bytes(p); };
  spec.trex.push_back({1, 1, 100, 0, 0});
  for (size_t i = 0; i < f.sizes.size(); ++i) {
    nqtest::FragmentSpec frag;
    nqtest::TrafSpec traf;
    traf.track_id = 1;
    traf.base = nqtest::TrafSpec::kMoof;
    nqtest::RunSpec run;
    run.count = static_cast<uint32_t>(f.sizes[i].size());
    run.sizes = f.sizes[i];
    traf.runs.push_back(run);
    frag.trafs.push_back(traf);
    spec.fragments.push_back(frag);
  }
  spec.extra_traf = [&f](BoxWriter& w, size_t fragment, size_t, uint64_t moof) {
    const AuxLayout layout = fragment < f.layouts.size() ? f.layouts[fragment] : AuxLayout{};
    WriteAux(w, moof, f.aux[fragment], f.with_map, layout);
  };
  spec.extra_moof = [&f](BoxWriter& w, size_t fragment) {
    if (fragment < f.moof_pssh.size()) w.Bytes(f.moof_pssh[fragment]);
  };
  return nqtest::BuildFragmented(spec);
}

Bytes Iv(uint8_t seed, size_t n) {
  Bytes iv(n);
  for (size_t i = 0; i < n; ++i) iv[i] = static_cast<uint8_t>(seed * 31 + i);
  return iv;
}

// Two fragments of three samples, per-sample IVs of `iv_size` and maps.
CencFixture TwoFragments(const Scheme& scheme) {
  CencFixture f;
  f.scheme = scheme;
  f.sizes = {{100, 60, 40}, {80, 50, 30}};
  for (size_t fr = 0; fr < f.sizes.size(); ++fr) {
    std::vector<Aux> entries;
    for (size_t i = 0; i < f.sizes[fr].size(); ++i) {
      const uint32_t size = f.sizes[fr][i];
      Aux a;
      a.iv = Iv(static_cast<uint8_t>(fr * 3 + i), scheme.iv_size);
      a.subsamples = i == 2 ? Pairs{} : Pairs{{5, size / 2 - 5}, {3, size - size / 2 - 3}};
      entries.push_back(a);
    }
    f.aux.push_back(entries);
  }
  return f;
}

// ---- Fixture tests ----------------------------------------------------------

struct SchemeCase {
  const char* name;
  Scheme scheme;
};

class SchemeTable : public ::testing::TestWithParam<SchemeCase> {};

// Each scheme's defaults reach every sample: the IV the entry holds (or the
// constant one), the pattern of a version-1 "tenc", the map as written.
TEST_P(SchemeTable, EverySampleCarriesItsEntryAndTheDefaults) {
  const Scheme& s = GetParam().scheme;
  CencFixture f = TwoFragments(s);
  Opened o = OpenFragmented(Build(f).bytes);
  ASSERT_NE(o.track, nullptr);

  Mp4Protection p{};
  p.size = sizeof p;
  ASSERT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_OK);
  EXPECT_EQ(std::string(p.scheme), s.name);
  EXPECT_STREQ(p.original_format, "avc1");
  EXPECT_EQ(p.scheme_version, 0x00010000u);
  EXPECT_EQ(Bytes(p.default_kid, p.default_kid + 16), s.kid);
  EXPECT_EQ(p.default_iv_size, s.iv_size);
  EXPECT_EQ(p.default_crypt_byte_block, s.crypt);
  EXPECT_EQ(p.default_skip_byte_block, s.skip);
  EXPECT_EQ(Bytes(p.default_constant_iv, p.default_constant_iv + p.default_constant_iv_size), s.constant_iv);

  uint32_t index = 0;
  for (size_t fr = 0; fr < f.aux.size(); ++fr) {
    for (const Aux& a : f.aux[fr]) {
      SCOPED_TRACE(index);
      Mp4Status st = MP4_ERROR;
      Mp4SampleCrypto c = Crypto(o.track.get(), index++, &st);
      ASSERT_EQ(st, MP4_OK);
      EXPECT_EQ(c.flags, MP4_CRYPTO_ENCRYPTED);
      EXPECT_EQ(KidOf(c), s.kid);
      EXPECT_EQ(IvOf(c), s.iv_size != 0 ? a.iv : s.constant_iv);
      EXPECT_EQ(c.crypt_byte_block, s.crypt);
      EXPECT_EQ(c.skip_byte_block, s.skip);
      EXPECT_EQ(MapOf(c), a.subsamples);
    }
  }
  Mp4Status st = MP4_OK;
  (void)Crypto(o.track.get(), index, &st);
  EXPECT_EQ(st, MP4_ERROR) << "past the last sample";
}

Scheme MakeScheme(const char* name, uint8_t version, uint8_t iv, uint8_t crypt, uint8_t skip, Bytes civ = {}) {
  Scheme s;
  s.name = name;
  s.tenc_version = version;
  s.iv_size = iv;
  s.crypt = crypt;
  s.skip = skip;
  s.constant_iv = std::move(civ);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, SchemeTable,
    ::testing::Values(SchemeCase{"cenc", MakeScheme("cenc", 0, 8, 0, 0)},
                      SchemeCase{"cenc16", MakeScheme("cenc", 0, 16, 0, 0)},
                      SchemeCase{"cbcs_constant_iv", MakeScheme("cbcs", 1, 0, 1, 9, Iv(7, 16))},
                      SchemeCase{"cens_pattern", MakeScheme("cens", 1, 16, 1, 9)},
                      SchemeCase{"cbc1", MakeScheme("cbc1", 0, 16, 0, 0)}),
    [](const ::testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

// A traf's own "seig" descriptions (index bit 0x10000) give a second key ID
// and IV size, or leave a sample clear; index 0 keeps the defaults.
TEST(SampleCrypto, FragmentLocalSeigGroupsReplaceTheDefaults) {
  CencFixture f;
  f.scheme = MakeScheme("cenc", 0, 8, 0, 0);
  f.sizes = {{40, 40, 40, 40}};
  f.aux = {{{Iv(1, 8), {{4, 36}}}, {Iv(2, 16), {{4, 36}}}, {Iv(3, 16), {{4, 36}}}, {Iv(4, 16), {{0, 40}}}}};
  AuxLayout layout;
  // Entries' IV sizes follow their groups: without "saiz" the walk of
  // "senc" must know them, so the sizes come from "saiz" here.
  layout.seig = {SeigEntry(1, 16, kKid2), SeigEntry(0, 0, kKid2)};
  layout.groups = {{1, 0}, {2, 0x10001}, {1, 0x10002}};
  f.layouts = {layout};
  Opened o = OpenFragmented(Build(f).bytes);
  ASSERT_NE(o.track, nullptr);
  struct Want {
    uint32_t flags;
    Bytes kid, iv;
  } want[] = {{MP4_CRYPTO_ENCRYPTED, kKid1, Iv(1, 8)},
              {MP4_CRYPTO_ENCRYPTED, kKid2, Iv(2, 16)},
              {MP4_CRYPTO_ENCRYPTED, kKid2, Iv(3, 16)},
              {0, kKid2, {}}};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(o.track.get(), i, &st);
    ASSERT_EQ(st, MP4_OK);
    EXPECT_EQ(c.flags, want[i].flags);
    EXPECT_EQ(KidOf(c), want[i].kid);
    if (want[i].flags != 0) {
      EXPECT_EQ(IvOf(c), want[i].iv);
    } else {
      EXPECT_EQ(c.subsample_count, 0u);
    }
  }
  // Asked out of order, the same answers.
  for (uint32_t i : {2u, 0u, 3u, 1u}) {
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(o.track.get(), i, &st);
    ASSERT_EQ(st, MP4_OK);
    EXPECT_EQ(KidOf(c), want[i].kid) << i;
  }
}

// Auxiliary information that only "saiz"/"saio" place (no "senc"): the map
// is inferred from the entry sizes, with and without subsamples.
TEST(SampleCrypto, SaioAloneLocatesTheEntries) {
  for (bool with_map : {true, false}) {
    SCOPED_TRACE(with_map);
    CencFixture f = TwoFragments(MakeScheme("cenc", 0, 8, 0, 0));
    f.with_map = with_map;
    if (!with_map)
      for (auto& fr : f.aux)
        for (Aux& a : fr) a.subsamples.clear();
    AuxLayout layout;
    layout.senc = false;
    f.layouts = {layout, layout};
    Opened o = OpenFragmented(Build(f).bytes);
    ASSERT_NE(o.track, nullptr);
    uint32_t index = 0;
    for (const auto& fr : f.aux) {
      for (const Aux& a : fr) {
        Mp4Status st = MP4_ERROR;
        Mp4SampleCrypto c = Crypto(o.track.get(), index++, &st);
        ASSERT_EQ(st, MP4_OK);
        EXPECT_EQ(IvOf(c), a.iv);
        EXPECT_EQ(MapOf(c), a.subsamples);
      }
    }
  }
}

// PIFF 1.1: the track encryption "uuid" box stands for "tenc", the sample
// encryption "uuid" box for "senc"; its override (flag 1) replaces IV size
// and key ID for its own samples only.
TEST(SampleCrypto, PiffBoxesAndTheirOverride) {
  Scheme s = MakeScheme("piff", 0, 8, 0, 0);
  s.piff = true;
  CencFixture f = TwoFragments(s);
  AuxLayout overridden;
  overridden.piff_senc = true;
  overridden.piff_override = true;
  overridden.saiz_saio = false;
  AuxLayout plain;
  plain.piff_senc = true;
  plain.saiz_saio = false;
  f.layouts = {overridden, plain};
  for (Aux& a : f.aux[0]) a.iv = Iv(a.iv[0], 16);  // the override's IV size
  Opened o = OpenFragmented(Build(f).bytes);
  ASSERT_NE(o.track, nullptr);
  Mp4Protection p{};
  p.size = sizeof p;
  ASSERT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_OK);
  EXPECT_STREQ(p.scheme, "piff");
  EXPECT_EQ(p.default_is_protected, 1);
  EXPECT_EQ(p.default_iv_size, 8);
  uint32_t index = 0;
  for (size_t fr = 0; fr < 2; ++fr) {
    for (const Aux& a : f.aux[fr]) {
      Mp4Status st = MP4_ERROR;
      Mp4SampleCrypto c = Crypto(o.track.get(), index++, &st);
      ASSERT_EQ(st, MP4_OK);
      EXPECT_EQ(KidOf(c), fr == 0 ? kKid2 : kKid1);
      EXPECT_EQ(IvOf(c), a.iv);
      EXPECT_EQ(MapOf(c), a.subsamples);
    }
  }
}

// The "pssh" boxes of the movie, and those of each fragment once the walk
// has read it, in file order, with their fields and whole bytes.
TEST(SampleCrypto, PsshOfMovieAndFragmentsInFileOrder) {
  CencFixture f = TwoFragments(MakeScheme("cenc", 0, 8, 0, 0));
  f.moov_pssh = PsshBox(1, 0xA1, {kKid1, kKid2}, {1, 2, 3});
  f.moof_pssh = {PsshBox(0, 0xB2, {}, {9, 9}), PsshBox(1, 0xC3, {kKid2}, {})};
  const std::vector<Bytes> boxes = {f.moov_pssh, f.moof_pssh[0], f.moof_pssh[1]};
  Opened o = OpenFragmented(Build(f).bytes);
  ASSERT_NE(o.track, nullptr);
  // The open reads the fragments only as far as sample 0 needs.
  EXPECT_LT(nqmp4corefile_get_pssh_count(o.file.get()), 3u) << "the second fragment is not read yet";
  Mp4Status st = MP4_ERROR;
  (void)Crypto(o.track.get(), 5, &st);  // walks both fragments
  ASSERT_EQ(st, MP4_OK);
  ASSERT_EQ(nqmp4corefile_get_pssh_count(o.file.get()), 3u);
  const uint8_t systems[] = {0xA1, 0xB2, 0xC3};
  const std::vector<std::vector<Bytes>> kids = {{kKid1, kKid2}, {}, {kKid2}};
  const std::vector<Bytes> data = {{1, 2, 3}, {9, 9}, {}};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Mp4Pssh p{};
    p.size = sizeof p;
    ASSERT_EQ(nqmp4corefile_get_pssh(o.file.get(), i, &p), MP4_OK);
    EXPECT_EQ(Bytes(p.system_id, p.system_id + 16), Repeat(systems[i], 16));
    ASSERT_EQ(p.kid_count, kids[i].size());
    for (uint32_t k = 0; k < p.kid_count; ++k) EXPECT_EQ(Bytes(p.kids + 16 * k, p.kids + 16 * k + 16), kids[i][k]);
    EXPECT_EQ(Bytes(p.data, p.data + p.data_size), data[i]);
    EXPECT_EQ(Bytes(p.box, p.box + p.box_size), boxes[i]);
  }
  Mp4Pssh p{};
  p.size = sizeof p;
  EXPECT_EQ(nqmp4corefile_get_pssh(o.file.get(), 3, &p), MP4_ERROR);
}

// An in-order pass reads each auxiliary entry once (the cursor), also from
// "senc" alone where entry k can only be found by walking the ones before.
TEST(SampleCrypto, InOrderPassReadsEachEntryOnce) {
  CencFixture f;
  f.scheme = MakeScheme("cenc", 0, 8, 0, 0);
  const uint32_t n = 60;
  f.sizes = {std::vector<uint32_t>(n, 50)};
  f.aux.resize(1);
  for (uint32_t i = 0; i < n; ++i) f.aux[0].push_back({Iv(static_cast<uint8_t>(i), 8), Pairs(i % 3, {2, 10})});
  AuxLayout layout;
  layout.saiz_saio = false;
  f.layouts = {layout};
  Opened o = OpenFragmented(Build(f).bytes);
  ASSERT_NE(o.track, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(o.track.get(), i, &st);
    ASSERT_EQ(st, MP4_OK);
    ASSERT_EQ(MapOf(c), f.aux[0][i].subsamples) << i;
  }
  nq::SampleCrypto* reader = o.track->extras->crypto;
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->EntriesRead(), n);
  // Backwards, each question walks from the start: the counter sees it.
  for (uint32_t i = n; i-- > 0;) {
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(o.track.get(), i, &st);
    ASSERT_EQ(st, MP4_OK);
    ASSERT_EQ(IvOf(c), f.aux[0][i].iv) << i;
  }
  EXPECT_GT(reader->EntriesRead(), 2u * n);
}

// ---- Bad input ----------------------------------------------------------------

struct BadCase {
  const char* name;
  std::function<void(CencFixture&)> damage;
  uint32_t sample;
  Mp4Status status;
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, GivesAStatusAndNoMap) {
  CencFixture f = TwoFragments(MakeScheme("cenc", 0, 8, 0, 0));
  GetParam().damage(f);
  Opened o = OpenFragmented(Build(f).bytes);
  ASSERT_NE(o.track, nullptr);
  Mp4Status st = MP4_OK;
  Mp4SampleCrypto c = Crypto(o.track.get(), GetParam().sample, &st);
  EXPECT_EQ(st, GetParam().status);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.subsample_count, 0u);
  EXPECT_EQ(c.subsamples, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"tenc_iv_size_5", [](CencFixture& f) { f.scheme.iv_size = 5; }, 0, MP4_ERROR},
        BadCase{"constant_iv_of_4",
                [](CencFixture& f) {
                  f.scheme = MakeScheme("cbcs", 1, 0, 1, 9, Iv(1, 4));
                  for (auto& fr : f.aux)
                    for (Aux& a : fr) a.iv.clear();
                },
                0, MP4_ERROR},
        BadCase{"subsamples_past_the_sample", [](CencFixture& f) { f.aux[0][1].subsamples = {{10, 51}}; }, 1,
                MP4_ERROR},
        BadCase{"subsample_count_past_the_box",
                [](CencFixture& f) {
                  // The last entry of "senc" claims 200 pairs; the box ends after one.
                  f.aux[0][2].subsamples = {{0, 40}};
                  f.aux[0][2].declared_pairs = 200;
                  AuxLayout layout;
                  layout.saiz_saio = false;
                  f.layouts = {layout};
                },
                2, MP4_END_OF_FILE},
        BadCase{"saiz_counts_fewer_samples",
                [](CencFixture& f) {
                  AuxLayout layout;
                  layout.saiz_count = 2;
                  f.layouts = {layout};
                },
                2, MP4_END_OF_FILE},
        BadCase{"senc_counts_fewer_samples",
                [](CencFixture& f) {
                  AuxLayout layout;
                  layout.saiz_saio = false;
                  layout.senc_count = 2;
                  f.layouts = {layout};
                },
                2, MP4_END_OF_FILE},
        BadCase{"group_that_does_not_exist",
                [](CencFixture& f) {
                  AuxLayout layout;
                  layout.seig = {SeigEntry(1, 8, kKid2)};
                  layout.groups = {{3, 0x10002}};
                  f.layouts = {layout};
                },
                0, MP4_ERROR},
        BadCase{"seig_iv_size_7",
                [](CencFixture& f) {
                  AuxLayout layout;
                  layout.seig = {SeigEntry(1, 7, kKid2)};
                  layout.groups = {{3, 0x10001}};
                  f.layouts = {layout};
                },
                0, MP4_ERROR},
        BadCase{"per_sample_iv_without_entries",
                [](CencFixture& f) {
                  AuxLayout layout;
                  layout.senc = false;
                  layout.saiz_saio = false;
                  f.layouts = {layout};
                },
                0, MP4_ERROR}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// ---- ffmpeg's encryption and the real files ----------------------------------

// A plain reading of the file: every "senc" entry, per track, in file order,
// with the IV size given.
struct PlainEntry {
  Bytes iv;
  Pairs subsamples;
};

uint32_t Be(const Bytes& d, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | d[at + i];
  return v;
}

void WalkSenc(const Bytes& d, size_t at, size_t end, uint32_t* track, uint8_t iv_size,
              std::map<uint32_t, std::vector<PlainEntry>>* out) {
  while (at + 8 <= end) {
    size_t size = Be(d, at, 4);
    const std::string type(d.begin() + at + 4, d.begin() + at + 8);
    if (size < 8 || size > end - at) return;
    if (type == "moov" || type == "mdia" || type == "minf" || type == "stbl" || type == "moof" ||
        type == "trak" || type == "traf") {
      WalkSenc(d, at + 8, at + size, track, iv_size, out);
    } else if (type == "tkhd") {
      *track = Be(d, at + (d[at + 8] == 1 ? 28 : 20), 4);
    } else if (type == "tfhd") {
      *track = Be(d, at + 12, 4);
    } else if (type == "senc") {
      const uint32_t flags = Be(d, at + 8, 4) & 0xFFFFFF;
      const uint32_t count = Be(d, at + 12, 4);
      size_t p = at + 16;
      for (uint32_t i = 0; i < count; ++i) {
        PlainEntry e;
        e.iv.assign(d.begin() + p, d.begin() + p + iv_size);
        p += iv_size;
        if (flags & 2) {
          const uint32_t n = Be(d, p, 2);
          p += 2;
          for (uint32_t k = 0; k < n; ++k, p += 6) e.subsamples.push_back({Be(d, p, 2), Be(d, p + 2, 4)});
        }
        (*out)[*track].push_back(e);
      }
    }
    at += size;
  }
}

std::map<uint32_t, std::vector<PlainEntry>> PlainSenc(const Bytes& file, uint8_t iv_size) {
  std::map<uint32_t, std::vector<PlainEntry>> out;
  uint32_t track = 0;
  WalkSenc(file, 0, file.size(), &track, iv_size, &out);
  return out;
}

// Every sample of the track against the plain reading: the IV (or the
// constant one), the map, and the map covering the sample whole.
void ExpectSamplesMatch(Mp4CoreTrack* track, const std::vector<PlainEntry>& plain, const Bytes& constant_iv,
                        const std::vector<uint32_t>& sizes) {
  const uint32_t n = nqmp4coretrack_get_sample_count(track);
  ASSERT_EQ(n, plain.size());
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(track, i, &st);
    ASSERT_EQ(st, MP4_OK);
    EXPECT_EQ(c.flags, MP4_CRYPTO_ENCRYPTED);
    EXPECT_EQ(IvOf(c), plain[i].iv.empty() ? constant_iv : plain[i].iv);
    EXPECT_EQ(MapOf(c), plain[i].subsamples);
    if (!plain[i].subsamples.empty()) {
      uint64_t covered = 0;
      for (auto [a, b] : plain[i].subsamples) covered += uint64_t{a} + b;
      EXPECT_EQ(covered, sizes[i]);
    }
  }
}

std::vector<uint32_t> SizesOf(Mp4CoreTrack* track) {
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0, n = nqmp4coretrack_get_sample_count(track); i < n; ++i) {
    Mp4SampleInfo info{};
    if (nqmp4coretrack_get_sample_info(track, i, &info) != MP4_OK) break;
    sizes.push_back(info.size);
  }
  return sizes;
}

// ffmpeg's "cenc" of a "moov" file: 8-byte IVs in "senc" (placed by
// "saiz"/"saio" in each "stbl"), video maps covering each sample as ffprobe
// sizes it, audio whole; the key ID it was told.
TEST(SampleCryptoFiles, FfmpegCencMoovFile) {
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kTestData, "cenc_ctr.mp4");
  const Bytes bytes = nqtest::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  // ffprobe's packets: "<stream>,<size>,<pos>" in file order.
  std::map<uint32_t, std::vector<uint32_t>> probe;
  {
    std::ifstream in(path + ".packet_sizes");
    std::string line;
    while (std::getline(in, line)) {
      unsigned stream = 0, size = 0;
      if (std::sscanf(line.c_str(), "%u,%u", &stream, &size) == 2) probe[stream + 1].push_back(size);
    }
  }
  const Bytes kid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const auto plain = PlainSenc(bytes, 8);
  for (uint32_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    Opened o = OpenPath(path, id);
    ASSERT_NE(o.track, nullptr);
    Mp4Protection p{};
    p.size = sizeof p;
    ASSERT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_OK);
    EXPECT_STREQ(p.scheme, "cenc");
    EXPECT_STREQ(p.original_format, id == 1 ? "avc1" : "mp4a");
    EXPECT_EQ(p.default_iv_size, 8);
    EXPECT_EQ(Bytes(p.default_kid, p.default_kid + 16), kid);
    ASSERT_EQ(probe[id].size(), nqmp4coretrack_get_sample_count(o.track.get()));
    ExpectSamplesMatch(o.track.get(), plain.at(id), {}, probe[id]);
    // Each auxiliary entry was read once in that pass.
    EXPECT_EQ(o.track->extras->crypto->EntriesRead(), plain.at(id).size());
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(o.track.get(), 0, &st);
    EXPECT_EQ(KidOf(c), kid);
    if (id == 1) {
      EXPECT_GT(c.subsample_count, 0u) << "video keeps its NAL headers clear";
    } else {
      EXPECT_EQ(c.subsample_count, 0u) << "audio is protected whole";
    }
  }
}

// short-cenc.mp4: "cenc" in a "moov" file with 16-byte IVs, a "seig" group
// in "stbl", a version-1 "pssh" with two key IDs.
TEST(SampleCryptoFiles, ShortCenc) {
  if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "the shared media are absent";
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kShared, "short-cenc.mp4");
  const Bytes bytes = nqtest::ReadFileBytes(path);
  const auto plain = PlainSenc(bytes, 16);
  const Bytes kid1 = {0x7e, 0x57, 0x1d, 0x01, 0x7e, 0x57, 0x1d, 0x01, 0x7e, 0x57, 0x1d, 0x01, 0x7e, 0x57, 0x1d, 0x01};
  for (uint32_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    Opened o = OpenPath(path, id);
    ASSERT_NE(o.track, nullptr);
    Mp4Protection p{};
    p.size = sizeof p;
    ASSERT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_OK);
    EXPECT_STREQ(p.scheme, "cenc");
    EXPECT_EQ(p.default_iv_size, 16);
    Bytes kid = kid1;
    kid[3] = static_cast<uint8_t>(id);
    kid[7] = kid[11] = kid[15] = static_cast<uint8_t>(id);
    EXPECT_EQ(Bytes(p.default_kid, p.default_kid + 16), kid);
    ExpectSamplesMatch(o.track.get(), plain.at(id), {}, SizesOf(o.track.get()));
    Mp4Status st = MP4_ERROR;
    EXPECT_EQ(KidOf(Crypto(o.track.get(), 1, &st)), kid);
  }
  Opened o = OpenPath(path, 1);
  ASSERT_EQ(nqmp4corefile_get_pssh_count(o.file.get()), 1u);
  Mp4Pssh p{};
  p.size = sizeof p;
  ASSERT_EQ(nqmp4corefile_get_pssh(o.file.get(), 0, &p), MP4_OK);
  // The box at 2699 of 68 bytes: the W3C "cenc" common system, two key IDs.
  EXPECT_EQ(Bytes(p.box, p.box + p.box_size), Bytes(bytes.begin() + 2699, bytes.begin() + 2699 + 68));
  EXPECT_EQ(p.system_id[0], 0x10);
  EXPECT_EQ(p.system_id[15], 0x4b);
  EXPECT_EQ(p.kid_count, 2u);
  EXPECT_EQ(p.data_size, 0u);
}

// av1-clearkey-cbcs-video.mp4: the first entry is "cbcs" (pattern 1:9,
// constant IV), but the fragments name the second, clear "av01" entry.
TEST(SampleCryptoFiles, Av1ClearkeyCbcsSamplesAreClear) {
  if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "the shared media are absent";
  Opened o = OpenPath(nqtest::MediaPath(nqtest::MediaDir::kShared, "av1-clearkey-cbcs-video.mp4"), 1);
  ASSERT_NE(o.track, nullptr);
  Mp4Protection p{};
  p.size = sizeof p;
  ASSERT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_OK);
  EXPECT_STREQ(p.scheme, "cbcs");
  EXPECT_STREQ(p.original_format, "av01");
  EXPECT_EQ(p.default_crypt_byte_block, 1);
  EXPECT_EQ(p.default_skip_byte_block, 9);
  EXPECT_EQ(p.default_iv_size, 0);
  ASSERT_EQ(p.default_constant_iv_size, 16);
  EXPECT_EQ(p.default_constant_iv[0], 0x11);
  EXPECT_EQ(p.default_constant_iv[15], 0x66);
  EXPECT_EQ(p.default_kid[0], 0x00);
  EXPECT_EQ(p.default_kid[15], 0xff);
  const uint32_t n = nqmp4coretrack_get_sample_count(o.track.get());
  ASSERT_GT(n, 0u);
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Status st = MP4_ERROR;
    Mp4SampleCrypto c = Crypto(o.track.get(), i, &st);
    ASSERT_EQ(st, MP4_OK) << i;
    EXPECT_EQ(c.flags, 0u) << i;
  }
  ASSERT_EQ(nqmp4corefile_get_pssh_count(o.file.get()), 1u);
  Mp4Pssh pssh{};
  pssh.size = sizeof pssh;
  ASSERT_EQ(nqmp4corefile_get_pssh(o.file.get(), 0, &pssh), MP4_OK);
  // ClearKey's system ID, e2719d58-a985-b3c9-781a-b030af78d30e.
  const Bytes clearkey = {0x10, 0x77, 0xef, 0xec, 0xc0, 0xb2, 0x4d, 0x02, 0xac, 0xe3, 0x3c, 0x1e, 0x52, 0xe2, 0xfb, 0x4b};
  EXPECT_EQ(Bytes(pssh.system_id, pssh.system_id + 16), clearkey);
  ASSERT_EQ(pssh.kid_count, 1u);
  EXPECT_EQ(Bytes(pssh.kids, pssh.kids + 16), Bytes(p.default_kid, p.default_kid + 16));
}

// cbcs.mp4: H.264 "cbcs" fragments, constant IV from "tenc", maps in the
// traf's "senc" (placed by "saiz"/"saio" from the moof) covering each
// sample; PlayReady and Widevine "pssh" in the movie.
TEST(SampleCryptoFiles, CbcsFragments) {
  if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "the shared media are absent";
  const std::string path = nqtest::MediaPath(nqtest::MediaDir::kShared, "cbcs.mp4");
  const Bytes bytes = nqtest::ReadFileBytes(path);
  Opened o = OpenPath(path, 1);
  ASSERT_NE(o.track, nullptr);
  Mp4Protection p{};
  p.size = sizeof p;
  ASSERT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_OK);
  EXPECT_STREQ(p.scheme, "cbcs");
  EXPECT_EQ(p.default_crypt_byte_block, 1);
  EXPECT_EQ(p.default_skip_byte_block, 9);
  ASSERT_EQ(p.default_constant_iv_size, 16);
  const Bytes constant(p.default_constant_iv, p.default_constant_iv + 16);
  // From the "tenc" bytes at 555: the IV after the key ID.
  EXPECT_EQ(constant, Bytes(bytes.begin() + 555 + 8 + 4 + 4 + 16 + 1, bytes.begin() + 555 + 8 + 4 + 4 + 16 + 17));
  const auto plain = PlainSenc(bytes, 0);
  ExpectSamplesMatch(o.track.get(), plain.at(1), constant, SizesOf(o.track.get()));
  Mp4Status st = MP4_ERROR;
  Mp4SampleCrypto c = Crypto(o.track.get(), 0, &st);
  EXPECT_EQ(c.crypt_byte_block, 1);
  EXPECT_EQ(c.skip_byte_block, 9);
  ASSERT_EQ(nqmp4corefile_get_pssh_count(o.file.get()), 2u);
  const uint8_t first_bytes[] = {0x9a, 0xed};  // PlayReady, Widevine
  for (uint32_t i = 0; i < 2; ++i) {
    Mp4Pssh pssh{};
    pssh.size = sizeof pssh;
    ASSERT_EQ(nqmp4corefile_get_pssh(o.file.get(), i, &pssh), MP4_OK);
    EXPECT_EQ(pssh.system_id[0], first_bytes[i]);
    EXPECT_EQ(pssh.kid_count, 0u);
    EXPECT_EQ(pssh.data_size + 32u, pssh.box_size);
  }
}

// A clear track: no protection, every sample clear.
TEST(SampleCryptoFiles, ClearTrackIsNotProtected) {
  Opened o = OpenPath(nqtest::MediaPath(nqtest::MediaDir::kTestData, "aac_51.mp4"), 1);
  ASSERT_NE(o.track, nullptr);
  Mp4Protection p{};
  p.size = sizeof p;
  EXPECT_EQ(nqmp4coretrack_get_protection(o.track.get(), &p), MP4_ERROR);
  Mp4Status st = MP4_ERROR;
  Mp4SampleCrypto c = Crypto(o.track.get(), 0, &st);
  EXPECT_EQ(st, MP4_OK);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(nqmp4corefile_get_pssh_count(o.file.get()), 0u);
}

}  // namespace
