// "dinf", "dref" and its "url " and "urn " entries.
#include "media/data_reference_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/box_harness.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxSize;
using nqtest::BoxWriter;

// What one slot of the table should hold.
struct Slot {
  const char* type;  // "url ", "urn " or nullptr for an empty slot
  const char* name;  // "urn " only; nullptr: none
  // A nullptr here means the entry must report no location at all, which the test tells apart from
  // an empty string.
  const char* location;
};

// One row of the table: how to write a "dinf" and what reading it must give. The rows for damaged
// input also list slots, because entries read before the failure have to stay reachable.
struct DrefCase {
  const char* name;
  // Writes everything inside "dinf", not only the "dref", so a row can place further boxes after
  // the table.
  std::function<void(BoxWriter&)> dinf_body;
  Mp4Status status;
  // The count as the file declares it, which can exceed the entries present: "HugeCount" expects
  // 0xFFFFFFFF with a single slot filled.
  uint32_t entry_count;
  std::vector<Slot> slots;
  // When false the position is not checked at all; it does not mean that the stream must be
  // elsewhere.
  bool at_dinf_end;  // the shared stream ends at the end of "dinf"
};

class DataReference : public ::testing::TestWithParam<DrefCase> {};

TEST_P(DataReference, StoresEachEntryWithinItsBuffers) {
  const DrefCase& c = GetParam();
  BoxWriter w;
  w.Box("dinf", c.dinf_body);
  std::vector<uint8_t> bytes = w.Take();
  // "dinf" is the only box written, so the length of the data is also the offset where "dinf"
  // ends.
  size_t end = bytes.size();
  BoxHarness h(bytes);
  Mp4Status status;
  auto dinf = h.Read<DataInformationBox>(&status);
  // Not an ASSERT: the rows that expect MP4_END_OF_FILE go on to check the table that was filled
  // up to that point.
  EXPECT_EQ(status, c.status);
  // Bounds memory by the data really present. Trusting a declared payload of 0x7FFFFFF0 bytes
  // would ask for almost 2 GiB, far beyond these 64 KiB.
  EXPECT_LT(h.ReadPeak(), 64u * 1024);
  if (c.at_dinf_end) {
    EXPECT_EQ(h.stream()->Tell(), end);
  }

  DataReferenceBox* dref = dinf->GetDataReference();
  ASSERT_NE(dref, nullptr);
  EXPECT_EQ(dref->GetEntryCount(), c.entry_count);
  for (size_t i = 0; i < c.slots.size(); ++i) {
    SCOPED_TRACE(i);
    const Slot& slot = c.slots[i];
    FullBox* entry = dref->GetEntry(static_cast<uint32_t>(i));
    // A slot can be empty and still count: the index must give nullptr, and the entries after it
    // keep their own indexes.
    if (slot.type == nullptr) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    // The type has to be settled before going on, since it picks the static_cast below and a cast
    // to the wrong class would be undefined.
    ASSERT_EQ(entry->GetType(), BoxID(slot.type));
    const char* location;
    if (entry->GetType() == FourCC("url ")) {
      location = static_cast<DataEntryUrlBox*>(entry)->GetLocation();
    } else {
      auto* urn = static_cast<DataEntryUrnBox*>(entry);
      location = urn->GetLocation();
      if (slot.name == nullptr) {
        EXPECT_EQ(urn->GetName(), nullptr);
      } else {
        ASSERT_NE(urn->GetName(), nullptr);
        EXPECT_STREQ(urn->GetName(), slot.name);
      }
    }
    if (slot.location == nullptr) {
      EXPECT_EQ(location, nullptr);
    } else {
      ASSERT_NE(location, nullptr);
      EXPECT_STREQ(location, slot.location);
    }
  }
  // With one slot this asks for index 6. In "HugeCount" that is still below the declared count, so
  // the lookup has to cope with entries that were never read, not just with indexes past the
  // count.
  EXPECT_EQ(dref->GetEntry(static_cast<uint32_t>(c.slots.size()) + 5), nullptr);
  // The output is not compared; printing only has to get through every row, including empty slots,
  // missing strings and tables cut short.
  dinf->Print();
}

