// The entry families and the entries that stand on their own: visual and
// audio fields, hint, MPEG and timed text entries with their font table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/esd_box.h"
#include "entry/sample_entry.h"
#include "entry/text_sample_entry.h"
#include "entry_support.h"
#include "support/movie_builder.h"

namespace {

using nqtest::HarnessOptions;
using nqtest::OneBox;
using nqtest::BoxSize;
using nqtest::BoxWriter;

// The entry has 78 bytes of fields after its header: 8 common, 16 up to the spatial quality, 18
// from width to frame count, 32 of compressor name, and 4 for depth and colour table. Nearly every
// field gets its own value, so a swapped read shows.
TEST(VisualSampleEntry, ReadsEveryFieldAndStopsWhereTheChildrenBegin) {
  BoxWriter w;
  w.Open("s263");
  w.Zeros(6).U16(3);
  w.U16(1).U16(2).Tag("appl").U32(0x200).U32(0x300);
  // The resolutions are 16.16 fixed point: 0x00900000 is 144 and 0x00480000 is 72. They differ so
  // that horizontal and vertical cannot be confused.
  w.U16(640).U16(480).U32(0x00900000).U32(0x00480000).U32(0).U16(1);
  // The name field is always 32 bytes: one length byte, 5 characters and 26 bytes of padding.
  w.U8(5).Str("Codec").Zeros(26);
  w.U16(32).U16(0xFFFF);
  // The child must stay unread: the base class stops in front of it and leaves children to the
  // classes built on it.
  w.Empty("pasp");
  w.End();
  OneBox<VisualSampleEntry> p(w.Take());
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), 8u + 78u);
  const VisualSampleEntry& e = *p.get();
  EXPECT_EQ(e.GetDataReferenceIndex(), 3);
  EXPECT_EQ(e.GetVersion(), 1);
  EXPECT_EQ(e.GetVendor(), FourCC("appl"));
  EXPECT_EQ(e.GetHorizontalResolution(), 0x00900000u);
  EXPECT_EQ(e.GetDepth(), 32);
  EXPECT_EQ(e.GetFrameCount(), 1);
  // The length byte is kept in front of the name. The literal is split because "\x05C" would be
  // read as one longer hex escape, C being a hex digit.
  EXPECT_EQ(std::memcmp(e.GetCompressorName(), "\x05" "Codec", 6), 0);
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(p->Get(PROP_WIDTH, &value), MP4_OK);
  EXPECT_EQ(value, 640u);
  EXPECT_EQ(p->Get(PROP_HEIGHT, &value), MP4_OK);
  EXPECT_EQ(value, 480u);
  value = 0xDEADBEEF;
  EXPECT_EQ(p->Get(PROP_SAMPLE_RATE, &value), MP4_ERROR);
  EXPECT_EQ(value, 0u) << "the word is cleared before any key is looked at";
  // An entry without a descriptor overwrites the size with 0, so the 5 must not survive.
  tag_esd esd{5, nullptr};
  p->GetESD(&esd);
  EXPECT_EQ(esd.size, 0u);
}

