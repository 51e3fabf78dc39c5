// "edts"/"elst" and "tref" with its reference type boxes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/box_harness.h"
#include "media/edit_box.h"
#include "media/track_reference_box.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxWriter;

// ---- "edts" ------------------------------------------------------------------

struct EditCase {
  const char* name;
  std::function<void(BoxWriter&)> body;
  Mp4Status status;
  // Held in 64 bits with a sign so that -1 can mean "no list" while the count 0xFFFFFFFF still
  // fits as an ordinary value.
  int64_t entry_count;  // -1: no edit list
};

class Edits : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edits, ReadTheCountAndLeaveTheSharedStreamAtTheEnd) {
  const EditCase& c = GetParam();
  BoxWriter w;
  w.Box("edts", c.body);
  std::vector<uint8_t> bytes = w.Take();
  // Taken before the extra box is appended, so it marks where "edts" itself stops.
  size_t end = bytes.size();
  // A box behind, to show the stream ends exactly at the edit box's end (the
  // failing cases end at the end of the data instead).
  if (c.status == MP4_OK) bytes.insert(bytes.end(), {0, 0, 0, 8, 'n', 'e', 'x', 't'});
  BoxHarness h(bytes);
  Mp4Status status;
  // The harness returns null only when opening or the header read fails. A failing Read still
  // hands back the box, so the checks below can look at it for every status.
  auto edts = h.Read<EditBox>(&status);
  EXPECT_EQ(status, c.status);
  if (c.status == MP4_OK) {
    EXPECT_EQ(h.stream()->Tell(), end);
  }
  if (c.entry_count < 0) {
    EXPECT_EQ(edts->GetEditList(), nullptr);
  } else {
    // This has to be an ASSERT, because the next line dereferences the list.
    ASSERT_NE(edts->GetEditList(), nullptr);
    EXPECT_EQ(edts->GetEditList()->GetEntryCount(), static_cast<uint32_t>(c.entry_count));
    if (c.status != MP4_OK) return;  // no private stream was made
    // The walk reads from the private stream only.
    uint64_t shared = h.stream()->Tell();
    // Printed twice so that a second walk, starting after the first has run to its end, is held to
    // the same rule: the shared position stays put.
    edts->Print();
    edts->Print();
    EXPECT_EQ(h.stream()->Tell(), shared);
    EXPECT_NE(edts->GetEditList()->GetStream(), h.stream());
  }
  Box* found = nullptr;
  // The answer is 0 even in the cases where an edit list was read, so callers reach it through
  // GetEditList and not by searching.
  EXPECT_EQ(edts->RequestBox(FourCC("elst"), &found), 0u);
}

// Writes `count` into the header and then `entries` real entries. The two are independent, which
// lets a case claim more entries than it holds. An entry takes 12 bytes in version 0 (4 + 4 + 2 +
// 2) and 20 in version 1 (8 + 8 + 2 + 2).
void Elst(BoxWriter& e, uint8_t version, uint32_t count, int entries) {
  e.FullBox("elst", version, 0, [&](BoxWriter& l) {
    l.U32(count);
    for (int i = 0; i < entries; ++i) {
      if (version == 1) {
        // UINT64_MAX has the same bits as a 64-bit -1, so both versions carry the same entry:
        // length 1000, media time -1, rate 1.
        l.U64(1000).U64(UINT64_MAX);
      } else {
        l.U32(1000).I32(-1);
      }
      l.U16(1).U16(0);
    }
  });
}

