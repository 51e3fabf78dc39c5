// The media box with its header, handler and media information, and the
// media-type headers below it.
#include "media/media_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/box_harness.h"
#include "media/data_reference_box.h"
#include "media/handler_box.h"
#include "media/media_header_box.h"
#include "media/media_header_boxes.h"
#include "media/media_information_box.h"
#include "sample/sample_table_box.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxWriter;

// Version 0 layout: creation 1, modification 2, timescale, duration 1234, then language and a zero
// half word. The tests look for 1234 and for the timescale, which is a parameter so that two
// headers can be told apart.
void Mdhd(BoxWriter& b, uint32_t timescale = 600) {
  b.FullBox("mdhd", 0, 0, [&](BoxWriter& h) { h.U32(1).U32(2).U32(timescale).U32(1234).U16(0x55C4).U16(0); });
}
// The type follows a zero word, and twelve zero bytes separate it from the name. The name's length
// is free, as the reader is expected to skip it.
void Hdlr(BoxWriter& b, const char* type, const std::string& name = "a handler name") {
  b.FullBox("hdlr", 0, 0, [&](BoxWriter& h) { h.U32(0).Tag(type).Zeros(12).CStr(name); });
}
// A "minf" whose sample table holds four samples.
void Minf(BoxWriter& b) {
  b.Box("minf", [](BoxWriter& i) {
    i.FullBox("vmhd", 0, 1, [](BoxWriter& v) { v.U16(0).U16(0).U16(0).U16(0); });
    // The size 100 is non-zero and so applies to each sample, which is why the count 4 can stand
    // without a table of sizes behind it.
    i.Box("stbl", [](BoxWriter& s) { s.FullBox("stsz", 0, 0, [](BoxWriter& z) { z.U32(100).U32(4); }); });
  });
}

// ---- Child orders ------------------------------------------------------------

struct OrderCase {
  const char* name;
  std::string order;   // letters: m = mdhd, h = hdlr, i = minf, f = free
  // 0 stands for a media header that is not read, which also decides what the duration query is
  // expected to write.
  uint32_t timescale;  // expected
  bool minf_read;      // the sample table was read, with the media type code
};

class MediaBoxOrder : public ::testing::TestWithParam<OrderCase> {};