// Constructor values matter because the getters answer from them when no read has taken place: 72
// dpi in 16.16 (0x00480000), depth 24, two channels of 16 bits.
TEST(SampleEntryDefaults, HoldTheValuesOfAnEntryNeverRead) {
  VisualSampleEntry* visual = new VisualSampleEntry();
  EXPECT_EQ(visual->GetHorizontalResolution(), 0x00480000u);
  EXPECT_EQ(visual->GetVerticalResolution(), 0x00480000u);
  EXPECT_EQ(visual->GetDepth(), 24);
  EXPECT_EQ(visual->GetWidth(), 0);
  delete visual;
  AudioSampleEntry* audio = new AudioSampleEntry();
  uint32_t value = 0;
  EXPECT_EQ(audio->Get(PROP_CHANNEL_COUNT, &value), MP4_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(audio->Get(PROP_SAMPLE_SIZE_BITS, &value), MP4_OK);
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(audio->Get(PROP_SAMPLE_RATE, &value), MP4_OK);
  EXPECT_EQ(value, 0u);
  delete audio;
}

struct AudioVersionCase {
  const char* name;
  uint16_t version;
  size_t extra;            // bytes written after the common fields
  // The common fields end at 8 + 8 + 20 = 36. Version 1 adds four 32-bit words and ends at 52,
  // version 2 adds 36 bytes and ends at 72.
  uint64_t position_after; // from the start of the entry
  uint32_t samples_per_packet;
};

TEST(AudioSampleEntry, VersionDecidesWhatFollowsTheCommonFields) {
  const AudioVersionCase cases[] = {
      {"version 0", 0, 0, 36, 0},
      {"version 1 reads 16 bytes", 1, 16, 52, 1024},
      {"version 2 passes over 36 bytes", 2, 36, 72, 0},
      {"version 3 reads nothing more", 3, 16, 36, 0},
  };
  for (const AudioVersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWriter w;
    w.Open("mp4a");
    w.Zeros(6).U16(1);
    w.U16(c.version).U16(0).U32(0);
    w.U16(6).U16(24).U16(0xFFFE).U16(0);
    // The rate is 16.16 fixed point. Its upper half 0xAC44 is 44100, and the query returns that
    // integer part.
    w.U16(0xAC44).U16(0x0000);  // 44100.0
    // Version 3 gets the same 16 bytes as version 1 but must leave them unread, which shows that
    // the version field decides and not the room left in the entry.
    if (c.version == 1 || c.version == 3) w.U32(1024).U32(1536).U32(12).U32(2);
    // Five words and 16 zeros make the 36 bytes. The non-zero words must not replace the common
    // fields, which still answer below.
    if (c.version == 2) w.U32(72).U32(0x40E58880).U32(0).U32(8).U32(0x7F000000).Zeros(16);
    w.End();
    OneBox<AudioSampleEntry> p(w.Take());
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    EXPECT_EQ(p.stream()->Tell(), c.position_after);
    EXPECT_EQ(p->GetSamplesPerPacket(), c.samples_per_packet);
    if (c.version == 1) {
      EXPECT_EQ(p->GetBytesPerPacket(), 1536u);
      EXPECT_EQ(p->GetBytesPerFrame(), 12u);
      EXPECT_EQ(p->GetBytesPerSample(), 2u);
    }
    // The common fields answer, whatever the version.
    uint32_t value = 0;
    EXPECT_EQ(p->Get(PROP_SAMPLE_RATE, &value), MP4_OK);
    EXPECT_EQ(value, 44100u);
    EXPECT_EQ(p->Get(PROP_CHANNEL_COUNT, &value), MP4_OK);
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(p->Get(PROP_SAMPLE_SIZE_BITS, &value), MP4_OK);
    EXPECT_EQ(value, 24u);
    // A non-zero start shows that an unserved key clears the word here too, as it does for visual
    // entries.
    value = 7;
    EXPECT_EQ(p->Get(PROP_WIDTH, &value), MP4_ERROR);
    EXPECT_EQ(value, 0u);
  }
}

// Visual fields end at byte 86 and those of a version 1 audio entry at 52, so the last cuts, 84
// and 50, still miss two bytes. Cut 15 splits the data reference index, 60 falls in the compressor
// name, and 40 in the audio case follows the first version 1 word.
TEST(SampleEntry, FieldsCutShortAreEndOfFile) {
  BoxWriter v;
  nqtest::WriteVisualEntry(v, "mp4v", 1, 1);
  BoxWriter a;
  nqtest::WriteAudioEntry(a, "mp4a", 2, 16, 8000, {}, 1);
  std::vector<uint8_t> visual = v.Take(), audio = a.Take();
  for (size_t cut : {12u, 15u, 20u, 40u, 60u, 84u}) {
    SCOPED_TRACE("visual cut at " + std::to_string(cut));
    // Each cut has to be smaller than the entry written above, or the end iterator would pass the
    // end of the vector.
    OneBox<VisualSampleEntry> p(std::vector<uint8_t>(visual.begin(), visual.begin() + cut));
    EXPECT_EQ(p.ReadStatus(), MP4_END_OF_FILE);
  }
  for (size_t cut : {15u, 20u, 30u, 40u, 50u}) {
    SCOPED_TRACE("audio cut at " + std::to_string(cut));
    OneBox<AudioSampleEntry> p(std::vector<uint8_t>(audio.begin(), audio.begin() + cut));
    EXPECT_EQ(p.ReadStatus(), MP4_END_OF_FILE);
  }
}

// The end is reached by the declared size: 8 of header, 16 of fixed fields and 12 for the "tims"
// box, 36 in all.
TEST(HintSampleEntry, MovesToTheEndOfTheEntryWhateverItHolds) {
  BoxWriter w;
  w.Box("rtp ", [](BoxWriter& b) {
    b.Zeros(6).U16(7).U16(1).U16(1).U32(1450);
    b.Box("tims", [](BoxWriter& t) { t.U32(90000); });
  });
  // A neighbour behind the entry, so that stopping at the entry's end differs from running to the
  // end of the data.
  w.Empty("free");
  OneBox<HintSampleEntry> p(w.Take());
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p->GetDataReferenceIndex(), 7);
  EXPECT_EQ(p.stream()->Tell(), 8u + 16u + 12u);
}