// The name of each case becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boxes, Edits,
    ::testing::Values(EditCase{"Version0TwoEntries", [](BoxWriter& e) { Elst(e, 0, 2, 2); }, MP4_OK, 2},
                      EditCase{"Version1OneEntry", [](BoxWriter& e) { Elst(e, 1, 1, 1); }, MP4_OK, 1},
                      EditCase{"NoEntries", [](BoxWriter& e) { Elst(e, 0, 0, 0); }, MP4_OK, 0},
                      // The walk must stop at the end of the data, not run the count.
                      EditCase{"CountFarBeyondTheEntries", [](BoxWriter& e) { Elst(e, 0, 0xFFFFFFFFu, 1); },
                               MP4_OK, 0xFFFFFFFFll},
                      EditCase{"LaterListReplacesEarlier",
                               [](BoxWriter& e) {
                                 // One entry first, then three: the expected count of 3 shows that
                                 // the lists are neither added up (4) nor kept at the first (1).
                                 Elst(e, 0, 1, 1);
                                 Elst(e, 0, 3, 3);
                               },
                               MP4_OK, 3},
                      // Deliberately an error: an edit box with no child at all.
                      EditCase{"Empty", [](BoxWriter&) {}, MP4_ERROR, -1},
                      EditCase{"OnlyAnotherChild",
                               [](BoxWriter& e) { e.Box("free", [](BoxWriter& f) { f.Zeros(2); }); }, MP4_OK,
                               -1},
                      EditCase{"CountCutOff",
                               [](BoxWriter& e) { e.FullBox("elst", 0, 0, [](BoxWriter& l) { l.U16(0); }); },
                               MP4_END_OF_FILE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "tref" ------------------------------------------------------------------

TEST(TrackReference, GetRefAnswersFromTheFirstBoxOfTheType) {
  BoxWriter w;
  // Six children go in and five are kept, because "chap" is passed over. The kept boxes are
  // numbered from 0 in file order, while the identifiers inside a box are numbered from 1.
  w.Box("tref", [](BoxWriter& t) {
    t.Box("hint", [](BoxWriter& r) { r.U32(1).U32(3); });
    t.Box("chap", [](BoxWriter& r) { r.U32(9); });  // not a kind that is kept
    t.Box("dpnd", [](BoxWriter& r) { r.U32(4); });
    t.Box("dpnd", [](BoxWriter& r) { r.U32(5).U32(6); });
    // A box with no identifiers still takes a place in the table, and asking it for identifier 1
    // gives 0.
    t.Empty("mpod");
    // The first identifier is a stored 0, so GetRef cannot tell it from a missing one. The 8 at
    // index 2 shows that the zero did not end the list.
    t.Box("ipir", [](BoxWriter& r) { r.U32(0).U32(8); });
  });
  BoxHarness h(w.Take());
  Mp4Status status;
  auto tref = h.Read<TrackReferenceBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(tref->GetTypeBoxCount(), 5u);
  struct Case {
    const char* type;
    // Indexes 0 and 65535 are the two ends of this type's range; both must answer 0 and not reach
    // outside the table.
    uint16_t index;
    uint32_t id;
  } cases[] = {{"hint", 1, 1}, {"hint", 2, 3}, {"hint", 3, 0}, {"hint", 0, 0},
               {"sync", 1, 0}, {"chap", 1, 0}, {"dpnd", 1, 4}, {"dpnd", 2, 0},
               {"mpod", 1, 0}, {"ipir", 1, 0}, {"ipir", 2, 8}, {"hint", 65535, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(tref->GetRef(BoxID(c.type), c.index), c.id) << c.type << " " << c.index;
  // Kept boxes are 0 "hint", 1 "dpnd" {4}, 2 "dpnd" {5, 6}. GetRef on the parent stops at the
  // first "dpnd", which is why its index 2 gave 0 above, while the second box answers directly.
  EXPECT_EQ(tref->GetTypeBox(2)->GetRef(2), 6u);  // the second "dpnd" is stored all the same
  Box* found = nullptr;
  EXPECT_EQ(tref->RequestBox(FourCC("hint"), &found), 0u);
  tref->Print();
}

TEST(TrackReference, TablesEndAt1024) {
  BoxWriter w;
  w.Box("tref", [](BoxWriter& t) {
    t.Box("sync", [](BoxWriter& r) {
      // Three identifiers more than the table holds. Each value equals its 1-based index, so a
      // shifted or overwritten slot would show.
      for (uint32_t i = 1; i <= TrackReferenceTypeBox::kMaxIds + 3; ++i) r.U32(i);
    });
    // With "sync" in slot 0, the "hint" written for i lands in slot i. The loop makes
    // kMaxTypeBoxes + 4 of them, so five boxes in all find no slot.
    for (uint32_t i = 1; i < TrackReferenceBox::kMaxTypeBoxes + 5; ++i)
      t.Box("hint", [&](BoxWriter& r) { r.U32(i); });
  });
  std::vector<uint8_t> bytes = w.Take();
  size_t end = bytes.size();
  BoxHarness h(bytes);
  Mp4Status status;
  auto tref = h.Read<TrackReferenceBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  // What does not fit is still passed over in the stream, so a box that follows would be found at
  // the right place.
  EXPECT_EQ(h.stream()->Tell(), end);
  EXPECT_EQ(tref->GetTypeBoxCount(), TrackReferenceBox::kMaxTypeBoxes);
  TrackReferenceTypeBox* sync = tref->GetTypeBox(0);
  EXPECT_EQ(sync->GetIdCount(), TrackReferenceTypeBox::kMaxIds);
  EXPECT_EQ(sync->GetRef(1024), 1024u);
  // Identifier 1025 was in the data but was not stored, so it answers like an absent one.
  EXPECT_EQ(sync->GetRef(1025), 0u);
  EXPECT_EQ(tref->GetTypeBox(TrackReferenceBox::kMaxTypeBoxes - 1)->GetRef(1),
            TrackReferenceBox::kMaxTypeBoxes - 1);
}

TEST(TrackReference, EmptyShortAndCutOffBoxes) {
  struct Case {
    const char* name;
    std::function<void(BoxWriter&)> body;
    bool cut_two_bytes;  // the data ends two bytes early
    Mp4Status status;
    // Expected number of stored boxes. A reference box whose identifiers are cut off is counted
    // although the read fails.
    uint32_t boxes;
  } cases[] = {
      {"empty tref", [](BoxWriter&) {}, false, MP4_OK, 0},
      {"reference box without identifiers", [](BoxWriter& t) { t.Empty("sync"); }, false, MP4_OK, 1},
      {"identifiers cut off", [](BoxWriter& t) { t.Box("hint", [](BoxWriter& r) { r.U32(1).U32(2); }); },
       true, MP4_END_OF_FILE, 1},
      {"header cut off", [](BoxWriter& t) { t.Box("hint", [](BoxWriter&) {}).Zeros(6); }, true,
       MP4_END_OF_FILE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxWriter w;
    w.Box("tref", c.body);
    std::vector<uint8_t> bytes = w.Take();
    // The declared sizes stay as written, so "tref" now claims two bytes more than exist. In the
    // last case this leaves four of the six zero bytes, half of a child header.
    if (c.cut_two_bytes) bytes.resize(bytes.size() - 2);
    BoxHarness h(bytes);
    Mp4Status status;
    auto tref = h.Read<TrackReferenceBox>(&status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(tref->GetTypeBoxCount(), c.boxes);
  }
}

TEST(TrackReference, AnIdentifierListNotAMultipleOfFourBorrowsTheNextBytes) {
  BoxWriter w;
  w.Box("tref", [](BoxWriter& t) {
    // The declared 14 bytes are 8 of header and 6 of payload: one full identifier, 7, and half of
    // a second. Reading that half as four bytes takes 00 00 from the box and 01 02 from behind it,
    // giving 0x0102.
    t.Box(
        "hint", [](BoxWriter& r) { r.U32(7).U16(0); }, nqtest::BoxSize::Declared(14));
    t.U16(0x0102);
  });
  BoxHarness h(w.Take());
  Mp4Status status;
  auto tref = h.Read<TrackReferenceBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  EXPECT_EQ(tref->GetRef(FourCC("hint"), 2), 0x0102u);
}

}  // namespace
