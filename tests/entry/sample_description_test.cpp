// The sample description box: which class each entry gets, how the queries
// walk the entries, and entry counts that the data cannot hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/avc_configuration_box.h"
#include "entry/esd_box.h"
#include "entry/mp4_sample_entries.h"
#include "entry/sample_entry.h"
#include "entry_support.h"
#include "support/movie_builder.h"

namespace {

using entrytest::AsMediaType;
using entrytest::Word;
using nqtest::HarnessOptions;
using nqtest::OneBox;
using entrytest::Stsd;
using nqtest::BoxWriter;

// Writes a configuration with one SPS and one PPS. Profile and level are repeated inside the SPS
// bytes, so the box agrees with itself whichever copy a reader uses.
void WriteAvcC(BoxWriter& w, uint8_t profile, uint8_t level) {
  w.Box("avcC", [&](BoxWriter& b) {
    // The low two bits of 0xFF give the NAL length size: (0xFF & 3) + 1 = 4, the value the AVC key
    // test expects. The low five bits of 0xE1 announce one SPS.
    b.U8(1).U8(profile).U8(0).U8(level).U8(0xFF).U8(0xE1);
    // The 16-bit length must equal the number of bytes that follow it, here 4; otherwise the PPS
    // count is read from the wrong place.
    b.U16(4).Bytes({0x67, profile, 0x00, level});
    b.U8(1).U16(2).Bytes({0x68, 0xCE});
  });
}

// The style fields take 30 bytes after the reference index (10 for flags, justification and
// background, 8 for the text box, 12 for the style record), and the font table must start right
// behind them.
void WriteTx3g(BoxWriter& w) {
  w.Open("tx3g");
  w.Zeros(6).U16(1);
  w.U32(0).U8(1).U8(0xFF).Bytes({0, 0, 0, 0});
  w.I16(0).I16(0).I16(60).I16(400);
  w.U16(0).U16(0).U16(1).U8(0).U8(18).Bytes({0xFF, 0xFF, 0xFF, 0xFF});
  w.Box("ftab", [](BoxWriter& b) { b.U16(1).U16(1).U8(5).Str("Serif"); });
  w.End();
}

// An entry laid out for the class the factory is expected to choose, so
// that it reads cleanly and leaves the stream at the end of "stsd".
enum class Kind { kNone, kAVC, kMP4Visual, kMP4Audio, kHint, kMpeg, kText };

// The kind picks the layout and the type only labels it, so "jpeg" can be written with the same
// body as "mp4v". A kind that does not match the class the factory chooses would make that class
// read foreign bytes.
void WriteEntryFor(BoxWriter& w, Kind kind, const char* type) {
  // The lambdas below capture this local by reference, so the writer has to run them before this
  // function returns.
  const std::vector<uint8_t> descriptor = {0x03, 0x05, 0x00, 0x01, 0x00, 0x04, 0x00};
  switch (kind) {
    case Kind::kAVC:
      nqtest::WriteVisualEntry(w, type, 640, 480, [](BoxWriter& b) { WriteAvcC(b, 66, 30); });
      break;
    case Kind::kMP4Visual:
      nqtest::WriteVisualEntry(w, type, 640, 480, [&](BoxWriter& b) { nqtest::WriteEsds(b, descriptor); });
      break;
    case Kind::kMP4Audio:
      nqtest::WriteAudioEntry(w, type, 2, 16, 48000, [&](BoxWriter& b) { nqtest::WriteEsds(b, descriptor); });
      break;
    case Kind::kHint:
      // The last 20 bytes have no structure; the hint entry has to pass over them by the size of
      // its box.
      w.Box(type, [](BoxWriter& b) { b.Zeros(6).U16(1).U16(1).U16(1).U32(1400).Zeros(20); });
      break;
    case Kind::kMpeg:
      w.Box(type, [&](BoxWriter& b) {
        b.Zeros(6).U16(1);
        nqtest::WriteEsds(b, descriptor);
      });
      break;
    case Kind::kText:
      // The type argument is ignored here because WriteTx3g writes "tx3g" itself. A kText case
      // must therefore name "tx3g" as its entry type, or the type comparison in the factory test
      // fails.
      WriteTx3g(w);
      break;
    case Kind::kNone:
      // The box is 8 + 8 + 9 = 25 bytes long and its tail is no valid box, so a reader gets past
      // it only by using the declared size.
      w.Box(type, [](BoxWriter& b) { b.Zeros(6).U16(1).Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}); });
      break;
  }
}

