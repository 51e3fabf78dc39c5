// Encryption facts of streamed samples: fragmented "cenc" and "cbcs"
// fixtures (and the shared cbcs.mp4) pushed in pieces give, for every
// sample delivered, the facts the same bytes give when opened as a file,
// and the same "pssh" boxes in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "support/box_writer.h"
#include "support/fragment_builder.h"
#include "support/media_files.h"
#include "support/memory_source.h"

namespace {

using nqtest::BoxWriter;
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Builds small encrypted fragmented movies in memory and reads the same bytes twice, once as an
// opened file and once as a stream fed in pieces, expecting equal answers. The fixture writers lay
// down the encryption boxes, and the helpers after them copy what the library returns into plain
// values that compare with ==. PushAndCompare drives both readers in step: it appends, takes the
// samples now available, asks the file for the same sample of the same track, and compares before
// the next append. That walk also takes the file through its fragments, so the tests list the
// file's "pssh" boxes after it.
const Bytes kKid = Bytes(16, 0x11);

// ---- Fixtures (as in tests/track/sample_crypto_test.cpp) -------------------

struct Scheme {
  std::string name = "cenc";
  uint8_t tenc_version = 0;
  uint8_t iv_size = 8;
  uint8_t crypt = 0, skip = 0;
  Bytes constant_iv;  // written when iv_size is 0
};

// Nests the protection boxes inside the sample entry. The key ID is the shared kKid, and the
// scheme decides the IV size, the pattern and whether a constant IV follows.
void WriteEncv(BoxWriter& w, const Scheme& s) {
  nqtest::WriteVisualEntry(w, "encv", 320, 240, [&](BoxWriter& b) {
    b.Box("sinf", [&](BoxWriter& sinf) {
      sinf.Box("frma", [](BoxWriter& f) { f.Tag("avc1"); });
      sinf.FullBox("schm", 0, 0, [&](BoxWriter& f) { f.Tag(s.name.c_str()).U32(0x00010000); });
      sinf.Box("schi", [&](BoxWriter& schi) {
        schi.FullBox("tenc", s.tenc_version, 0, [&](BoxWriter& t) {
          // Packs the pattern into one byte, crypt in the high half: crypt 1 and skip 9 give 0x19.
          // With version 0 the byte is 0 whatever the scheme's crypt and skip say.
          t.U8(0).U8(s.tenc_version != 0 ? static_cast<uint8_t>(s.crypt << 4 | s.skip) : 0);
          t.U8(1).U8(s.iv_size).Bytes(kKid);
          // With no per-sample IV the constant one goes here, preceded by its length; otherwise
          // these bytes must be absent.
          if (s.iv_size == 0) t.U8(static_cast<uint8_t>(s.constant_iv.size())).Bytes(s.constant_iv);
        });
      });
    });
  });
}

struct Aux {
  Bytes iv;
  Pairs subsamples;
};

// "senc" with the entries, "saiz"/"saio" pointing at them.
void WriteAux(BoxWriter& w, uint64_t moof_start, const std::vector<Aux>& entries) {
  // The entries are serialized first because their bytes go into "senc" and their lengths into
  // "saiz". With an 8-byte IV and two subsamples an entry takes 8 + 2 + 2 * 6 = 22 bytes; with no
  // subsamples it takes 10.
  std::vector<Bytes> blobs;
  for (const Aux& a : entries) {
    BoxWriter e;
    e.Bytes(a.iv).U16(static_cast<uint16_t>(a.subsamples.size()));
    // The clear count is stored in 16 bits and the protected count in 32, so a clear count above
    // 65535 would be cut.
    for (auto [clear, prot] : a.subsamples) e.U16(static_cast<uint16_t>(clear)).U32(prot);
    blobs.push_back(e.Take());
  }
  // Flag 2 announces that the entries carry subsample counts, which is why a sample without a map
  // still writes a count of 0.
  w.OpenFull("senc", 0, 2).U32(static_cast<uint32_t>(entries.size()));
  // Taken after the box header and the entry count, so that it marks the first byte of the first
  // entry, which is where "saio" has to point.
  const uint64_t first = w.Here();
  for (const Bytes& b : blobs) w.Bytes(b);
  w.End();
  // A default size of 0 means that a size byte per sample follows; the entries differ in length as
  // soon as one has no map.
  w.OpenFull("saiz", 0, 0).U8(0).U32(static_cast<uint32_t>(blobs.size()));
  for (const Bytes& b : blobs) w.U8(static_cast<uint8_t>(b.size()));
  w.End();
  // The offset is counted from the start of the "moof", hence the subtraction.
  w.OpenFull("saio", 0, 0).U32(1).U32(static_cast<uint32_t>(first - moof_start)).End();
}

Bytes PsshBox(uint8_t version, uint8_t system_byte, const std::vector<Bytes>& kids, const Bytes& data) {
  BoxWriter w;
  w.OpenFull("pssh", version, 0).Bytes(Bytes(16, system_byte));
  // The key ID list exists from version 1 on; for version 0 the `kids` argument is ignored.
  if (version > 0) {
    w.U32(static_cast<uint32_t>(kids.size()));
    for (const Bytes& k : kids) w.Bytes(k);
  }
  w.U32(static_cast<uint32_t>(data.size())).Bytes(data).End();
  return w.Take();
}

// A video track without "moov" samples and `fragments` fragments of three
// samples each, every one with its own IV (per-sample schemes) and map, a
// "pssh" in the "moov" and one in each "moof".
Bytes Build(const Scheme& scheme, size_t fragments) {
  std::vector<std::vector<uint32_t>> sizes;
  std::vector<std::vector<Aux>> aux;
  for (size_t fr = 0; fr < fragments; ++fr) {
    sizes.push_back({100, static_cast<uint32_t>(60 + fr), 40});
    std::vector<Aux> entries;
    for (size_t i = 0; i < 3; ++i) {
      const uint32_t size = sizes[fr][i];
      Aux a;
      // The first byte steps by 31 per sample, modulo 256. As 31 is odd, it repeats only after 256
      // samples, so even the 210 samples of the 70-fragment movie have different IVs. Fragment 1,
      // sample 2 starts at 5 * 31 = 155. For an IV size of 0 the IV stays empty.
      for (size_t k = 0; k < scheme.iv_size; ++k) a.iv.push_back(static_cast<uint8_t>((fr * 3 + i) * 31 + k));
      // The two pairs must add up to the sample size, also for odd sizes: 100 gives {5, 45}, {3,
      // 47} and 61 gives {5, 25}, {3, 28}. The third sample gets no map, so two of three samples
      // count as mapped.
      if (i != 2) a.subsamples = {{5, size / 2 - 5}, {3, size - size / 2 - 3}};
      entries.push_back(a);
    }
    aux.push_back(entries);
  }
  nqtest::FragmentedSpec spec;
  nqtest::TrackSpec t;
  t.track_id = 1;
  t.sample_entries = [scheme](BoxWriter& w) {
    WriteEncv(w, scheme);
    return 1u;
  };
  spec.movie.tracks.push_back(t);
  spec.movie.extra_moov = [](BoxWriter& w) { w.Bytes(PsshBox(1, 0xA1, {kKid, Bytes(16, 0x22)}, {1, 2, 3})); };
  spec.trex.push_back({1, 1, 100, 0, 0});
  for (size_t fr = 0; fr < fragments; ++fr) {
    nqtest::FragmentSpec frag;
    nqtest::TrafSpec traf;
    traf.track_id = 1;
    traf.base = nqtest::TrafSpec::kMoof;
    nqtest::RunSpec run;
    run.count = 3;
    run.sizes = sizes[fr];
    traf.runs.push_back(run);
    frag.trafs.push_back(traf);
    spec.fragments.push_back(frag);
  }
  // The sizes of the subsample maps come from the same `sizes` as the runs, so entry and sample
  // agree fragment by fragment. `aux` is captured by value, so the callback owns its entries.
  spec.extra_traf = [aux](BoxWriter& w, size_t fragment, size_t, uint64_t moof) { WriteAux(w, moof, aux[fragment]); };
  spec.extra_moof = [](BoxWriter& w, size_t fragment) {
    // Version and data length vary with the fragment: fragment 0 has version 0 and no data,
    // fragment 1 has version 1, one key ID and one data byte. The system byte tells the boxes
    // apart, since 0xB0 + 69 = 245 still fits in a byte.
    w.Bytes(PsshBox(fragment % 2 == 0 ? 0 : 1, static_cast<uint8_t>(0xB0 + fragment), {kKid},
                    Bytes(fragment % 5, static_cast<uint8_t>(fragment))));
  };
  return nqtest::BuildFragmented(spec).bytes;
}

// ---- What a file and a stream say ------------------------------------------

// One sample's facts, copied out of the pointers.
struct Facts {
  // The status is part of the comparison, so a sample that fails on one side must fail with the
  // same status on the other.
  Mp4Status status;
  uint32_t flags;
  Bytes kid, iv;
  uint8_t crypt, skip;
  Pairs map;
  bool operator==(const Facts& o) const {
    return status == o.status && flags == o.flags && kid == o.kid && iv == o.iv && crypt == o.crypt &&
           skip == o.skip && map == o.map;
  }
};

// Reads through the pointers in `c`, so for a stream it must run before the next append.
Facts FactsOf(Mp4Status status, const Mp4SampleCrypto& c) {
  Facts f{status, c.flags, Bytes(c.kid, c.kid + 16), Bytes(c.iv, c.iv + c.iv_size), c.crypt_byte_block,
          c.skip_byte_block, {}};
  // The map is a flat array of clear and protected counts in turn: 5, 45, 3, 47 becomes (5, 45),
  // (3, 47).
  for (uint32_t k = 0; k < c.subsample_count; ++k) f.map.push_back({c.subsamples[2 * k], c.subsamples[2 * k + 1]});
  return f;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
void PrintTo(const Facts& f, std::ostream* os) {
  *os << "status " << f.status << " flags " << f.flags << " iv " << f.iv.size() << " bytes, map of "
      << f.map.size();
}

struct PsshFacts {
  Mp4Status status;
  Bytes system, kids, data, box;
  bool operator==(const PsshFacts& o) const {
    return status == o.status && system == o.system && kids == o.kids && data == o.data && box == o.box;
  }
};

PsshFacts PsshOf(Mp4Status status, const Mp4Pssh& p) {
  PsshFacts f{status, Bytes(p.system_id, p.system_id + 16), {}, {}, {}};
  // The key IDs lie back to back, 16 bytes each. The count is widened before the multiplication,
  // and a null pointer leaves the list empty.
  if (p.kids != nullptr) f.kids.assign(p.kids, p.kids + 16 * size_t{p.kid_count});
  if (p.data != nullptr) f.data.assign(p.data, p.data + p.data_size);
  if (p.box != nullptr) f.box.assign(p.box, p.box + p.box_size);
  return f;
}

void PrintTo(const PsshFacts& f, std::ostream* os) { *os << "status " << f.status << ", box of " << f.box.size(); }

// Members are destroyed in reverse order: tracks close before their file, and the file before the
// source it reads from. Keep the declarations in this order.
struct FileView {
  std::unique_ptr<nqtest::MemorySource> source;
  nqtest::FilePtr file;
  std::vector<nqtest::TrackPtr> tracks;  // by id - 1, opened as asked
  // Opens a track on first use and keeps it. `id` must be at least 1, because the slot is id - 1.
  // A track that cannot be opened gives null, and the next call tries again.
  Mp4CoreTrack* Track(uint32_t id) {
    if (tracks.size() < id) tracks.resize(id);
    if (tracks[id - 1] == nullptr) tracks[id - 1].reset(nqmp4coretrack_open(file.get(), id));
    return tracks[id - 1].get();
  }
};

FileView OpenAsFile(const Bytes& bytes) {
  FileView v;
  // The source lives on the heap because the file is given its raw address, which has to stay the
  // same when the view is returned or moved.
  v.source = std::make_unique<nqtest::MemorySource>(bytes);
  Mp4OpenOptions options{sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  Mp4CoreFile* file = nullptr;
  EXPECT_EQ(nqmp4corefile_open_external_with_options(reinterpret_cast<uintptr_t>(&nqtest::MemorySource::kOps),
                                                     reinterpret_cast<uintptr_t>(v.source.get()), &options, &file),
            MP4_OK);
  v.file.reset(file);
  return v;
}

// Lists what the file knows so far. Ask for a sample of the last fragment first if the boxes of
// all fragments are wanted.
std::vector<PsshFacts> FilePssh(Mp4CoreFile* file) {
  std::vector<PsshFacts> out;
  for (uint32_t i = 0; i < nqmp4corefile_get_pssh_count(file); ++i) {
    Mp4Pssh p{};
    p.size = sizeof p;
    const Mp4Status st = nqmp4corefile_get_pssh(file, i, &p);
    out.push_back(PsshOf(st, p));
  }
  return out;
}

std::vector<PsshFacts> StreamPssh(Mp4Stream* stream) {
  std::vector<PsshFacts> out;
  for (uint32_t i = 0; i < nqmp4_stream_get_pssh_count(stream); ++i) {
    Mp4Pssh p{};
    p.size = sizeof p;
    const Mp4Status st = nqmp4_stream_get_pssh(stream, i, &p);
    out.push_back(PsshOf(st, p));
  }
  return out;
}

struct StreamCloser {
  void operator()(Mp4Stream* s) const { nqmp4_stream_close(s); }
};
using StreamPtr = std::unique_ptr<Mp4Stream, StreamCloser>;

StreamPtr OpenStream() {
  Mp4Stream* raw = nullptr;
  EXPECT_EQ(nqmp4_stream_open(nullptr, &raw), MP4_OK);
  return StreamPtr(raw);
}

// Pushes `bytes` in pieces of `piece` bytes (0: random cuts) and checks each
// delivered sample's facts against the file's same sample of its track.
// The facts of all the samples taken between two appends are compared only
// after the last of them: their pointers stay valid until the next append.
struct Delivered {
  size_t samples = 0, encrypted = 0, mapped = 0;  // all, with MP4_CRYPTO_ENCRYPTED, with a map
};
// Expects a stream that has delivered nothing yet, and a file view holding the same bytes.
Delivered PushAndCompare(const Bytes& bytes, size_t piece, FileView& file, Mp4Stream* stream) {
  // The fixed seed gives the same cuts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<uint32_t> taken_of(64, 0);  // by track id
  Delivered delivered;
  Mp4SampleCrypto none{};
  none.size = sizeof none;
  EXPECT_EQ(nqmp4_stream_get_sample_crypto(stream, &none), MP4_ERROR) << "nothing delivered yet";
  std::vector<uint8_t> buffer;
  for (size_t at = 0; at < bytes.size();) {
    size_t n = piece != 0 ? piece : 1 + random() % 3000;
    // Trims the last piece to what is left; a piece larger than the movie becomes a single append.
    n = std::min(n, bytes.size() - at);
    EXPECT_EQ(nqmp4_stream_append(stream, bytes.data() + at, n), MP4_OK) << "at " << at;
    at += n;
    // Keeps the stream's answer with its raw pointers, but the file's answer already copied.
    struct Held {
      Mp4Status status;
      Mp4SampleCrypto crypto;
      Facts expected;
    };
    // Lives for one append only, since the next append ends the validity of the pointers it holds.
    std::vector<Held> held;
    for (;;) {
      Mp4StreamSample s{};
      s.size = sizeof s;
      // A null buffer asks for the sample's description without taking it. Any status but MP4_OK
      // ends the round, which is the normal way out when more data is needed.
      if (nqmp4_stream_next_sample(stream, &s, nullptr, 0) != MP4_OK) break;
      // A sample only looked at is the one delivered last too.
      Mp4SampleCrypto peeked{};
      peeked.size = sizeof peeked;
      const Mp4Status peek_status = nqmp4_stream_get_sample_crypto(stream, &peeked);
      buffer.resize(s.sample_size);
      EXPECT_EQ(nqmp4_stream_next_sample(stream, &s, buffer.data(), s.sample_size), MP4_OK);
      Held h{};
      h.crypto.size = sizeof h.crypto;
      h.status = nqmp4_stream_get_sample_crypto(stream, &h.crypto);
      // The peeked facts are read after the sample was taken, so this also checks that taking it
      // leaves the earlier pointers usable.
      EXPECT_EQ(FactsOf(peek_status, peeked), FactsOf(h.status, h.crypto));
      // Guards the index into taken_of, which has room for track ids below 64.
      if (s.track_id >= taken_of.size()) {
        ADD_FAILURE() << "track " << s.track_id;
        return delivered;
      }
      Mp4SampleCrypto c{};
      c.size = sizeof c;
      // The count of samples already taken from this track is the index of the current one in the
      // file; tracks may interleave in the stream.
      const Mp4Status st = nqmp4coretrack_get_sample_crypto(file.Track(s.track_id), taken_of[s.track_id]++, &c);
      h.expected = FactsOf(st, c);
      held.push_back(h);
      ++delivered.samples;
      if (h.status == MP4_OK && (h.crypto.flags & MP4_CRYPTO_ENCRYPTED) != 0) ++delivered.encrypted;
      if (h.status == MP4_OK && h.crypto.subsample_count != 0) ++delivered.mapped;
    }
    // The message turns the position into an overall sample number: with 9 delivered and 3 held,
    // they are 6, 7 and 8.
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(FactsOf(held[i].status, held[i].crypto), held[i].expected)
          << "sample " << delivered.samples - held.size() + i;
    }
  }
  // MP4_OK here also says that the input did not stop in the middle of a box.
  EXPECT_EQ(nqmp4_stream_end(stream), MP4_OK);
  return delivered;
}

struct Case {
  const char* name;
  Scheme scheme;
  size_t piece;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StreamCrypto : public ::testing::TestWithParam<Case> {};

TEST_P(StreamCrypto, SamplesAndPsshAsTheFileGivesThem) {
  const Case& c = GetParam();
  const Bytes bytes = Build(c.scheme, 3);
  FileView file = OpenAsFile(bytes);
  ASSERT_NE(file.Track(1), nullptr);
  StreamPtr stream = OpenStream();
  const Delivered d = PushAndCompare(bytes, c.piece, file, stream.get());
  EXPECT_EQ(d.samples, 9u);
  EXPECT_EQ(d.encrypted, 9u);
  // Two of the three samples in each of the 3 fragments have a map.
  EXPECT_EQ(d.mapped, 6u);
  // The protection of the stream's track is that of the file's.
  Mp4Protection want{}, got{};
  // Both structures are zeroed and get the same size, because the memcmp below compares them byte
  // for byte.
  want.size = got.size = sizeof want;
  ASSERT_EQ(nqmp4coretrack_get_protection(file.Track(1), &want), MP4_OK);
  ASSERT_EQ(nqmp4_stream_get_protection(stream.get(), 1, &got), MP4_OK);
  EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);
  EXPECT_EQ(nqmp4_stream_get_protection(stream.get(), 2, &got), MP4_ERROR) << "no such track";
  // The file read to its end knows every "pssh".
  const std::vector<PsshFacts> expected = FilePssh(file.file.get());
  // One box from the "moov" and one from each of the 3 fragments; index 4 below is therefore the
  // first one out of range.
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(StreamPssh(stream.get()), expected);
  Mp4Pssh p{};
  p.size = sizeof p;
  EXPECT_EQ(nqmp4_stream_get_pssh(stream.get(), 4, &p), MP4_ERROR);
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

const Bytes kConstantIv = Bytes(16, 0x5A);

// A piece of 1 << 20 exceeds the fixture and pushes it whole, and 0 selects random cuts. The
// "cbcs" cases need version 1, as WriteEncv writes no pattern for version 0.
INSTANTIATE_TEST_SUITE_P(Schemes, StreamCrypto,
                         ::testing::Values(Case{"CencWhole", MakeScheme("cenc", 0, 8, 0, 0), 1u << 20},
                                           Case{"CencByteByByte", MakeScheme("cenc", 0, 8, 0, 0), 1},
                                           Case{"Cenc16ByteIvRandomCuts", MakeScheme("cenc", 0, 16, 0, 0), 0},
                                           Case{"CbcsWhole", MakeScheme("cbcs", 1, 0, 1, 9, kConstantIv), 1u << 20},
                                           Case{"CbcsSevenBytes", MakeScheme("cbcs", 1, 0, 1, 9, kConstantIv), 7},
                                           Case{"CbcsRandomCuts", MakeScheme("cbcs", 1, 0, 1, 9, kConstantIv), 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Past 64 boxes the stream keeps the newest 64, in order.
TEST(StreamCryptoPssh, KeepsTheNewestSixtyFour) {
  // 70 fragments and the "moov" give 71 boxes, so the 7 oldest fall out: the one in the "moov" and
  // those of fragments 0 to 5.
  const Bytes bytes = Build(MakeScheme("cenc", 0, 8, 0, 0), 70);
  FileView file = OpenAsFile(bytes);
  ASSERT_NE(file.Track(1), nullptr);
  StreamPtr stream = OpenStream();
  EXPECT_EQ(PushAndCompare(bytes, 4096, file, stream.get()).encrypted, 210u);
  // Must come after PushAndCompare, which has walked the file through all its fragments.
  const std::vector<PsshFacts> all = FilePssh(file.file.get());
  ASSERT_EQ(all.size(), 71u);
  EXPECT_EQ(StreamPssh(stream.get()), std::vector<PsshFacts>(all.end() - 64, all.end()));
}

// A new init segment starts the list over with its own "moov" boxes.
TEST(StreamCryptoPssh, ANewInitSegmentStartsTheListOver) {
  const Bytes bytes = Build(MakeScheme("cenc", 0, 8, 0, 0), 2);
  FileView file = OpenAsFile(bytes);
  Mp4SampleCrypto last{};
  last.size = sizeof last;
  ASSERT_EQ(nqmp4coretrack_get_sample_crypto(file.Track(1), 5, &last), MP4_OK);  // walks both fragments
  StreamPtr stream = OpenStream();
  ASSERT_EQ(nqmp4_stream_append(stream.get(), bytes.data(), bytes.size()), MP4_OK);
  // One box from the "moov" and two from the fragments. The second append must end at 3 again, not
  // at 6.
  ASSERT_EQ(nqmp4_stream_get_pssh_count(stream.get()), 3u);
  // The same file again from its start: its "ftyp" and "moov" come first.
  ASSERT_EQ(nqmp4_stream_append(stream.get(), bytes.data(), bytes.size()), MP4_OK);
  EXPECT_EQ(StreamPssh(stream.get()), FilePssh(file.file.get()));
}

// A progressive file's samples have no facts the stream keeps.
TEST(StreamCryptoProgressive, SamplesGiveAnError) {
  nqtest::MovieSpec movie;
  nqtest::TrackSpec t;
  t.track_id = 1;
  t.sizes = {10, 20};
  movie.tracks.push_back(t);
  const Bytes bytes = nqtest::BuildMovie(movie).bytes;
  StreamPtr stream = OpenStream();
  ASSERT_EQ(nqmp4_stream_append(stream.get(), bytes.data(), bytes.size()), MP4_OK);
  Mp4StreamSample s{};
  s.size = sizeof s;
  // Looking at a sample is enough to make it the current one, so the error below is about its
  // missing facts and not about a missing sample.
  ASSERT_EQ(nqmp4_stream_next_sample(stream.get(), &s, nullptr, 0), MP4_OK);
  Mp4SampleCrypto c{};
  c.size = sizeof c;
  EXPECT_EQ(nqmp4_stream_get_sample_crypto(stream.get(), &c), MP4_ERROR);
  EXPECT_EQ(nqmp4_stream_get_pssh_count(stream.get()), 0u);
}

TEST(StreamCryptoFiles, CbcsPushedAsAStream) {
  if (!nqtest::SharedMediaPresent()) GTEST_SKIP() << "the shared media are absent";
  const Bytes bytes = nqtest::ReadFileBytes(nqtest::MediaPath(nqtest::MediaDir::kShared, "cbcs.mp4"));
  ASSERT_FALSE(bytes.empty());
  FileView file = OpenAsFile(bytes);
  ASSERT_NE(file.Track(1), nullptr);
  uint32_t samples = 0;  // of every track
  // Counts by trying ids from 1 until one does not open, so it relies on the ids having no gaps.
  for (uint32_t id = 1; file.Track(id) != nullptr; ++id) samples += nqmp4coretrack_get_sample_count(file.Track(id));
  for (size_t piece : {size_t{0}, size_t{1000}}) {
    SCOPED_TRACE(piece);
    // A new view for each pass, so that the file's "pssh" list comes from this pass's own walk.
    FileView fresh = OpenAsFile(bytes);
    StreamPtr stream = OpenStream();
    const Delivered d = PushAndCompare(bytes, piece, fresh, stream.get());
    EXPECT_EQ(d.samples, samples);
    EXPECT_GT(d.encrypted, 0u);
    EXPECT_EQ(StreamPssh(stream.get()), FilePssh(fresh.file.get()));
    EXPECT_EQ(nqmp4_stream_get_pssh_count(stream.get()), 2u);
  }
}

}  // namespace