TEST(MpegSampleEntry, TakesTheNextBoxAsItsDescriptorWhateverItsType) {
  struct Case {
    const char* name;
    const char* child;
    std::vector<uint8_t> payload;  // after version and flags
  } cases[] = {
      {"esds", "esds", {0x03, 0x80, 0x80, 0x80, 0x0B, 0x00, 0x03, 0x00}},
      {"another box is read as one", "free", {0xAA, 0xBB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWriter w;
    w.Box("mp4s", [&](BoxWriter& b) {
      b.Zeros(6).U16(1);
      // FullBox puts version and flags in front of the payload. The descriptor must come back
      // without those four bytes and otherwise unchanged.
      b.FullBox(c.child, 0, 0, [&](BoxWriter& e) { e.Bytes(c.payload); });
    });
    std::vector<uint8_t> bytes = w.Take();
    OneBox<MpegSampleEntry> p(bytes);
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    EXPECT_EQ(p.stream()->Tell(), bytes.size());
    tag_esd esd{};
    p->GetESD(&esd);
    ASSERT_EQ(esd.size, c.payload.size());
    EXPECT_EQ(std::vector<uint8_t>(esd.data, esd.data + esd.size), c.payload);
    Box* found = nullptr;
    // The child keeps the type from the stream although it is held as the descriptor box, so a
    // request for "free" finds the same object.
    EXPECT_EQ(p->RequestBox(BoxID(c.child), &found), 1u);
    EXPECT_EQ(found, static_cast<Box*>(p->GetESDBox()));
  }
}

TEST(MpegSampleEntry, LooksForItsDescriptorOnlyInsideItself) {
  // Room for no header: no descriptor box, and the stream at the entry's end
  // (the box after it is not taken).
  BoxWriter w;
  // The entry is 8 + 8 + 4 = 20 bytes long. The four left over cannot hold a box header, so no
  // descriptor is looked for.
  w.Box("gpmd", [](BoxWriter& b) { b.Zeros(6).U16(1).U32(0); });
  // This box would be taken as the descriptor if the entry looked for a header past its own end.
  w.FullBox("stts", 0, 0, [](BoxWriter& b) { b.U32(0); });
  OneBox<MpegSampleEntry> p(w.Take());
  EXPECT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p->GetESDBox(), nullptr);
  EXPECT_EQ(p.stream()->Tell(), 20u);
  tag_esd esd{9, nullptr};
  p->GetESD(&esd);
  EXPECT_EQ(esd.size, 0u);

  // A header cut short by the end of the data fails; the box stays held.
  BoxWriter cut;
  // The declared 40 bytes leave room for a child header, so the read is attempted, but the data
  // stops after 22 bytes, 6 bytes into that header.
  cut.Open("mp4s", BoxSize::Declared(40)).Zeros(6).U16(1).U32(20).U16(0).End();
  OneBox<MpegSampleEntry> q(cut.Take());
  EXPECT_EQ(q.ReadStatus(), MP4_END_OF_FILE);
  // The descriptor object is attached before its read succeeds, so the entry still owns it and has
  // to release it after the failure.
  EXPECT_NE(q->GetESDBox(), nullptr);
}

// Wraps a caller's font table in an otherwise valid text entry. The callback runs while the entry
// is open and may write a broken table or no box at all.
std::vector<uint8_t> Tx3g(const std::function<void(BoxWriter&)>& font_table) {
  BoxWriter w;
  w.Open("tx3g");
  w.Zeros(6).U16(1);
  // The second justification byte is 0xFF, which has to be read as a signed value, -1.
  w.U32(0x20000000).U8(1).U8(0xFF).Bytes({0x10, 0x20, 0x30, 0x40});
  w.I16(-2).I16(0).I16(60).I16(400);
  w.U16(0).U16(10).U16(2).U8(1).U8(18).Bytes({0xFF, 0xEE, 0xDD, 0xCC});
  font_table(w);
  w.End();
  return w.Take();
}

TEST(TextSampleEntry, ReadsTheStyleAndAFontTableOfTwoFonts) {
  // 255 is the longest name an 8-bit length can announce, so with its zero byte it needs 256 bytes
  // of storage.
  const std::string long_name(255, 'n');
  std::vector<uint8_t> bytes = Tx3g([&](BoxWriter& w) {
    w.Box("ftab", [&](BoxWriter& b) {
      b.U16(2);
      b.U16(1).U8(5).Str("Serif");
      b.U16(2).U8(255).Str(long_name);
    });
  });
  OneBox<TextSampleEntry> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size());
  const TextSampleEntry& e = *p.get();
  EXPECT_EQ(e.GetDisplayFlags(), 0x20000000u);
  EXPECT_EQ(e.GetHorizontalJustification(), 1);
  EXPECT_EQ(e.GetVerticalJustification(), -1);
  EXPECT_EQ(e.GetBackgroundColour()[3], 0x40);
  EXPECT_EQ(e.GetDefaultTextBox()[0], -2);
  EXPECT_EQ(e.GetDefaultTextBox()[3], 400);
  EXPECT_EQ(e.GetStyleEnd(), 10);
  EXPECT_EQ(e.GetStyleFontId(), 2);
  EXPECT_EQ(e.GetStyleFace(), 1);
  EXPECT_EQ(e.GetStyleFontSize(), 18);
  EXPECT_EQ(e.GetTextColour()[0], 0xFF);

  FontTableBox* fonts = e.GetFontTable();
  ASSERT_NE(fonts, nullptr);
  ASSERT_EQ(fonts->GetEntryCount(), 2);
  EXPECT_EQ(fonts->GetFontId(0), 1);
  // The stream stores no terminator, so this string comparison works only if the reader adds a
  // zero byte after the name.
  EXPECT_STREQ(fonts->GetName(0), "Serif");
  EXPECT_EQ(fonts->GetFontId(1), 2);
  EXPECT_EQ(fonts->GetNameLength(1), 255);
  EXPECT_EQ(std::string(fonts->GetName(1)), long_name) << "255 name bytes, then the zero byte";

  Box* found = nullptr;
  EXPECT_EQ(p->RequestBox(FourCC("ftab"), &found), 1u);
  EXPECT_EQ(found, static_cast<Box*>(fonts));
  // Text entries have no descriptor, so the size goes from 3 to 0.
  tag_esd esd{3, nullptr};
  p->GetESD(&esd);
  EXPECT_EQ(esd.size, 0u);
}