// These strings are compared exactly with GetObjectName(), so the uneven prefixes matter: the
// audio class has no leading "mp4".
const char* ObjectNameOf(Kind kind) {
  switch (kind) {
    case Kind::kAVC: return "mp4AVCSampleEntry";
    case Kind::kMP4Visual: return "mp4MP4VisualSampleEntry";
    case Kind::kMP4Audio: return "MP4AudioSampleEntry";
    case Kind::kHint: return "mp4HintSampleEntry";
    case Kind::kMpeg: return "mp4MpegSampleEntry";
    case Kind::kText: return "mp4TextSampleEntry";
    // Never compared: the factory test takes its own branch for kNone and expects no entry object
    // at all.
    case Kind::kNone: return nullptr;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can report a newly added kind.
  return nullptr;
}

// One row of the factory table. The kind serves twice, as the layout to write and as the class to
// expect.
struct FactoryCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores; "ac-3" is spelled "ac3" there for this reason.
  std::string name;
  uint32_t media_type;
  const char* entry_type;
  Kind kind;
};

class EntryFactory : public testing::TestWithParam<FactoryCase> {};

TEST_P(EntryFactory, ChoosesTheClassByMediaTypeThenEntryType) {
  const FactoryCase& c = GetParam();
  std::vector<uint8_t> bytes = Stsd(1, [&](BoxWriter& b) { WriteEntryFor(b, c.kind, c.entry_type); });
  OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(c.media_type));
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size()) << "the entry must leave the stream at its end";
  // The static query must agree with what the read did: it is true exactly for the rows in which
  // an entry object is created.
  EXPECT_EQ(SampleDescriptionBox::TakesEntry(c.media_type, BoxID(c.entry_type)), c.kind != Kind::kNone);
  SampleEntry* entry = p->GetEntry(0);
  // A marker that no entry type in the table produces, so an untouched word can be told from a
  // written one.
  uint32_t type = 0xDEADBEEF;
  // The status is MP4_OK even when the only entry was skipped; for this key only the word shows
  // whether an entry answered.
  EXPECT_EQ(p->Get(PROP_SAMPLE_TYPE, &type), MP4_OK);
  if (c.kind == Kind::kNone) {
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(type, 0xDEADBEEFu) << "a skipped entry answers nothing";
  } else {
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetObjectName(), ObjectNameOf(c.kind));
    EXPECT_EQ(type, BoxID(c.entry_type));
  }
}

