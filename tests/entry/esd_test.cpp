// Elementary stream descriptors and the MPEG-4 entries that hold them: the
// "esds" box, the vendor rule of "mp4v", the children of "mp4a" with the
// descriptor shared with "wave", and "dac3".
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "entry/esd_box.h"
#include "entry/mpeg4_decoder_config.h"
#include "entry/sample_entry.h"
#include "entry/mp4_sample_entries.h"
#include "entry/nero_ac3_box.h"
#include "entry/qt_wave_box.h"
#include "entry_support.h"
#include "support/movie_builder.h"

namespace {

using nqtest::HarnessOptions;
using nqtest::OneBox;
using nqtest::BoxSize;
using nqtest::BoxWriter;

// The bytes count up from `seed`, wrapping at 256, so Descriptor(5, 1) is 01 to 05 and
// Descriptor(6, 2) is 02 to 07. Tests that write two descriptors give them different seeds and
// lengths, so a comparison shows which one was kept.
std::vector<uint8_t> Descriptor(size_t n, uint8_t seed) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i);
  return d;
}

// Copying into a vector lets one comparison cover length and content, and a `tag_esd` with a null
// pointer and size 0 becomes an empty vector.
std::vector<uint8_t> EsdOf(const tag_esd& esd) { return std::vector<uint8_t>(esd.data, esd.data + esd.size); }

TEST(ESDBox, KeepsThePayloadAfterVersionAndFlags) {
  std::vector<uint8_t> d = Descriptor(28, 0x40);
  BoxWriter w;
  nqtest::WriteEsds(w, d);
  std::vector<uint8_t> bytes = w.Take();
  // 8 bytes of box header, 4 of version and flags and 28 of descriptor. The reported size must be
  // 28, without the 12 bytes in front.
  ASSERT_EQ(bytes.size(), 40u);
  OneBox<ESDBox> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), 40u);
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  EXPECT_EQ(p->Get(PROP_CONFIG_SIZE, &size), MP4_OK);
  EXPECT_EQ(p->Get(PROP_CONFIG_DATA, &data), MP4_OK);
  ASSERT_EQ(size, 28u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), d);
  // The marker value shows that a refused key leaves the caller's word alone, besides returning an
  // error.
  uint32_t untouched = 0xDEADBEEF;
  EXPECT_EQ(p->Get(PROP_ESD, &untouched), MP4_ERROR);
  EXPECT_EQ(untouched, 0xDEADBEEFu);
}

// Sizes that give no usable descriptor length: nothing is allocated that the
// data cannot fill, and the box keeps no descriptor.
TEST(ESDBox, MalformedSizes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool hide_size;
    Mp4Status status;
    // Where the stream must stand after the read. 12 is just past the header, version and flags,
    // so the rows that expect 12 also require that no payload byte was consumed.
    uint64_t position;
  } cases[] = {
      {"size 0: to the end of the file", BoxWriter().FullBox("esds", 0, 0, [](BoxWriter& b) {
         // 8 + 4 + 30 = 42, the end of the data. The read succeeds there, yet the 30 bytes must
         // not show up as a descriptor.
         b.Zeros(30);
       }, BoxSize::ToEnd()).Take(), false, MP4_OK, 42},
      {"size 10: smaller than its header", BoxWriter().FullBox("esds", 0, 0, [](BoxWriter& b) {
         // 10 is less than the 12 bytes already read, so an unsigned 10 - 12 would wrap to a huge
         // length. The expected result is success with nothing kept.
         b.Zeros(30);
       }, BoxSize::Declared(10)).Take(), false, MP4_OK, 12},
      {"size 12: an empty descriptor", BoxWriter().FullBox("esds", 0, 0, [](BoxWriter&) {}).Take(), false, MP4_OK,
       12},
      {"size beyond the data", BoxWriter().FullBox("esds", 0, 0, [](BoxWriter& b) {
         // Four payload bytes stand against a declared size of almost 2 GB, so this row exercises
         // the allocation bound checked below.
         b.Zeros(4);
       }, BoxSize::Declared(0x7FFFFFF0)).Take(), false, MP4_END_OF_FILE, 12},
      {"size beyond the data, size unknown", BoxWriter().FullBox("esds", 0, 0, [](BoxWriter& b) {
         b.Zeros(4);
       }, BoxSize::Declared(100000)).Take(), true, MP4_END_OF_FILE, 12},
      {"version and flags cut short", {0, 0, 0, 20, 'e', 's', 'd', 's', 0, 0}, false, MP4_END_OF_FILE, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneBox<ESDBox> p(c.bytes, HarnessOptions{false, c.hide_size});
    EXPECT_EQ(p.ReadStatus(), c.status);
    // The bound is left out when the stream hides its size, because the declared length then
    // cannot be compared with the data beforehand.
    if (!c.hide_size) {
      EXPECT_LT(p.ReadPeak(), 1024u) << "nothing allocated that the data cannot fill";
    }
    // Checked for the failing rows too: a failed read must not leave the declared length behind
    // with a null pointer, since a caller would trust the size.
    EXPECT_EQ(p->GetDescriptorSize(), 0u);
    EXPECT_EQ(p->GetDescriptor(), nullptr);
    EXPECT_EQ(p.stream()->Tell(), c.position);
  }
}