// The largest table a 16-bit count allows, every font as small as a font can
// be (3 bytes, no name): the memory it takes stays within the bound that
// every input keeps (64 times its size plus 1 MiB), where a record for the
// longest name per font took 86 times the size.
TEST(FontTableBox, SmallestFontsTakeMemoryInProportionToTheirBytes) {
  // The input comes to 38 + 8 + 2 + 3 * 65535 = 196653 bytes. The bound below is then 13634368
  // bytes, about 208 per font, too little for a fixed 256-byte name buffer in each.
  constexpr uint32_t kFonts = 65535;
  std::vector<uint8_t> bytes = Tx3g([](BoxWriter& w) {
    w.Box("ftab", [](BoxWriter& b) {
      b.U16(kFonts);
      // Identifiers run from 1 to 65535, so the last one still fits 16 bits and the cast never
      // wraps.
      for (uint32_t i = 0; i < kFonts; ++i) b.U16(static_cast<uint16_t>(i + 1)).U8(0);
    });
  });
  OneBox<TextSampleEntry> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size());
  EXPECT_LE(p.ReadPeak(), 64 * bytes.size() + (1u << 20)) << bytes.size() << " bytes";
  FontTableBox* fonts = p->GetFontTable();
  ASSERT_NE(fonts, nullptr);
  ASSERT_EQ(fonts->GetEntryCount(), kFonts);
  // Checks both ends and one index above 32767, where a signed 16-bit index would go negative.
  for (uint16_t i : {0, 1, 40000, 65534}) {
    EXPECT_EQ(fonts->GetFontId(i), i + 1);
    EXPECT_EQ(fonts->GetNameLength(i), 0);
    EXPECT_STREQ(fonts->GetName(i), "");
  }
}