// Builds 53 rows: 15 written out, 4 * 2 from the first loop and 6 * 5 from the second. The written
// rows show that media type goes first: "avc1" gives the AVC class for video but the audio class
// for audio.
std::vector<FactoryCase> FactoryCases() {
  std::vector<FactoryCase> cases = {
      {"video_avc1", MEDIA_TYPE_VIDEO, "avc1", Kind::kAVC},
      {"video_mp4v", MEDIA_TYPE_VIDEO, "mp4v", Kind::kMP4Visual},
      {"video_jpeg", MEDIA_TYPE_VIDEO, "jpeg", Kind::kMP4Visual},
      {"video_avc3_is_not_avc1", MEDIA_TYPE_VIDEO, "avc3", Kind::kMP4Visual},
      {"audio_mp4a", MEDIA_TYPE_AUDIO, "mp4a", Kind::kMP4Audio},
      {"audio_mp4v", MEDIA_TYPE_AUDIO, "mp4v", Kind::kMP4Visual},
      {"audio_ac3", MEDIA_TYPE_AUDIO, "ac-3", Kind::kMP4Audio},
      {"audio_avc1_is_audio", MEDIA_TYPE_AUDIO, "avc1", Kind::kMP4Audio},
      {"hint_rtp", MEDIA_TYPE_HINT, "rtp ", Kind::kHint},
      {"hint_mp4a_is_hint", MEDIA_TYPE_HINT, "mp4a", Kind::kHint},
      {"text_tx3g", MEDIA_TYPE_TEXT, "tx3g", Kind::kText},
      {"text_text_skipped", MEDIA_TYPE_TEXT, "text", Kind::kNone},
      {"text_mp4s_skipped", MEDIA_TYPE_TEXT, "mp4s", Kind::kNone},
      {"timecode_tmcd_skipped", MEDIA_TYPE_TIMECODE, "tmcd", Kind::kNone},
      {"timecode_mp4s_skipped", MEDIA_TYPE_TIMECODE, "mp4s", Kind::kNone},
  };
  // For these media types "mp4s" is taken and another type is skipped. The numeric code goes into
  // the row name to keep the names of different media types apart.
  for (uint32_t code : {MEDIA_TYPE_SUBPICTURE, MEDIA_TYPE_SUBTITLE, MEDIA_TYPE_OBJECT_DESCRIPTOR,
                        MEDIA_TYPE_SCENE_DESCRIPTION}) {
    cases.push_back({"code" + std::to_string(code) + "_mp4s", code, "mp4s", Kind::kMpeg});
    cases.push_back({"code" + std::to_string(code) + "_stpp_skipped", code, "stpp", Kind::kNone});
  }
  // For these media types the entry type alone decides, and an unknown one such as "xyz1" falls
  // back to the MPEG entry instead of being skipped.
  for (uint32_t code : {MEDIA_TYPE_OTHER, MEDIA_TYPE_CLOCK_REFERENCE, MEDIA_TYPE_MPEG7,
                        MEDIA_TYPE_OBJECT_CONTENT_INFO, MEDIA_TYPE_IPMP, MEDIA_TYPE_MPEGJ}) {
    std::string prefix = "code" + std::to_string(code) + "_";
    cases.push_back({prefix + "avc1", code, "avc1", Kind::kAVC});
    cases.push_back({prefix + "mp4v", code, "mp4v", Kind::kMP4Visual});
    cases.push_back({prefix + "mp4a", code, "mp4a", Kind::kMP4Audio});
    cases.push_back({prefix + "mp4s", code, "mp4s", Kind::kMpeg});
    cases.push_back({prefix + "other", code, "xyz1", Kind::kMpeg});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, EntryFactory, testing::ValuesIn(FactoryCases()),
                         [](const testing::TestParamInfo<FactoryCase>& info) { return info.param.name; });

// A skipped entry must keep its place in the table: index 1 has to mean the second entry of the
// stream, or the indexes of later entries would shift.
TEST(SampleDescription, SkippedEntriesLeaveTheirSlotEmptyAndLaterEntriesAnswer) {
  std::vector<uint8_t> bytes = Stsd(3, [](BoxWriter& b) {
    WriteEntryFor(b, Kind::kNone, "text");
    WriteTx3g(b);
    WriteEntryFor(b, Kind::kNone, "c608");
  });
  OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(MEDIA_TYPE_TEXT));
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  EXPECT_EQ(p.stream()->Tell(), bytes.size());
  EXPECT_EQ(p->GetEntry(0), nullptr);
  ASSERT_NE(p->GetEntry(1), nullptr);
  EXPECT_EQ(p->GetEntry(2), nullptr);
  uint32_t type = 0;
  // Slot 0 is null, so the query has to step over empty slots instead of stopping at the first one
  // or dereferencing it.
  EXPECT_EQ(p->Get(PROP_SAMPLE_TYPE, &type), MP4_OK);
  EXPECT_EQ(type, FourCC("tx3g"));
}