// An "mp4v" entry with a descriptor of 20 bytes and a "pasp" after it;
// `declared` overrides the entry's size.
std::vector<uint8_t> Mp4v(uint32_t vendor, BoxSize declared = BoxSize::Auto()) {
  // Offsets the tests rely on: header 8 and fixed fields 78 put "esds" at 86; it takes 12 + 20
  // bytes and ends at 118; "pasp" adds 16, giving 134. A declared size of 96 therefore falls
  // inside the descriptor box.
  BoxWriter w;
  w.Open("mp4v", declared);
  w.Zeros(6).U16(1).U16(0).U16(0).U32(vendor).U32(0).U32(0);
  w.U16(176).U16(144).U32(0x00480000).U32(0x00480000).U32(0).U16(1).Zeros(32).U16(24).U16(0xFFFF);
  nqtest::WriteEsds(w, Descriptor(20, 1));
  w.Box("pasp", [](BoxWriter& b) { b.U32(1).U32(1); });
  w.End();
  return w.Take();
}

// Every entry moves to its own end after the descriptor. Where the entry's
// size ends inside the descriptor, the "appl" and "3IVX" entries still move
// to that end (backwards) while the others stay after the descriptor.
TEST(MP4VisualSampleEntry, EndsAtItsEndAfterTheDescriptor) {
  struct Case {
    const char* name;
    uint32_t vendor;
    BoxSize size;
    uint64_t position;
  } cases[] = {
      {"appl", FourCC("appl"), BoxSize::Auto(), 134},
      {"3IVX", FourCC("3IVX"), BoxSize::Auto(), 134},
      {"FFMP", FourCC("FFMP"), BoxSize::Auto(), 134},
      {"no vendor", 0, BoxSize::Auto(), 134},
      {"appl, size ending inside the descriptor", FourCC("appl"), BoxSize::Declared(96), 96},
      {"FFMP, size ending inside the descriptor", FourCC("FFMP"), BoxSize::Declared(96), 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Mp4v(c.vendor, c.size);
    // `declared` changes the size field alone; the bytes written stay the same, so the positions
    // in the table hold for every row.
    ASSERT_EQ(bytes.size(), 134u);
    OneBox<MP4VisualSampleEntry> p(bytes);
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    EXPECT_EQ(p.stream()->Tell(), c.position);
    tag_esd esd{};
    p->GetESD(&esd);
    // The whole descriptor is expected even when the entry claims to end at 96, ten bytes into
    // "esds": its length comes from its own box, not from the entry.
    EXPECT_EQ(EsdOf(esd), Descriptor(20, 1));
    uint32_t width = 0;
    EXPECT_EQ(p->Get(PROP_WIDTH, &width), MP4_OK);
    EXPECT_EQ(width, 176u);
  }
}

// A QuickTime "mp4a" of version 1 whose descriptor sits inside "wave".
void WriteWave(BoxWriter& w, const std::vector<uint8_t>& descriptor, bool trailer = true) {
  w.Box("wave", [&](BoxWriter& b) {
    b.Box("frma", [](BoxWriter& f) { f.Tag("mp4a"); });
    // This child shares its type with the enclosing entry but carries just 4 bytes, far fewer than
    // the 28 bytes of fixed fields of an audio entry. The reader of "wave" has to get past it to
    // reach the "esds" behind it.
    b.Box("mp4a", [](BoxWriter& m) { m.U32(0); });
    nqtest::WriteEsds(b, descriptor);
    // The two words form a bare box header, size 8 and type 0, with no payload.
    if (trailer) b.Empty("srcq").U32(8).U32(0);  // terminator atom
  });
}

// `children` writes whatever follows the fixed audio fields, so each test supplies just the boxes
// it is about.
std::vector<uint8_t> QuickTimeMp4a(const std::function<void(BoxWriter&)>& children) {
  BoxWriter w;
  nqtest::WriteAudioEntry(w, "mp4a", 2, 16, 44100, children, 1);
  return w.Take();
}

TEST(MP4AudioSampleEntry, DescriptorInsideWaveIsSharedAndDestroyedOnce) {
  std::vector<uint8_t> bytes = QuickTimeMp4a([](BoxWriter& w) {
    WriteWave(w, Descriptor(27, 9));
    // 8 + 12 = 20 bytes at the very end of the entry, which is the amount subtracted in the
    // position check below.
    w.Box("chan", [](BoxWriter& b) { b.Zeros(12); });
  });
  // Counted before the inner scope opens and again after it closes, so the entry, its "wave" and
  // the shared descriptor must all be gone by then. A reference that is not given up would leave
  // the count higher.
  uint64_t before = entrytest::LiveBlocks();
  {
    OneBox<MP4AudioSampleEntry> p(bytes);
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    QTWaveBox* wave = p->GetWaveBox();
    ASSERT_NE(wave, nullptr);
    ASSERT_NE(p->GetESDBox(), nullptr);
    EXPECT_EQ(p->GetESDBox(), wave->GetESDBox());
    EXPECT_EQ(p->GetESDBox()->RefCount(), 2u) << "one reference per holder";
    // "wave" moved to its end after "esds"; "chan" is not read.
    EXPECT_EQ(p.stream()->Tell(), bytes.size() - 20u);
    tag_esd esd{};
    p->GetESD(&esd);
    EXPECT_EQ(EsdOf(esd), Descriptor(27, 9));
    Box* found = nullptr;
    // The search returns the number of hits: the descriptor counts once although two boxes hold
    // it, and the pointer is the one held by the entry.
    EXPECT_EQ(p->RequestBox(FourCC("esds"), &found), 1u);
    EXPECT_EQ(found, static_cast<Box*>(p->GetESDBox()));
    EXPECT_EQ(p->RequestBox(FourCC("wave"), &found), 0u) << "the extension is not searched";
  }
  EXPECT_EQ(entrytest::LiveBlocks(), before);
}

// Whichever descriptor comes last is the entry's; the one it replaces is
// given up (checked by the block count and, in the sanitizer build, by the
// leak checker).
TEST(MP4AudioSampleEntry, ALaterDescriptorReplacesAnEarlierOne) {
  struct Case {
    const char* name;
    std::function<void(BoxWriter&)> children;
    std::vector<uint8_t> expected;
    // Selects the expected reference count: 2 when the descriptor is held by both "wave" and the
    // entry, 1 when the entry holds it alone.
    bool from_wave;
  } cases[] = {
      {"esds, then wave with esds",
       [](BoxWriter& w) {
         nqtest::WriteEsds(w, Descriptor(5, 1));
         WriteWave(w, Descriptor(6, 2));
       },
       Descriptor(6, 2), true},
      {"two esds",
       [](BoxWriter& w) {
         nqtest::WriteEsds(w, Descriptor(5, 1));
         nqtest::WriteEsds(w, Descriptor(7, 3));
       },
       Descriptor(7, 3), false},
      {"wave without esds, then esds",
       [](BoxWriter& w) {
         // This "wave" has no descriptor to share, so the "esds" after it must end up with a
         // single reference.
         w.Box("wave", [](BoxWriter& b) { b.Box("frma", [](BoxWriter& f) { f.Tag("mp4a"); }); });
         nqtest::WriteEsds(w, Descriptor(4, 4));
       },
       Descriptor(4, 4), false},
      {"two dac3 and an esds",
       [](BoxWriter& w) {
         // The second "dac3" differs from the first, but the row checks neither content; what it
         // tests is that the block count returns to its start and that the "esds" is still read.
         w.Box("dac3", [](BoxWriter& b) { b.Bytes({0x10, 0x3D, 0xC0}); });
         w.Box("dac3", [](BoxWriter& b) { b.Bytes({0x50, 0x11, 0xE0}); });
         nqtest::WriteEsds(w, Descriptor(3, 5));
       },
       Descriptor(3, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = QuickTimeMp4a(c.children);
    uint64_t before = entrytest::LiveBlocks();
    {
      OneBox<MP4AudioSampleEntry> p(bytes);
      ASSERT_EQ(p.ReadStatus(), MP4_OK);
      tag_esd esd{};
      p->GetESD(&esd);
      EXPECT_EQ(EsdOf(esd), c.expected);
      EXPECT_EQ(p->GetESDBox()->RefCount(), c.from_wave ? 2u : 1u);
      // Each row ends with the box that supplies the descriptor, so stopping after it is also the
      // end of the entry.
      EXPECT_EQ(p.stream()->Tell(), bytes.size());
    }
    EXPECT_EQ(entrytest::LiveBlocks(), before);
  }
}

TEST(MP4AudioSampleEntry, ReadsDac3AndPassesOverUnknownChildren) {
  BoxWriter w;
  nqtest::WriteAudioEntry(w, "ac-3", 6, 16, 48000, [](BoxWriter& b) {
    b.Box("dac3", [](BoxWriter& d) { d.Bytes({0x10, 0x3D, 0xC0}); });
    b.Box("btrt", [](BoxWriter& d) { d.Zeros(12); });
  });
  std::vector<uint8_t> bytes = w.Take();
  OneBox<MP4AudioSampleEntry> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size());
  NeroAC3Box* ac3 = p->GetAC3Box();
  ASSERT_NE(ac3, nullptr);
  uint8_t bsid = 0;
  EXPECT_EQ(ac3->getAC3BSID(&bsid), MP4_OK);
  // The value is the second payload byte taken whole, with no bits masked or shifted out.
  EXPECT_EQ(bsid, 0x3D);
  EXPECT_EQ(ac3->GetFirstByte(), 0x10);
  EXPECT_EQ(ac3->getAC3BSID(nullptr), MP4_OK);
  EXPECT_NE(ac3->GetStream(), p.stream()) << "the box reads from its own stream";
  // Size starts at 1 so that a GetESD that writes nothing would be noticed; without an "esds" it
  // has to store 0.
  tag_esd esd{1, nullptr};
  p->GetESD(&esd);
  EXPECT_EQ(esd.size, 0u) << "no esds, no configuration";
  EXPECT_EQ(esd.data, nullptr);
}

TEST(MP4AudioSampleEntry, AFailingChildEndsTheRead) {
  struct Case {
    const char* name;
    // Raw bytes appended after the fixed fields, so that a child can be cut short or claim more
    // than is there: the "esds" row declares 200 bytes but supplies 14.
    std::vector<uint8_t> tail;
    Mp4Status status;
  } cases[] = {
      {"dac3 without its bytes", {0, 0, 0, 8, 'd', 'a', 'c', '3'}, MP4_END_OF_FILE},
      {"esds beyond the data", {0, 0, 0, 200, 'e', 's', 'd', 's', 0, 0, 0, 0, 1, 2}, MP4_END_OF_FILE},
      {"header cut short", {0, 0, 0}, MP4_END_OF_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWriter w;
    // With size 0 the entry runs to the end of the data, so its own size field does not conflict
    // with the truncated tail.
    w.Open("mp4a", BoxSize::ToEnd());
    // 28 bytes of fixed fields; the last two halves form the 16.16 sample rate, 22050.0.
    w.Zeros(6).U16(1).U16(0).U16(0).U32(0).U16(2).U16(16).U16(0).U16(0).U16(22050).U16(0);
    w.Bytes(c.tail);
    w.End();
    OneBox<MP4AudioSampleEntry> p(w.Take());
    EXPECT_EQ(p.ReadStatus(), c.status);
  }
}

TEST(QTWaveBox, WithoutEsdsReadsToItsEndAndHoldsNoDescriptor) {
  BoxWriter w;
  w.Box("wave", [](BoxWriter& b) {
    b.Box("frma", [](BoxWriter& f) { f.Tag("alac"); });
    b.Box("alac", [](BoxWriter& f) { f.Zeros(24); });
  });
  std::vector<uint8_t> bytes = w.Take();
  OneBox<QTWaveBox> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size());
  EXPECT_EQ(p->GetESDBox(), nullptr);
  Box* found = nullptr;
  // A box answers a search for its own type, so "wave" finds itself here, whereas the entry above
  // reports no hit for it.
  EXPECT_EQ(p->RequestBox(FourCC("wave"), &found), 1u);
  EXPECT_EQ(p->RequestBox(FourCC("esds"), &found), 0u);
}

}  // namespace

namespace {

// A descriptor box of size 0 inside an entry of known size ends with the
// entry instead of swallowing the rest of the file: the sample tables that
// follow are still read.
TEST(ESDBox, SizeZeroInsideAnEntryEndsWithTheEntry) {
  const std::vector<uint8_t> tail = {0xAA, 0xBB, 0xCC};
  // `fields` is the length of the fixed part before the children, written as zeros: 8 for "mp4s",
  // 78 for "mp4v" and 28 for "mp4a". A wrong length would make the reader look for "esds" at the
  // wrong offset.
  auto entry_bytes = [&](const char* type, size_t fields) {
    BoxWriter w;
    w.Open(type).Zeros(fields);
    // For "mp4s" the entry is 8 + 8 + 15 = 31 bytes and "stts" brings the data to 39. The
    // descriptor must be the 3 tail bytes; running to the end of the data would make it 11.
    w.OpenFull("esds", 0, 0, BoxSize::ToEnd()).Bytes(tail).End();
    w.End();
    w.Empty("stts");  // what follows the entry
    return w.Take();
  };
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    int kind;
  } rows[] = {
      {"mp4s", entry_bytes("mp4s", 8), 0},
      {"mp4v", entry_bytes("mp4v", 78), 1},
      {"mp4a", entry_bytes("mp4a", 28), 2},
  };
  // The pointer argument carries just a type: it is null and never dereferenced, and the lambda
  // strips the pointer to learn which entry class to read.
  auto check = [&](auto* kind, const Row& r) {
    using Entry = std::remove_pointer_t<decltype(kind)>;
    OneBox<Entry> p(r.bytes);
    EXPECT_EQ(p.ReadStatus(), MP4_OK);
    tag_esd esd{};
    p->GetESD(&esd);
    EXPECT_EQ(EsdOf(esd), tail);
    EXPECT_EQ(p.stream()->Tell(), r.bytes.size() - 8) << "the next box is the one after the entry";
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.kind == 0) check(static_cast<MpegSampleEntry*>(nullptr), r);
    if (r.kind == 1) check(static_cast<MP4VisualSampleEntry*>(nullptr), r);
    if (r.kind == 2) check(static_cast<MP4AudioSampleEntry*>(nullptr), r);
  }
}