// A font table whose box ends before its fonts do: the fonts are read on
// past the box as every entry field is, and a name there is kept whole.
TEST(FontTableBox, NamesPastTheBoxEndAreKeptWhole) {
  const std::string long_name(200, 'x');
  std::vector<uint8_t> bytes = Tx3g([&](BoxWriter& w) {
    // The declared size covers the count, the first font and the second
    // font's identifier: room for 2 fonts of 3 bytes, none for the name.
    w.Open("ftab", nqtest::BoxSize::Declared(8 + 2 + 4 + 2));
    w.U16(2).U16(7).U8(1).Str("A");
    // Only the identifier lies inside the declared box; the length byte and all 200 name bytes lie
    // behind its end.
    w.U16(9).U8(200).Str(long_name);
    w.End();
  });
  OneBox<TextSampleEntry> p(bytes);
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  FontTableBox* fonts = p->GetFontTable();
  ASSERT_NE(fonts, nullptr);
  ASSERT_EQ(fonts->GetEntryCount(), 2);
  EXPECT_EQ(fonts->GetFontId(0), 7);
  EXPECT_STREQ(fonts->GetName(0), "A");
  EXPECT_EQ(fonts->GetFontId(1), 9);
  EXPECT_EQ(fonts->GetNameLength(1), 200);
  EXPECT_EQ(std::string(fonts->GetName(1)), long_name);
  // The answer is an empty string, not null, so callers may use it as a C string without checking
  // the index.
  EXPECT_STREQ(fonts->GetName(2), "") << "an index past the table";
}

// Font tables whose fonts do not fit: no table beyond the data, no name
// written outside its record.
TEST(FontTableBox, MalformedTables) {
  // Rows that leave out the last member keep its default of true; only the row without a font
  // table sets it to false.
  struct Case {
    const char* name;
    std::function<void(BoxWriter&)> table;
    Mp4Status status;
    uint16_t entries;
    bool at_end;  // the stream stands at the end of the entry
    bool has_table = true;
  } cases[] = {
      {"count larger than the box: left empty, skipped",
       [](BoxWriter& w) { w.Box("ftab", [](BoxWriter& b) { b.U16(60000).U16(1).U8(1).Str("A"); }); },
       MP4_OK, 0, true},
      {"second name cut off by the end of the data",
       [](BoxWriter& w) {
         w.Box("ftab", [](BoxWriter& b) { b.U16(2).U16(1).U8(1).Str("A").U16(2).U8(200).Str("short"); });
       },
       MP4_END_OF_FILE, 2, true},
      {"no entries", [](BoxWriter& w) { w.Box("ftab", [](BoxWriter& b) { b.U16(0); }); }, MP4_OK, 0, true},
      {"count cut short", [](BoxWriter& w) { w.Open("ftab", nqtest::BoxSize::Declared(10)).U8(0).End(); },
       MP4_END_OF_FILE, 0, true},
      {"no room for a font table", [](BoxWriter& w) { w.U16(0); }, MP4_OK, 0, true, false},
  };
  // The count of 60000 needs at least 180000 bytes where 4 remain, so it is dropped to 0 without
  // an error. The second name promises 200 bytes where 5 remain, which ends the read but leaves
  // the entry count at 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Tx3g(c.table);
    OneBox<TextSampleEntry> p(bytes);
    EXPECT_EQ(p.ReadStatus(), c.status);
    // Holds for each row, including the count of 60000: memory must follow the data that is there,
    // not the number claimed.
    EXPECT_LT(p.ReadPeak(), 4096u);
    if (!c.has_table) {
      EXPECT_EQ(p->GetFontTable(), nullptr);
    } else {
      ASSERT_NE(p->GetFontTable(), nullptr) << "the font table object stays held";
      EXPECT_EQ(p->GetFontTable()->GetEntryCount(), c.entries);
    }
    if (c.at_end) {
      EXPECT_EQ(p.stream()->Tell(), bytes.size());
    }
  }
}

}  // namespace