// Two entries of an unlisted media type, so that a visual and an audio entry
// can stand side by side: each query is answered by the first entry that has
// the answer, and nothing is written when none has.
TEST(SampleDescription, QueriesAskTheEntriesInOrder) {
  std::vector<uint8_t> bytes = Stsd(4, [](BoxWriter& b) {
    nqtest::WriteVisualEntry(b, "avc1", 0, 0);  // no avcC, no size
    nqtest::WriteVisualEntry(b, "mp4v", 176, 144, [](BoxWriter& c) { nqtest::WriteEsds(c, {0x03, 0x01, 0x07}); });
    // Its two descriptor bytes must not show up below, because the "mp4v" entry before it already
    // has a descriptor.
    nqtest::WriteAudioEntry(b, "mp4a", 1, 8, 22050, [](BoxWriter& c) { nqtest::WriteEsds(c, {0x05, 0x02}); });
    // A decoy: if the walk ran backwards or let later entries overwrite earlier ones, rate,
    // channels and sample size would come out as 48000, 6 and 24.
    nqtest::WriteAudioEntry(b, "mp4a", 6, 24, 48000);
  });
  OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(MEDIA_TYPE_OTHER));
  ASSERT_EQ(p.ReadStatus(), MP4_OK);

  // The rows separate three outcomes: an entry answers, an entry answers with 0 because it has no
  // avcC, or nothing answers and the word keeps its marker.
  struct Case {
    const char* name;
    uint32_t key;
    Mp4Status status;
    uint32_t value;
  } cases[] = {
      {"media type", PROP_MEDIA_TYPE, MP4_OK, MEDIA_TYPE_OTHER},
      {"width skips the entry of width 0", PROP_WIDTH, MP4_OK, 176},
      {"height", PROP_HEIGHT, MP4_OK, 144},
      {"sample type of the first entry", PROP_SAMPLE_TYPE, MP4_OK, FourCC("avc1")},
      {"rate: the visual entries do not answer", PROP_SAMPLE_RATE, MP4_OK, 22050},
      {"channels of the first audio entry", PROP_CHANNEL_COUNT, MP4_OK, 1},
      {"sample size of the first audio entry", PROP_SAMPLE_SIZE_BITS, MP4_OK, 8},
      {"no avcC: length size 0", PROP_AVC_LENGTH_SIZE, MP4_OK, 0},
      {"no avcC: profile 0", PROP_AVC_PROFILE, MP4_OK, 0},
      {"no avcC: level 0", PROP_AVC_LEVEL, MP4_OK, 0},
      {"key not served", PROP_TIMESCALE, MP4_ERROR, 0xDEADBEEF},
      {"unused key", 24, MP4_ERROR, 0xDEADBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t value = 0;
    // The word starts at 0 here, yet unanswered keys expect 0xDEADBEEF: Word plants that marker
    // before it asks, which makes a missing write visible.
    EXPECT_EQ(Word(*p, c.key, &value), c.status);
    EXPECT_EQ(value, c.value);
  }

  // The avc1 entry has no configuration: the descriptor of "mp4v" is the
  // first non-empty one.
  tag_esd esd{0xDEADBEEF, nullptr};
  EXPECT_EQ(p->Get(PROP_ESD, &esd), MP4_OK);
  // Fatal, because the next line reads as many bytes as this size says.
  ASSERT_EQ(esd.size, 3u);
  EXPECT_EQ(entrytest::Hex(esd.data, esd.size), "030107");

  Box* found = nullptr;
  // The description box answers for its own type first, and the return value is the number of
  // boxes handed back, 1 or 0 here.
  EXPECT_EQ(p->RequestBox(FourCC("stsd"), &found), 1u);
  EXPECT_EQ(found, p.get());
  EXPECT_EQ(p->RequestBox(FourCC("esds"), &found), 1u);
  // The downcast is unchecked. It holds because slot 1 was written as "mp4v", for which the
  // factory makes an MP4VisualSampleEntry under this media type.
  EXPECT_EQ(found, static_cast<Box*>(static_cast<MP4VisualSampleEntry*>(p->GetEntry(1))->GetESDBox()));
  EXPECT_EQ(p->RequestBox(FourCC("mp4a"), &found), 1u);
  EXPECT_EQ(found, p->GetEntry(2));
  // Set to a real box first, so that the null expected below proves the failed request clears the
  // pointer.
  found = p.get();
  EXPECT_EQ(p->RequestBox(FourCC("avcC"), &found), 0u);
  EXPECT_EQ(found, nullptr);
}

// Both entries carry a configuration and differ in profile and level (100 and 40 against 77 and
// 31), so a mix of the two or an answer from the last one would show.
TEST(SampleDescription, AvcKeysComeFromTheFirstEntryWithAConfiguration) {
  std::vector<uint8_t> bytes = Stsd(2, [](BoxWriter& b) {
    nqtest::WriteVisualEntry(b, "avc1", 1280, 720, [](BoxWriter& c) { WriteAvcC(c, 100, 40); });
    nqtest::WriteVisualEntry(b, "avc1", 1280, 720, [](BoxWriter& c) { WriteAvcC(c, 77, 31); });
  });
  OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(MEDIA_TYPE_VIDEO));
  ASSERT_EQ(p.ReadStatus(), MP4_OK);
  uint32_t value = 0;
  EXPECT_EQ(Word(*p, PROP_AVC_PROFILE, &value), MP4_OK);
  EXPECT_EQ(value, 100u);
  EXPECT_EQ(Word(*p, PROP_AVC_LEVEL, &value), MP4_OK);
  EXPECT_EQ(value, 40u);
  EXPECT_EQ(Word(*p, PROP_AVC_LENGTH_SIZE, &value), MP4_OK);
  EXPECT_EQ(value, 4u);
  // An entry clears the word it is given even when it does not know the key. The description box
  // must keep those cleared words from its caller when no entry has the answer.
  EXPECT_EQ(Word(*p, PROP_SAMPLE_RATE, &value), MP4_ERROR) << "no audio entry answers";
  EXPECT_EQ(value, 0xDEADBEEFu) << "and nothing is written, although visual entries clear their answer";
}