// The sample table needs the media type code, and that comes from the handler. When the
// information box comes first, the media box has to hold it and read it once the handler is known.
// Each order checks the stream position, the forwarded properties and the code that reached the
// lower boxes.
TEST_P(MediaBoxOrder, TheMediaInformationLearnsTheCodeBeforeItIsRead) {
  const OrderCase& c = GetParam();
  BoxWriter w;
  w.Box("mdia", [&](BoxWriter& m) {
    // One child for each letter, in the order given; a letter may repeat, as "f" does.
    for (char k : c.order) {
      if (k == 'm') Mdhd(m);
      if (k == 'h') Hdlr(m, "vide");
      if (k == 'i') Minf(m);
      if (k == 'f') m.Box("free", [](BoxWriter& f) { f.Zeros(7); });
    }
  });
  std::vector<uint8_t> bytes = w.Take();
  // Measured before the "next" box is added. A deferred read moves the stream back and forth, so
  // the final position has to be checked against this.
  size_t end = bytes.size();
  bytes.insert(bytes.end(), {0, 0, 0, 8, 'n', 'e', 'x', 't'});
  BoxHarness h(bytes);
  Mp4Status status;
  auto mdia = h.Read<MediaBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(h.stream()->Tell(), end);

  // The marker value makes it visible which words a query writes.
  uint32_t out[2] = {0xDEAD, 0xDEAD};
  EXPECT_EQ(mdia->Get(PROP_MEDIA_TYPE, out), MP4_OK);
  // A missing handler is not an error: the query still succeeds and gives MEDIA_TYPE_OTHER.
  EXPECT_EQ(out[0], c.order.find('h') != std::string::npos ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_OTHER);
  EXPECT_EQ(mdia->Get(PROP_TIMESCALE, out), MP4_OK);
  EXPECT_EQ(out[0], c.timescale);
  // Marks the low word again just before the duration query, which writes the high word to out[0]
  // and the low word to out[1].
  out[1] = 0xDEAD;
  EXPECT_EQ(mdia->Get(PROP_DURATION, out), MP4_OK);
  EXPECT_EQ(out[0], 0u);
  // With a header the duration is 0:1234. Without one, only the first word is cleared and the
  // marker in the second stays, although the status is MP4_OK.
  EXPECT_EQ(out[1], c.timescale != 0 ? 1234u : 0xDEADu);
  EXPECT_EQ(mdia->Get(PROP_SAMPLE_COUNT, out), MP4_OK);
  // The count travels from the sample size box through the sample table and the information box,
  // so it is 0 while the information box is unread.
  EXPECT_EQ(out[0], c.minf_read ? 4u : 0u);

  MediaInformationBox* minf = mdia->GetMediaInformation();
  // Holds for every order in the table, including the one without a handler: the box exists from
  // the moment its header is met. Whether it was read shows in its sample table.
  ASSERT_NE(minf, nullptr);
  EXPECT_EQ(minf->GetSampleTable() != nullptr, c.minf_read);
  if (c.minf_read) {
    // The code must reach both levels, as the sample table keeps its own copy of what the
    // information box was told.
    EXPECT_EQ(minf->GetMediaTypeCode(), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(minf->GetSampleTable()->GetMediaTypeCode(), MEDIA_TYPE_VIDEO);
    EXPECT_NE(minf->GetVideoMediaHeader(), nullptr);
  }
  mdia->Print();
}

// In "mih" the header comes before the held "minf", so the timescale 600 is known by the time the
// handler triggers the deferred read. In "ihm" it comes after, and 0 is expected.
INSTANTIATE_TEST_SUITE_P(Orders, MediaBoxOrder,
                         ::testing::Values(OrderCase{"HeaderHandlerInformation", "mhi", 600, true},
                                           OrderCase{"InformationBeforeHandler", "mih", 600, true},
                                           // After the deferred read the rest of the media box is
                                           // skipped: the media header behind the handler is never read.
                                           OrderCase{"InformationHandlerHeader", "ihm", 0, true},
                                           OrderCase{"UnknownChildrenBetween", "fmfihf", 600, true},
                                           // Without a handler the media information is held but never read.
                                           OrderCase{"NoHandler", "mi", 600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaBox, EmptyMediaBoxAndUnansweredKeys) {
  BoxWriter w;
  w.Empty("mdia");
  BoxHarness h(w.Take());
  Mp4Status status;
  auto mdia = h.Read<MediaBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  // The split is by key and not by content. With no children at all, keys that are passed down
  // succeed with 0, and the others fail.
  struct Case {
    uint32_t key;
    Mp4Status status;
  } cases[] = {{PROP_MEDIA_TYPE, MP4_OK},
               {PROP_ESD, MP4_OK},
               {PROP_TIMESCALE, MP4_OK},
               {PROP_WIDTH, MP4_OK},
               {PROP_CONFIG_DATA, MP4_ERROR},
               {PROP_TRACK_ID, MP4_ERROR},
               {PROP_SAMPLE_TYPE, MP4_ERROR},
               {PROP_TRACK_WIDTH, MP4_ERROR},
               {1000, MP4_ERROR}};
  for (const Case& c : cases) {
    uint32_t out[4] = {0xDEAD, 0, 0, 0};
    EXPECT_EQ(mdia->Get(c.key, out), c.status) << c.key;
    // The first word is cleared in both groups, so a caller that ignores the status reads 0 and
    // not leftover data.
    EXPECT_EQ(out[0], 0u) << c.key;
  }
  Box* found = nullptr;
  // The search starts with the box itself, so even an empty media box finds "mdia".
  EXPECT_EQ(mdia->RequestBox(FourCC("mdia"), &found), 1u);
  EXPECT_EQ(mdia->RequestBox(FourCC("hdlr"), &found), 0u);
  // A failed search clears the pointer that the search before it had set.
  EXPECT_EQ(found, nullptr);
}

TEST(MediaBox, ALaterChildReplacesTheEarlierAndACutOffHeaderFails) {
  {
    BoxWriter w;
    // Both headers and both handlers come before the first "minf", so nothing is deferred here.
    // The expected values, 200 and video, come from the second of each pair.
    w.Box("mdia", [](BoxWriter& m) {
      Mdhd(m, 100);
      Hdlr(m, "soun");
      Mdhd(m, 200);
      Hdlr(m, "vide");
      Minf(m);
      Minf(m);
    });
    BoxHarness h(w.Take());
    Mp4Status status;
    auto mdia = h.Read<MediaBox>(&status);
    ASSERT_EQ(status, MP4_OK);
    EXPECT_EQ(mdia->GetMediaTypeCode(), MEDIA_TYPE_VIDEO);
    EXPECT_EQ(mdia->GetMediaHeader()->GetTimescale(), 200u);
    // Two "minf" boxes were written; whichever is held must have been read down to its sample
    // table.
    EXPECT_NE(mdia->GetMediaInformation()->GetSampleTable(), nullptr);
  }
  {
    BoxWriter w;
    w.Box("mdia",
          [](BoxWriter& m) { m.FullBox("mdhd", 0, 0, [](BoxWriter& h) { h.U32(1).U32(2).U16(3); }); });
    BoxHarness h(w.Take());
    Mp4Status status;
    auto mdia = h.Read<MediaBox>(&status);
    EXPECT_EQ(status, MP4_END_OF_FILE);
  }
}

// ---- "hdlr" ------------------------------------------------------------------

struct HandlerCase {
  const char* type;
  MediaTypeCode code;
};

class HandlerTypes : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerTypes, MapToTheirCodeAndSkipTheName) {
  const HandlerCase& c = GetParam();
  BoxWriter w;
  // A name of 300 characters makes the skipped part much larger than the fixed fields before it.
  // The position check below then shows that the handler moves to the end of its box.
  Hdlr(w, c.type, std::string(300, 'n'));
  std::vector<uint8_t> bytes = w.Take();
  size_t end = bytes.size();
  bytes.insert(bytes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  BoxHarness h(bytes);
  Mp4Status status;
  auto hdlr = h.Read<HandlerBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(h.stream()->Tell(), end);
  uint32_t out = 0xDEAD;
  EXPECT_EQ(hdlr->Get(PROP_MEDIA_TYPE, &out), MP4_OK);
  EXPECT_EQ(out, c.code);
  out = 0xDEAD;
  // The handler clears the output before it rejects a key. The media header box does not, as its
  // own test shows.
  EXPECT_EQ(hdlr->Get(PROP_TIMESCALE, &out), MP4_ERROR);
  EXPECT_EQ(out, 0u);
}

// The codes are plain numbers and not the enum's names, so renumbering the enum makes this table
// fail. Matching is exact in upper and lower case: "vide" gives 2 but "VIDE" gives 0, the same as
// any type not in the map.
INSTANTIATE_TEST_SUITE_P(
    Table, HandlerTypes,
    ::testing::Values(HandlerCase{"soun", 1}, HandlerCase{"vide", 2}, HandlerCase{"hint", 3},
                      HandlerCase{"odsm", 4}, HandlerCase{"crsm", 5}, HandlerCase{"sdsm", 6},
                      HandlerCase{"m7sm", 7}, HandlerCase{"ocsm", 8}, HandlerCase{"ipsm", 9},
                      HandlerCase{"mjsm", 10}, HandlerCase{"subp", 11}, HandlerCase{"subt", 12},
                      HandlerCase{"tmcd", 13}, HandlerCase{"text", 14}, HandlerCase{"VIDE", 0},
                      HandlerCase{"Soun", 0}, HandlerCase{"meta", 0}, HandlerCase{"sbtl", 0}),
    [](const auto& info) { return std::string(info.param.type); });

// ---- "mdhd" ------------------------------------------------------------------

struct MdhdCase {
  const char* name;
  uint8_t version;
  uint64_t duration;
  // The two halves of the duration as the property query is expected to return them.
  uint32_t high, low;
};

class MediaHeaderLayout : public ::testing::TestWithParam<MdhdCase> {};

// Both layouts must end in the same getters. The duration is the one value returned as two words,
// so the table gives each word on its own.
TEST_P(MediaHeaderLayout, DurationComesHighWordFirst) {
  const MdhdCase& c = GetParam();
  BoxWriter w;
  w.FullBox("mdhd", c.version, 0, [&](BoxWriter& h) {
    if (c.version == 1) {
      // Both times lie above 32 bits, so a reader that dropped the high word would return 3 and 4,
      // the version 0 values. The timescale stays 32 bits wide between the 64-bit fields.
      h.U64(0x100000003ull).U64(0x100000004ull).U32(48000).U64(c.duration);
    } else {
      h.U32(3).U32(4).U32(48000).U32(static_cast<uint32_t>(c.duration));
    }
    // The language is read after the duration, so a wrong field width earlier in the box would
    // show up here too.
    h.U16(0x15C7).U16(0);
  });
  std::vector<uint8_t> bytes = w.Take();
  size_t end = bytes.size();
  bytes.insert(bytes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  BoxHarness h(bytes);
  Mp4Status status;
  auto mdhd = h.Read<MediaHeaderBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(h.stream()->Tell(), end);
  EXPECT_EQ(mdhd->GetLanguage(), 0x15C7);
  EXPECT_EQ(mdhd->GetCreationTime(), c.version == 1 ? 0x100000003ull : 3u);
  EXPECT_EQ(mdhd->GetModificationTime(), c.version == 1 ? 0x100000004ull : 4u);
  uint32_t out[2] = {0, 0};
  EXPECT_EQ(mdhd->Get(PROP_TIMESCALE, out), MP4_OK);
  EXPECT_EQ(out[0], 48000u);
  EXPECT_EQ(mdhd->Get(PROP_DURATION, out), MP4_OK);
  EXPECT_EQ(out[0], c.high);
  EXPECT_EQ(out[1], c.low);
  out[0] = 0xDEAD;
  EXPECT_EQ(mdhd->Get(PROP_MEDIA_TYPE, out), MP4_ERROR);
  // On a key it does not know, this box leaves the output as it was, unlike the handler and media
  // boxes, which set it to 0.
  EXPECT_EQ(out[0], 0xDEADu);
}

// (1 << 32) + 5 splits into 1 and 5. An all-ones duration in version 0 stays 0 and 0xFFFFFFFF and
// is not widened to 64 ones. Version 2 takes the version 0 layout, since only 1 selects the wide
// one.
INSTANTIATE_TEST_SUITE_P(Versions, MediaHeaderLayout,
                         ::testing::Values(MdhdCase{"Version1Wide", 1, (1ull << 32) + 5, 1, 5},
                                           MdhdCase{"Version0AllOnes", 0, 0xFFFFFFFFull, 0, 0xFFFFFFFFu},
                                           MdhdCase{"Version2ReadAsVersion0", 2, 77, 0, 77}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- "minf" ------------------------------------------------------------------

TEST(MediaInformation, QuickTimeBaseMediaHeaderChildrenAreReadAsItsOwn) {
  BoxWriter w;
  w.Box("mdia", [](BoxWriter& m) {
    Mdhd(m);
    // The handler comes before "minf", so the information box can be read where it stands, with
    // the text code already set.
    Hdlr(m, "text");
    m.Box("minf", [](BoxWriter& i) {
      // "gmhd" is a plain container. Its "gmin" must end up in the information box, and the boxes
      // after "gmhd" must still be read in place.
      i.Box("gmhd", [](BoxWriter& g) {
        // Graphics mode, three colour words, balance and a reserved word. The colours have their
        // top bit set and differ from each other, so a sign or order mistake would show.
        g.FullBox("gmin", 0, 0,
                  [](BoxWriter& b) { b.U16(0x40).U16(0x8000).U16(0x8001).U16(0x8002).U16(7).U16(0); });
        // Has the same four letters as the handler type but is an ordinary unknown child here; it
        // is skipped, and the search for "text" below finds nothing.
        g.Box("text", [](BoxWriter& t) { t.Zeros(36); });
      });
      Hdlr(i, "alis");  // a data handler inside "minf" is skipped
      i.Box("dinf", [](BoxWriter& d) {
        d.FullBox("dref", 0, 0, [](BoxWriter& r) { r.U32(1).FullBox("url ", 0, 1, [](BoxWriter&) {}); });
      });
      i.Box("stbl", [](BoxWriter& s) { s.FullBox("stsz", 0, 0, [](BoxWriter& z) { z.U32(10).U32(2); }); });
    });
  });
  BoxHarness h(w.Take());
  Mp4Status status;
  auto mdia = h.Read<MediaBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  MediaInformationBox* minf = mdia->GetMediaInformation();
  ASSERT_NE(minf, nullptr);
  ASSERT_NE(minf->GetBaseMediaHeader(), nullptr);
  ASSERT_NE(minf->GetBaseMediaInformation(), nullptr);
  EXPECT_EQ(minf->GetBaseMediaInformation()->GetGraphicsMode(), 0x40);
  EXPECT_EQ(minf->GetBaseMediaInformation()->GetOpColor()[2], 0x8002);
  EXPECT_EQ(minf->GetBaseMediaInformation()->GetBalance(), 7);
  ASSERT_NE(minf->GetDataInformation(), nullptr);
  ASSERT_NE(minf->GetDataInformation()->GetDataReference(), nullptr);
  ASSERT_NE(minf->GetSampleTable(), nullptr);
  EXPECT_EQ(minf->GetSampleTable()->GetMediaTypeCode(), MEDIA_TYPE_TEXT);
  EXPECT_EQ(mdia->GetMediaTypeCode(), MEDIA_TYPE_TEXT);  // the nested "hdlr" changed nothing

  Box* found = nullptr;
  // The search passes from the media box into the information box and returns the very object that
  // the getters return, not a copy.
  EXPECT_EQ(mdia->RequestBox(FourCC("gmin"), &found), 1u);
  EXPECT_EQ(found, minf->GetBaseMediaInformation());
  EXPECT_EQ(mdia->RequestBox(FourCC("stbl"), &found), 1u);
  EXPECT_EQ(found, minf->GetSampleTable());
  EXPECT_EQ(mdia->RequestBox(FourCC("dinf"), &found), 1u);
  EXPECT_EQ(mdia->RequestBox(FourCC("dref"), &found), 0u);  // "dinf" does not search below itself
  EXPECT_EQ(mdia->RequestBox(FourCC("text"), &found), 0u);
  mdia->Print();
}

// Covers the calls a parent makes before Read, the four kinds of media header side by side in one
// box, and which keys are passed on to a sample table that is absent.
TEST(MediaInformation, KeysSetAndHeaderBoxes) {
  std::vector<uint8_t> bytes;
  {
    BoxWriter b;
    b.Box("minf", [](BoxWriter& i) {
      i.FullBox("vmhd", 0, 1, [](BoxWriter& v) { v.U16(1).U16(2).U16(3).U16(4); });
      // Four bytes longer than its layout: they hold the size field of the
      // next box, which the loop reads from where the "smhd" stopped.
      i.FullBox(
          "smhd", 0, 0, [](BoxWriter& s) { s.U16(0xFF00).U16(0).U32(28); }, nqtest::BoxSize::Declared(20));
      // The size field, 28, has already been written as the last word of "smhd", so the type and
      // the rest are written by hand: 4 + 4 for size and type, 4 for version and flags, 2 + 2 + 4
      // + 4 + 4 for the fields.
      i.Tag("hmhd").U8(0).U24(0).U16(1500).U16(700).U32(64000).U32(32000).U32(0);
      i.FullBox("nmhd", 0, 0, [](BoxWriter&) {});
    });
    bytes = b.Take();
  }
  BoxHarness h(bytes);
  Mp4Status status;
  // The callback runs after Init and before Read, the same point at which a media box has to hand
  // over the type code.
  auto minf = h.Read<MediaInformationBox>(&status, [](MediaInformationBox* box) {
    // Set returns 0 for a key it ignores as well as for the one it keeps, so the result says
    // nothing; the getter on the next line shows that the code is unchanged.
    EXPECT_EQ(box->Set(PROP_SAMPLE_COUNT, 9), 0u);
    EXPECT_EQ(box->GetMediaTypeCode(), 0u);
    EXPECT_EQ(box->Set(PROP_MEDIA_TYPE, MEDIA_TYPE_HINT), 0u);
  });
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(minf->GetMediaTypeCode(), MEDIA_TYPE_HINT);
  ASSERT_NE(minf->GetVideoMediaHeader(), nullptr);
  EXPECT_EQ(minf->GetVideoMediaHeader()->GetGraphicsMode(), 1);
  EXPECT_EQ(minf->GetVideoMediaHeader()->GetOpColor()[2], 4);
  ASSERT_NE(minf->GetSoundMediaHeader(), nullptr);
  // The balance is compared as an unsigned 16-bit value, so 0xFF00 does not come back as a
  // negative number.
  EXPECT_EQ(minf->GetSoundMediaHeader()->GetBalance(), 0xFF00);
  ASSERT_NE(minf->GetHintMediaHeader(), nullptr);
  EXPECT_EQ(minf->GetHintMediaHeader()->GetMaxPduSize(), 1500);
  EXPECT_EQ(minf->GetHintMediaHeader()->GetAvgPduSize(), 700);
  EXPECT_EQ(minf->GetHintMediaHeader()->GetMaxBitrate(), 64000u);
  EXPECT_EQ(minf->GetHintMediaHeader()->GetAvgBitrate(), 32000u);
  // Reaching "nmhd" shows that the loop was back on a box boundary after the overlapping pair
  // before it.
  EXPECT_NE(minf->GetNullMediaHeader(), nullptr);

  // The media type is kept, not answered; without "stbl" the forwarded keys
  // answer 0 with MP4_OK.
  uint32_t out[4] = {0xDEAD, 0, 0, 0};
  EXPECT_EQ(minf->Get(PROP_MEDIA_TYPE, out), MP4_ERROR);
  EXPECT_EQ(out[0], 0u);
  // These belong to the sample table. Its absence is treated as "nothing there" and not as a
  // failure.
  const uint32_t forwarded[] = {PROP_ESD, PROP_SAMPLE_COUNT, PROP_WIDTH, PROP_HEIGHT,
                                PROP_RANDOM_ACCESS_COUNT};
  for (uint32_t key : forwarded) {
    out[0] = 0xDEAD;
    EXPECT_EQ(minf->Get(key, out), MP4_OK) << key;
    EXPECT_EQ(out[0], 0u) << key;
  }
  const uint32_t rejected[] = {PROP_TIMESCALE, PROP_DURATION, PROP_SAMPLE_TYPE, 16, 40};
  for (uint32_t key : rejected) {
    out[0] = 0xDEAD;
    EXPECT_EQ(minf->Get(key, out), MP4_ERROR) << key;
    // Rejected keys clear the first word too, so only the status tells them from a forwarded key
    // with no answer.
    EXPECT_EQ(out[0], 0u) << key;
  }
  Box* found = nullptr;
  EXPECT_EQ(minf->RequestBox(FourCC("hmhd"), &found), 1u);
  EXPECT_EQ(found, minf->GetHintMediaHeader());
}

TEST(MediaInformation, HeaderBoxesCutOffByTheEndOfTheData) {
  const char* types[] = {"vmhd", "smhd", "hmhd", "gmin"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    BoxWriter w;
    // Two bytes fill just the first field of each type, so the next field meets the end of the
    // data, and the child's status must come back as the status of "minf".
    w.Box("minf", [&](BoxWriter& i) { i.FullBox(type, 0, 0, [](BoxWriter& b) { b.U16(1); }); });
    BoxHarness h(w.Take());
    Mp4Status status;
    auto minf = h.Read<MediaInformationBox>(&status);
    EXPECT_EQ(status, MP4_END_OF_FILE);
  }
  // No child is required here: an empty box reads without error, in contrast to an empty "edts".
  BoxWriter w;
  w.Empty("minf");
  BoxHarness h(w.Take());
  Mp4Status status;
  auto minf = h.Read<MediaInformationBox>(&status);
  EXPECT_EQ(status, MP4_OK);
}

}  // namespace