// The MPEG audio frame header (ISO/IEC 11172-3, 13818-3): sync word, version
// (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved), layer, then the rate index
// (44.1, 48, 32 kHz for MPEG-1, halved for MPEG-2, quartered for 2.5) and
// the channel mode in the top two bits of the fourth byte (3: mono).
TEST(MpegAudioFrameHeader, RateAndChannelsFromTheFirstFrame) {
  // Shifts bind tighter than `|`, so the fields combine without parentheses. header(3, 0, 1) gives
  // FF FB 90 44: 0xE0 completes the sync bits, version 3 adds 0x18, and the low bits 011 mean
  // Layer III without a CRC.
  auto header = [](uint32_t version, uint32_t rate_index, uint32_t mode) {
    return std::vector<uint8_t>{0xFF, static_cast<uint8_t>(0xE0 | version << 3 | 1 << 1 | 1),
                                static_cast<uint8_t>(9 << 4 | rate_index << 2), static_cast<uint8_t>(mode << 6 | 4)};
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    // For rejected rows these are placeholders; the loop compares against the preset 7 instead.
    uint32_t rate, channels;
  } cases[] = {
      {"MPEG-1 44.1 kHz joint stereo", header(3, 0, 1), true, 44100, 2},
      {"MPEG-1 32 kHz mono", header(3, 2, 3), true, 32000, 1},
      {"MPEG-2 24 kHz stereo", header(2, 1, 0), true, 24000, 2},
      {"MPEG-2.5 8 kHz mono", header(0, 2, 3), true, 8000, 1},
      {"reserved version", header(1, 0, 0), false, 0, 0},
      {"reserved rate", header(3, 3, 0), false, 0, 0},
      {"no sync word", {0xFF, 0x1B, 0x90, 0x44}, false, 0, 0},
      {"three bytes", {0xFF, 0xFB, 0x90}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nq::CodecFields fields;
    // 7 is neither a valid rate nor a channel count used in the table, so a rejected header that
    // still wrote to either field would be caught.
    fields.sample_rate = 7;
    fields.channels = 7;
    EXPECT_EQ(nq::ReadMpegAudioFrameHeader(c.bytes.data(), c.bytes.size(), &fields), c.ok);
    EXPECT_EQ(fields.sample_rate, c.ok ? c.rate : 7u);
    EXPECT_EQ(fields.channels, c.ok ? c.channels : 7u);
  }
}

}  // namespace