// With no entries the statuses still differ by key: the sample rate is an error, while sample type
// and descriptor report MP4_OK without writing. A caller must preset its variable to notice this.
TEST(SampleDescription, EmptyDescriptionAnswersNothing) {
  std::vector<uint8_t> bytes = Stsd(0, [](BoxWriter&) {});
  // Counted while the input bytes already exist and compared after the inner scope has destroyed
  // the box, so a difference can only come from the box and its reading.
  uint64_t before = entrytest::LiveBlocks();
  {
    OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(MEDIA_TYPE_AUDIO));
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    uint32_t value = 0;
    EXPECT_EQ(Word(*p, PROP_SAMPLE_RATE, &value), MP4_ERROR);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(Word(*p, PROP_SAMPLE_TYPE, &value), MP4_OK);
    EXPECT_EQ(value, 0xDEADBEEFu);
    // The size 77 is a marker: it must survive, whereas an entry without a descriptor sets the
    // size to 0.
    tag_esd esd{77, nullptr};
    EXPECT_EQ(p->Get(PROP_ESD, &esd), MP4_OK);
    EXPECT_EQ(esd.size, 77u) << "an empty description writes no record";
  }
  EXPECT_EQ(entrytest::LiveBlocks(), before);
}

// Entry counts the data cannot hold: the table is sized by what the stream
// still holds (8 bytes per entry header at least), the entries that exist
// are read and answer, and the count's missing entries end the read.
TEST(SampleDescription, EntryCountBeyondTheDataAllocatesOnlyWhatTheDataCanHold) {
  // The row with hide_size covers a stream that cannot tell its length, where the limit on the
  // table cannot come from the data's known size.
  struct Case {
    const char* name;
    uint32_t count;
    bool hide_size;
    Mp4Status status;
  } cases[] = {
      {"count 2^32-1, known size", 0xFFFFFFFFu, false, MP4_END_OF_FILE},
      {"count 2^32-1, size unknown", 0xFFFFFFFFu, true, MP4_END_OF_FILE},
      {"count 1000", 1000, false, MP4_END_OF_FILE},
      {"count 2, one entry", 2, false, MP4_END_OF_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes =
        Stsd(c.count, [](BoxWriter& b) { nqtest::WriteAudioEntry(b, "mp4a", 2, 16, 44100); });
    OneBox<SampleDescriptionBox> p(bytes, HarnessOptions{false, c.hide_size}, AsMediaType(MEDIA_TYPE_AUDIO));
    EXPECT_EQ(p.ReadStatus(), c.status);
    // One byte per counted entry would already be 4 GiB for a count of 2^32-1, so a table sized by
    // the count breaks this bound at once.
    EXPECT_LT(p.ReadPeak(), 4096u) << "no table for entries that cannot exist";
    // GetEntryCount repeats the number in the stream, not the number of entries read. After a
    // failed read it is no measure of the entries that exist.
    EXPECT_EQ(p->GetEntryCount(), c.count);
    uint32_t rate = 0;
    EXPECT_EQ(Word(*p, PROP_SAMPLE_RATE, &rate), MP4_OK);
    EXPECT_EQ(rate, 44100u);
  }
}

// The fixed part is 16 bytes: 8 of header, 4 of version and flags, 4 of entry count. The cuts fall
// inside the version and flags, just before the count, and one byte short of its end.
TEST(SampleDescription, ShortHeaderFieldsAreEndOfFile) {
  for (size_t cut : {9u, 12u, 15u}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> bytes = Stsd(1, [](BoxWriter&) {});
    // Only the data is shortened; the size in the box header still promises the full box.
    bytes.resize(cut);
    OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(MEDIA_TYPE_VIDEO));
    EXPECT_EQ(p.ReadStatus(), MP4_END_OF_FILE);
  }
}