// Writes a "dref" whose count is independent of the entries that follow, so that a row can declare
// more or fewer than it writes.
void Dref(BoxWriter& d, uint32_t count, const std::function<void(BoxWriter&)>& entries) {
  d.FullBox("dref", 0, 0, [&](BoxWriter& r) {
    r.U32(count);
    entries(r);
  });
}

// The row names become the test names through the last argument, so they must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, DataReference,
    ::testing::Values(
        DrefCase{"SelfContainedUrl",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) { r.FullBox("url ", 0, 1, [](BoxWriter&) {}); });
                 },
                 MP4_OK,
                 1,
                 {{"url ", nullptr, nullptr}},
                 true},
        DrefCase{"SelfContainedUrlWithALocationSkipsIt",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // Flags of 1 mean the media is in this file, so the string is not reported,
                     // yet its bytes must be passed over for the stream to reach the end of
                     // "dinf".
                     r.FullBox("url ", 0, 1, [](BoxWriter& u) { u.CStr("ignored"); });
                   });
                 },
                 MP4_OK,
                 1,
                 {{"url ", nullptr, nullptr}},
                 true},
        DrefCase{"UrlWithALocation",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     r.FullBox("url ", 0, 0, [](BoxWriter& u) { u.CStr("http://x/y"); });
                   });
                 },
                 MP4_OK,
                 1,
                 {{"url ", nullptr, "http://x/y"}},
                 true},
        DrefCase{"FlagsThreeAreNotSelfContained",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // Flags of 3 include bit 0, and still the location is expected: the whole
                     // value is compared with 1, not the single bit.
                     r.FullBox("url ", 0, 3, [](BoxWriter& u) { u.CStr("file.mp4"); });
                   });
                 },
                 MP4_OK,
                 1,
                 {{"url ", nullptr, "file.mp4"}},
                 true},
        // Without a terminating zero the string still ends inside its buffer;
        // the byte it leaves unread is then taken for a header by "dinf".
        DrefCase{"UrlWithoutTerminator",
                 [](BoxWriter& d) {
                   // The payload is six bytes, and five characters plus the added zero fill a
                   // buffer of six. The "f" stays unread, and one byte is too short for a box
                   // header, hence MP4_END_OF_FILE.
                   Dref(d, 1,
                        [](BoxWriter& r) { r.FullBox("url ", 0, 0, [](BoxWriter& u) { u.Str("abcdef"); }); });
                 },
                 MP4_END_OF_FILE,
                 1,
                 {{"url ", nullptr, "abcde"}},
                 false},
        DrefCase{"AliasEntryLeavesTheSlotEmpty",
                 [](BoxWriter& d) {
                   Dref(d, 2, [](BoxWriter& r) {
                     // An entry of another type is skipped but uses up its index, so the "url "
                     // after it must be found at 1, not 0.
                     r.FullBox("alis", 0, 1, [](BoxWriter& a) { a.Zeros(10); });
                     r.FullBox("url ", 0, 1, [](BoxWriter&) {});
                   });
                 },
                 MP4_OK,
                 2,
                 {{nullptr, nullptr, nullptr}, {"url ", nullptr, nullptr}},
                 true},
        DrefCase{"UrnWithNameOnly",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // The name and its zero use up the payload, so the location must be nullptr
                     // rather than an empty string.
                     r.FullBox("urn ", 0, 0, [](BoxWriter& u) { u.CStr("urn:x:y"); });
                   });
                 },
                 MP4_OK,
                 1,
                 {{"urn ", "urn:x:y", nullptr}},
                 true},
        DrefCase{"UrnWithNameAndLocation",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // Two strings back to back: the first zero ends the name, and the location
                     // starts right after it.
                     r.FullBox("urn ", 0, 0, [](BoxWriter& u) { u.CStr("name").CStr("where"); });
                   });
                 },
                 MP4_OK,
                 1,
                 {{"urn ", "name", "where"}},
                 true},
        DrefCase{"CountZeroLeavesTheRestToTheContainer",
                 [](BoxWriter& d) { Dref(d, 0, [](BoxWriter& r) { r.Empty("free"); }); },
                 MP4_OK,
                 0,
                 {},
                 true},
        // The count alone decides: the box after "dref" is taken as an entry.
        DrefCase{"CountBeyondTheBoxReadsTheNextBox",
                 [](BoxWriter& d) {
                   Dref(d, 2, [](BoxWriter& r) { r.FullBox("url ", 0, 1, [](BoxWriter&) {}); });
                   d.FullBox("url ", 0, 0, [](BoxWriter& u) { u.CStr("outside"); });
                 },
                 MP4_OK,
                 2,
                 {{"url ", nullptr, nullptr}, {"url ", nullptr, "outside"}},
                 true},
        DrefCase{"EntrySmallerThanItsHeader",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // A full box header takes 12 bytes, 4 of them for version and flags. A
                     // declared size of 8 leaves less than nothing for the payload, which must
                     // come out as no location and not wrap to a huge length.
                     r.FullBox(
                         "url ", 0, 0, [](BoxWriter&) {}, BoxSize::Declared(8));
                   });
                 },
                 MP4_OK,
                 1,
                 {{"url ", nullptr, nullptr}},
                 false},
        DrefCase{"EntryRunningToTheEnd",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // The entry is the last thing in the data, so running to the end also brings
                     // the stream to the end of "dinf".
                     r.FullBox(
                         "url ", 0, 0, [](BoxWriter& u) { u.CStr("to the end"); }, BoxSize::ToEnd());
                   });
                 },
                 MP4_OK,
                 1,
                 {{"url ", nullptr, "to the end"}},
                 true},
        // Sizes and counts from the file never allocate beyond the data.
        DrefCase{"HugeCount",
                 [](BoxWriter& d) {
                   // One entry is present, so reading the second runs out of data. At 8 bytes a
                   // pointer, a table sized from this count would need about 32 GiB.
                   Dref(d, 0xFFFFFFFFu, [](BoxWriter& r) { r.FullBox("url ", 0, 1, [](BoxWriter&) {}); });
                 },
                 MP4_END_OF_FILE,
                 0xFFFFFFFFu,
                 {{"url ", nullptr, nullptr}},
                 false},
        DrefCase{"UrlClaimingAHugePayload",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // Only six bytes follow, and all six are expected in the string, unlike in
                     // "UrlWithoutTerminator", where the last one is left unread.
                     r.FullBox(
                         "url ", 0, 0, [](BoxWriter& u) { u.Str("no end"); }, BoxSize::Declared(0x7FFFFFF0));
                   });
                 },
                 MP4_END_OF_FILE,
                 1,
                 {{"url ", nullptr, "no end"}},
                 false},
        DrefCase{"UrnClaimingAHugePayload",
                 [](BoxWriter& d) {
                   Dref(d, 1, [](BoxWriter& r) {
                     // Five bytes follow: the name with its zero, then "loc" without one. Both
                     // strings must survive the early end of the data.
                     r.FullBox(
                         "urn ", 0, 0, [](BoxWriter& u) { u.CStr("n").Str("loc"); },
                         BoxSize::Declared(0x7FFFFFF0));
                   });
                 },
                 MP4_END_OF_FILE,
                 1,
                 {{"urn ", "n", "loc"}},
                 false},
        DrefCase{"EntryCutOffInItsHeader",
                 [](BoxWriter& d) { Dref(d, 1, [](BoxWriter& r) { r.U32(12).Str("ur"); }); },
                 MP4_END_OF_FILE,
                 1,
                 {{nullptr, nullptr, nullptr}},
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataReference, ALaterDrefReplacesTheEarlierAndOtherChildrenAreSkipped) {
  BoxWriter w;
  w.Box("dinf", [](BoxWriter& d) {
    Dref(d, 1, [](BoxWriter& r) { r.FullBox("url ", 0, 0, [](BoxWriter& u) { u.CStr("first"); }); });
    // An unknown child between the two tables: unless its whole size is skipped, the second "dref"
    // would be read from the wrong offset.
    d.Box("zzzz", [](BoxWriter& z) { z.Zeros(9); });
    // The entry type differs from that in the first table, so the type alone shows which "dref"
    // was kept.
    Dref(d, 1, [](BoxWriter& r) { r.FullBox("urn ", 0, 0, [](BoxWriter& u) { u.CStr("second"); }); });
  });
  BoxHarness h(w.Take());
  Mp4Status status;
  auto dinf = h.Read<DataInformationBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  FullBox* entry = dinf->GetDataReference()->GetEntry(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetType(), FourCC("urn "));
}

}  // namespace