TEST(SampleDescription, AFailingEntryStaysHeldAndEndsTheRead) {
  // The second entry's avcC has configuration version 0.
  std::vector<uint8_t> bytes = Stsd(3, [](BoxWriter& b) {
    nqtest::WriteVisualEntry(b, "avc1", 320, 240, [](BoxWriter& c) { WriteAvcC(c, 66, 30); });
    nqtest::WriteVisualEntry(b, "avc1", 640, 480, [](BoxWriter& c) {
      c.Box("avcC", [](BoxWriter& a) { a.U8(0).Zeros(6); });
    });
    nqtest::WriteVisualEntry(b, "avc1", 800, 600);
  });
  OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(MEDIA_TYPE_VIDEO));
  EXPECT_EQ(p.ReadStatus(), MP4_ERROR);
  EXPECT_NE(p->GetEntry(0), nullptr);
  // The entry whose read failed is already in the table, so it is released together with the
  // others.
  EXPECT_NE(p->GetEntry(1), nullptr);
  // The slot of an entry never reached must be null and not uninitialised, since queries and
  // clean-up walk the table after a failed read too.
  EXPECT_EQ(p->GetEntry(2), nullptr) << "not reached";
  uint32_t width = 0;
  EXPECT_EQ(Word(*p, PROP_WIDTH, &width), MP4_OK);
  EXPECT_EQ(width, 320u);
}

}  // namespace

namespace {

// Entries without children, or with children after their descriptor, end
// where they end: the box that follows "stsd" is left to the sample table.
TEST(SampleDescription, EntriesLeaveTheBoxAfterThemToTheSampleTable) {
  // Each row writes one entry whose tail tempts a reader to look for a further box beyond the
  // entry's end.
  struct Case {
    const char* name;
    uint32_t media_type;
    std::function<void(BoxWriter&)> entry;
  } cases[] = {
      {"jpeg without children", MEDIA_TYPE_VIDEO, [](BoxWriter& w) { nqtest::WriteVisualEntry(w, "jpeg", 64, 64); }},
      {"hvc1 with atoms and a zero terminator after hvcC", MEDIA_TYPE_VIDEO,
       [](BoxWriter& w) {
         nqtest::WriteVisualEntry(w, "hvc1", 64, 64, [](BoxWriter& b) {
           // The payload is 1 + 22 + 1 = 24 bytes. Read as a descriptor box, the first four count
           // as version and flags, which leaves the 20 bytes expected at the end of the test.
           b.Box("hvcC", [](BoxWriter& h) { h.U8(1).Zeros(22).U8(0); });
           b.Box("colr", [](BoxWriter& c) { c.Tag("nclx").U16(1).U16(1).U16(1).U8(0); });
           // Four zero bytes are too few for a box header of 8, so a reader that still tries one
           // here would run into the "stts" box.
           b.U32(0);
         });
       }},
      {"gpmd with four zero bytes", MEDIA_TYPE_OTHER,
       [](BoxWriter& w) { w.Box("gpmd", [](BoxWriter& b) { b.Zeros(6).U16(1).U32(0); }); }},
      {"tx3g without a font table", MEDIA_TYPE_TEXT,
       [](BoxWriter& w) { w.Box("tx3g", [](BoxWriter& b) { b.Zeros(6).U16(1).Zeros(38).U32(0); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Stsd(1, c.entry);
    // Taken before "stts" is appended; it marks the place where the stream has to stand after the
    // read.
    size_t stsd_end = bytes.size();
    BoxWriter next;
    next.FullBox("stts", 0, 0, [](BoxWriter& b) { b.U32(1).U32(3).U32(1000); });
    std::vector<uint8_t> stts = next.Take();
    bytes.insert(bytes.end(), stts.begin(), stts.end());
    OneBox<SampleDescriptionBox> p(bytes, {}, AsMediaType(c.media_type));
    ASSERT_EQ(p.ReadStatus(), MP4_OK);
    EXPECT_EQ(p.stream()->Tell(), stsd_end);
    tag_esd esd{0, nullptr};
    EXPECT_EQ(p->Get(PROP_ESD, &esd), MP4_OK);
    // A prefix test on the row's name: rfind from position 0 matches only at the start. Renaming
    // the "hvc1" row would change which size is expected.
    if (std::string(c.name).rfind("hvc1", 0) == 0) {
      EXPECT_EQ(esd.size, 20u) << "the hvcC payload after four bytes, as an MPEG-4 entry reads it";
    } else {
      EXPECT_EQ(esd.size, 0u);
    }
  }
}

}  // namespace
