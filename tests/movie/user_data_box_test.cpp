// The chapter-list search of the user data box, the chapter queries and the
// copyright box.
#include "movie/user_data_box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/box_harness.h"
#include "movie/chapter_list_box.h"
#include "movie/copyright_box.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"

namespace {

using nqtest::BoxHarness;
using nqtest::BoxSize;
using nqtest::BoxWriter;

struct Chapter {
  uint64_t time;
  std::string title;
};

// The payload is a zero byte, a 32-bit count and the entries; an entry is a start time of 8 or 4
// bytes, a length byte and the title without a terminator. The last two parameters let the box
// state a size or a count that its content does not match.
void WriteChpl(BoxWriter& b, uint8_t version, const std::vector<Chapter>& chapters,
               BoxSize size = BoxSize::Auto(), uint32_t count_override = UINT32_MAX) {
  b.FullBox(
      "chpl", version, 0,
      [&](BoxWriter& c) {
        // UINT32_MAX stands for "use the real number of chapters", so that one value cannot be
        // written as a false count.
        c.U8(0).U32(count_override != UINT32_MAX ? count_override : static_cast<uint32_t>(chapters.size()));
        for (const Chapter& ch : chapters) {
          if (version == 1) {
            c.U64(ch.time);
          } else {
            c.U32(static_cast<uint32_t>(ch.time));
          }
          // A length byte holds at most 255, so titles in these tests must not be longer; 256
          // characters would be written with a length of 0.
          c.U8(static_cast<uint8_t>(ch.title.size())).Str(ch.title);
        }
      },
      size);
}

// The first chapter starts at 1000 rather than 0, which leaves room for a time before it. The
// titles have 5, 20 and 3 bytes, so an index can be reached only by walking over entries of
// different lengths.
const std::vector<Chapter> kThree = {
    {1000, "Intro"}, {600000000, "A title of twenty by"}, {1200000000, "End"}};

std::vector<uint8_t> UserData(const std::function<void(BoxWriter&)>& body) {
  BoxWriter w;
  w.Box("udta", body);
  return w.Take();
}

// Reads a user data box (which must end where the bytes end) and checks that
// the shared stream stands at its end afterwards.
nqtest::BoxPtr<UserDataBox> ReadUserData(BoxHarness& h, Mp4Status* status) {
  auto udta = h.Read<UserDataBox>(status);
  if (udta != nullptr) {
    EXPECT_EQ(h.stream()->Tell(), udta->GetStartPosition() + udta->GetSize());
  }
  return udta;
}

// ---- Chapter queries -------------------------------------------------------

struct ClosestCase {
  const char* name;
  uint64_t time;
  // Added to the index of the selected chapter, then limited to the first and last one.
  int32_t step;
  // An index into kThree.
  size_t expected;
};

class ClosestChapter : public ::testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestChapter, SelectsByTimeThenStepsClamped) {
  const ClosestCase& c = GetParam();
  BoxHarness h(UserData([](BoxWriter& u) { WriteChpl(u, 1, kThree); }));
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  ASSERT_EQ(status, MP4_OK);
  ChapterListBox* chapters = udta->GetChapterList();
  ASSERT_NE(chapters, nullptr);
  uint64_t time = 0;
  char title[256];
  // The capacity does not count the terminator, hence 255 for an array of 256.
  EXPECT_EQ(chapters->GetClosestChapter(c.time, &time, title, 255, c.step), MP4_OK);
  EXPECT_EQ(time, kThree[c.expected].time);
  EXPECT_STREQ(title, kThree[c.expected].title.c_str());
}

// Time 700000000 lies between the second start, 600000000, and the third, 1200000000, so it
// selects index 1; a step of 5 would give 6 and is held at 2. A start time belongs to its own
// chapter, and a time before the first start still selects the first. The extreme steps check that
// the limiting holds at both ends of the 32-bit range.
INSTANTIATE_TEST_SUITE_P(Steps, ClosestChapter,
                         ::testing::Values(ClosestCase{"InsideSecond", 700000000, 0, 1},
                                           ClosestCase{"InsideSecondBack", 700000000, -1, 0},
                                           ClosestCase{"InsideSecondForward", 700000000, 1, 2},
                                           ClosestCase{"ForwardClampedToLast", 700000000, 5, 2},
                                           ClosestCase{"BackClampedToFirst", 0, -1, 0},
                                           ClosestCase{"BeforeTheFirstStart", 999, 0, 0},
                                           ClosestCase{"ExactlyAtAStart", 600000000, 0, 1},
                                           ClosestCase{"JustBeforeAStart", 599999999, 0, 0},
                                           ClosestCase{"PastTheLast", UINT64_MAX, 0, 2},
                                           ClosestCase{"FarBackFromTheLast", UINT64_MAX, INT32_MIN, 0},
                                           ClosestCase{"FarForwardFromTheFirst", 0, INT32_MAX, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChapterList, ByIndexDeliversEachChapterAndRejectsOutsideTheList) {
  BoxHarness h(UserData([](BoxWriter& u) { WriteChpl(u, 1, kThree); }));
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  ASSERT_EQ(status, MP4_OK);
  ChapterListBox* chapters = udta->GetChapterList();
  ASSERT_NE(chapters, nullptr);
  EXPECT_EQ(chapters->GetChapterCount(), 3u);
  // In order, backwards and again: every query positions the stream anew.
  for (int32_t index : {0, 1, 2, 2, 1, 0}) {
    uint64_t time = 0;
    char title[256];
    uint32_t length = 0;
    ASSERT_EQ(chapters->GetChapterByIndex(index, &time, title, 255, &length), MP4_OK) << index;
    EXPECT_EQ(time, kThree[index].time);
    EXPECT_EQ(std::string(title), kThree[index].title);
    EXPECT_EQ(length, kThree[index].title.size());
  }
  // With three chapters, 3 is the first index outside the list. Negative indexes must fail as
  // well, but nothing is asserted about what they leave in the outputs.
  for (int32_t index : {3, 4, -1, INT32_MIN}) {
    uint64_t time = 0xDEAD;
    char title[8] = "keep";
    uint32_t length = 0;
    EXPECT_EQ(chapters->GetChapterByIndex(index, &time, title, 7, &length), MP4_ERROR) << index;
    if (index >= 3) {  // rejected before anything is read
      EXPECT_EQ(time, 0xDEADu);
      EXPECT_STREQ(title, "keep");
    }
  }
}

TEST(ChapterList, ShortTitleBuffersAreFilledAndTerminatedWithinTheirCapacity) {
  BoxHarness h(UserData([](BoxWriter& u) { WriteChpl(u, 1, kThree); }));
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  ASSERT_EQ(status, MP4_OK);
  ChapterListBox* chapters = udta->GetChapterList();
  ASSERT_NE(chapters, nullptr);

  struct Case {
    uint32_t capacity;
    const char* second_title;
  } cases[] = {
      {8, "A title "}, {1, "A"}, {0, ""}, {20, "A title of twenty by"}, {255, "A title of twenty by"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // Room for the title, its terminator and one guard byte. With capacity 8 the title takes bytes
    // 0 to 7, the terminator byte 8, and byte 9 must still be '#'.
    std::vector<char> buffer(c.capacity + 2, '#');
    uint64_t time = 0;
    // Starting from 99 shows that the length is written even when the result is 0, as with
    // capacity 0.
    uint32_t length = 99;
    ASSERT_EQ(chapters->GetChapterByIndex(1, &time, buffer.data(), c.capacity, &length), MP4_OK);
    EXPECT_STREQ(buffer.data(), c.second_title);
    // The length reported is that of the shortened title in the buffer, not the 20 bytes stored in
    // the file.
    EXPECT_EQ(length, std::strlen(c.second_title));
    EXPECT_EQ(buffer[c.capacity + 1], '#');  // capacity + 1 bytes at most
    // The entry after a shortened title is read from the right place.
    ASSERT_EQ(chapters->GetChapterByIndex(2, &time, buffer.data(), c.capacity, &length), MP4_OK);
    // Getting this start time right means that all 20 title bytes were passed over, including
    // those that did not fit.
    EXPECT_EQ(time, 1200000000u);
  }
  // Without a title buffer only the time is delivered.
  uint64_t time = 0;
  uint32_t length = 99;
  EXPECT_EQ(chapters->GetChapterByIndex(1, &time, nullptr, 255, &length), MP4_OK);
  EXPECT_EQ(time, 600000000u);
  // The length is set to 0 without a buffer, whatever capacity was given.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(chapters->GetClosestChapter(700000000, &time, nullptr, 0, 1), MP4_OK);
  EXPECT_EQ(time, 1200000000u);
}

TEST(ChapterList, Version0StoresFourByteStartTimes) {
  // The second start is the largest that four bytes hold and must not be sign-extended. It is also
  // the second entry, so reading 8-byte times would land in the wrong place.
  std::vector<Chapter> chapters = {{0, "zero"}, {0xFFFFFFFFull, "last"}};
  BoxHarness h(UserData([&](BoxWriter& u) { WriteChpl(u, 0, chapters); }));
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  ASSERT_EQ(status, MP4_OK);
  ASSERT_NE(udta->GetChapterList(), nullptr);
  uint64_t time = 0;
  char title[16];
  uint32_t length = 0;
  ASSERT_EQ(udta->GetChapterList()->GetChapterByIndex(1, &time, title, 15, &length), MP4_OK);
  EXPECT_EQ(time, 0xFFFFFFFFull);
  EXPECT_STREQ(title, "last");
  // Time 5 lies after the first start and before the second, so the first chapter is selected.
  EXPECT_EQ(udta->GetChapterList()->GetClosestChapter(5, &time, title, 15, 0), MP4_OK);
  EXPECT_STREQ(title, "zero");
}

TEST(ChapterList, AnEmptyListHasNoClosestChapter) {
  BoxHarness h(UserData([](BoxWriter& u) { WriteChpl(u, 1, {}); }));
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  ASSERT_EQ(status, MP4_OK);
  // A list with a count of zero is still a list: the box exists and its queries fail with
  // MP4_ERROR, unlike a user data box without "chpl", which has no list to ask.
  ASSERT_NE(udta->GetChapterList(), nullptr);
  uint64_t time = 0;
  EXPECT_EQ(udta->GetChapterList()->GetClosestChapter(0, &time, nullptr, 0, 0), MP4_ERROR);
  uint32_t length = 0;
  EXPECT_EQ(udta->GetChapterList()->GetChapterByIndex(0, &time, nullptr, 0, &length), MP4_ERROR);
}

// An entry cut off by the end of the data is never delivered as a chapter.
struct CutCase {
  const char* name;
  size_t keep_of_last;  // bytes of the last entry that remain
  bool time_readable;   // the cut entry's start time is whole
};

class CutOffEntry : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutOffEntry, IsReportedNotDelivered) {
  // Of the 12 bytes of the last entry, keeping 3 cuts the start time, keeping 8 leaves the time
  // without its length byte, and keeping 10 leaves the time, the length and one letter of the
  // title.
  std::vector<uint8_t> bytes = UserData([](BoxWriter& u) { WriteChpl(u, 1, kThree); });
  // The last entry ("End") is 8 + 1 + 3 bytes at the end of the box.
  bytes.resize(bytes.size() - 12 + GetParam().keep_of_last);
  BoxHarness h(bytes);
  Mp4Status status;
  // ReadUserData is not used because the declared size now reaches past the data. The read itself
  // succeeds, since a cut among the entries is reported by the queries and not by the parse.
  auto udta = h.Read<UserDataBox>(&status);
  ASSERT_EQ(status, MP4_OK);
  ChapterListBox* chapters = udta->GetChapterList();
  ASSERT_NE(chapters, nullptr);
  uint64_t time = 0;
  char title[256];
  uint32_t length = 0;
  EXPECT_EQ(chapters->GetChapterByIndex(1, &time, title, 255, &length), MP4_OK);
  EXPECT_EQ(chapters->GetChapterByIndex(2, &time, title, 255, &length), MP4_END_OF_FILE);
  // With capacity 1 the single letter left in the "InsideTheTitle" case would fill the buffer, yet
  // the entry must still count as cut because the rest of its title is missing.
  EXPECT_EQ(chapters->GetChapterByIndex(2, &time, title, 1, &length), MP4_END_OF_FILE);
  // Leaving out the title buffer does not hide the cut either, even where the start time is whole.
  EXPECT_EQ(chapters->GetChapterByIndex(2, &time, nullptr, 0, &length), MP4_END_OF_FILE);
  EXPECT_EQ(chapters->GetClosestChapter(UINT64_MAX, &time, title, 255, 0), MP4_END_OF_FILE);
  // Time 700000000 selects the second chapter and the step of 1 lands on the cut one.
  EXPECT_EQ(chapters->GetClosestChapter(700000000, &time, title, 255, 1), MP4_END_OF_FILE);
  // The second chapter contains the time only if the cut entry is known to
  // start later.
  if (GetParam().time_readable) {
    // The start time 1200000000 is complete and lies after 700000000, which settles that the
    // second chapter is the right one.
    EXPECT_EQ(chapters->GetClosestChapter(700000000, &time, title, 255, 0), MP4_OK);
    EXPECT_STREQ(title, "A title of twenty by");
  } else {
    EXPECT_EQ(chapters->GetClosestChapter(700000000, &time, title, 255, 0), MP4_END_OF_FILE);
  }
  // The second start, 600000000, already lies past 1000, so the cut entry plays no part in the
  // answer.
  EXPECT_EQ(chapters->GetClosestChapter(1000, &time, title, 255, 0), MP4_OK);
  EXPECT_STREQ(title, "Intro");
  chapters->Print();  // the walk stops at the cut
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutOffEntry,
                         ::testing::Values(CutCase{"InsideTheTime", 3, false},
                                           CutCase{"BeforeTheLength", 8, true},
                                           CutCase{"InsideTheTitle", 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChapterList, ACountFarBeyondTheEntriesStopsAtTheEndOfTheData) {
  // The box states 100000 entries but holds three, and its size matches the data.
  BoxHarness h(UserData([](BoxWriter& u) { WriteChpl(u, 1, kThree, BoxSize::Auto(), 100000); }));
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  ASSERT_EQ(status, MP4_OK);
  ChapterListBox* chapters = udta->GetChapterList();
  ASSERT_NE(chapters, nullptr);
  uint64_t time = 0;
  uint32_t length = 0;
  EXPECT_EQ(chapters->GetChapterByIndex(2, &time, nullptr, 0, &length), MP4_OK);
  // The index is within the stated count, so it is not refused with MP4_ERROR; the walk runs out
  // of data instead.
  EXPECT_EQ(chapters->GetChapterByIndex(99999, &time, nullptr, 0, &length), MP4_END_OF_FILE);
  // No start lies after this time, so the selection has to walk on past the third entry and meets
  // the end of the data.
  EXPECT_EQ(chapters->GetClosestChapter(UINT64_MAX, &time, nullptr, 0, 0), MP4_END_OF_FILE);
  chapters->Print();
}

// ---- The chapter-list search -------------------------------------------------

struct SearchCase {
  const char* name;
  std::function<void(BoxWriter&)> body;  // the user data payload
  // The status of reading the whole user data box, not of a later query.
  Mp4Status status;
  int32_t chapter_count;  // -1: no chapter list; -2: one with any count
};

class ChapterSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ChapterSearch, EndsAtTheUserDataEndWithBoundedWork) {
  const SearchCase& c = GetParam();
  // The case supplies just the payload; UserData wraps it in a "udta" of the right size, so
  // malformed sizes occur only inside it.
  std::vector<uint8_t> bytes = UserData(c.body);
  BoxHarness h(bytes);
  nq::ResetAllocationPeak();
  Mp4Status status;
  auto udta = ReadUserData(h, &status);
  EXPECT_EQ(status, c.status);
  // One chapter list (object and private stream) per hit at most, never one
  // per byte examined.
  EXPECT_LT(nq::GetAllocationStats().total_calls, 40u);
  ChapterListBox* chapters = udta->GetChapterList();
  if (c.chapter_count == -1) {
    EXPECT_EQ(chapters, nullptr);
  } else {
    ASSERT_NE(chapters, nullptr);
    // For -2 the existence of a list is all that is checked, because its count comes from bytes
    // that were not meant as one.
    if (c.chapter_count >= 0) {
      EXPECT_EQ(chapters->GetChapterCount(), static_cast<uint32_t>(c.chapter_count));
    }
  }
  Box* found = nullptr;
  // The search by type must agree with the getter, both when there is a list and when there is
  // none; in the latter case found has to be null.
  EXPECT_EQ(udta->RequestBox(FourCC("chpl"), &found), chapters != nullptr ? 1u : 0u);
  EXPECT_EQ(found, chapters);
  // Printing must also cope with the lists read from malformed payloads.
  udta->Print();
}

void Cprt(BoxWriter& u) {
  u.FullBox("cprt", 0, 0, [](BoxWriter& c) { c.U16(0x15C7).CStr("(c) nobody"); });
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, ChapterSearch,
    ::testing::Values(
        SearchCase{"OnlyAChapterList", [](BoxWriter& u) { WriteChpl(u, 1, kThree); }, MP4_OK, 3},
        SearchCase{"NestedAtDepth",
                   [](BoxWriter& u) {
                     // The list sits three boxes deep and is found without the test telling the
                     // reader what the boxes around it are.
                     u.FullBox("meta", 0, 0, [](BoxWriter& m) {
                       m.Box("ilst", [](BoxWriter& i) {
                         i.Box("xyz1", [](BoxWriter& x) { WriteChpl(x, 0, kThree); });
                       });
                     });
                   },
                   MP4_OK, 3},
        SearchCase{"AfterOtherBoxes",
                   [](BoxWriter& u) {
                     Cprt(u);
                     u.Box("free", [](BoxWriter& f) { f.Zeros(3); });
                     WriteChpl(u, 1, {{5, "x"}});
                   },
                   MP4_OK, 1},
        SearchCase{"CopyrightButNoChapters", [](BoxWriter& u) { Cprt(u); }, MP4_OK, -1},
        SearchCase{"Empty", [](BoxWriter&) {}, MP4_OK, -1},
        SearchCase{"TheLaterListWins",
                   [](BoxWriter& u) {
                     WriteChpl(u, 1, kThree);
                     // Two chapters here against three in the first list, so a count of 2 proves
                     // that the later one replaced it.
                     WriteChpl(u, 1, {{1, "a"}, {2, "b"}});
                   },
                   MP4_OK, 2},
        // Malformed sizes must neither loop nor make a new list per step.
        SearchCase{"SizeFourPointsAtItsOwnType",
                   [](BoxWriter& u) { WriteChpl(u, 1, kThree, BoxSize::Declared(4)); }, MP4_OK, 3},
        SearchCase{"SizeTwoPointsBack", [](BoxWriter& u) { WriteChpl(u, 1, kThree, BoxSize::Declared(2)); },
                   MP4_OK, 3},
        SearchCase{"SmallerThanItsHeader",
                   [](BoxWriter& u) { WriteChpl(u, 1, kThree, BoxSize::Declared(8)); }, MP4_OK, 3},
        SearchCase{"LargeSizeFour", [](BoxWriter& u) { WriteChpl(u, 1, kThree, BoxSize::LargeDeclared(4)); },
                   MP4_OK, 3},
        SearchCase{"SizeZeroRunsToTheEnd", [](BoxWriter& u) { WriteChpl(u, 1, kThree, BoxSize::ToEnd()); },
                   MP4_OK, 3},
        SearchCase{"SizeFourTwiceInARow",
                   [](BoxWriter& u) {
                     // A size of 4 leads from the start of the box to its own type word. The
                     // search must get past that to reach the second list, which has two chapters
                     // where this one has one.
                     WriteChpl(u, 1, {{1, "a"}}, BoxSize::Declared(4));
                     WriteChpl(u, 1, {{1, "a"}, {2, "b"}}, BoxSize::Declared(4));
                   },
                   MP4_OK, 2},
        // Every occurrence is a hit: the first reads a list whose size and
        // count are made of the type words that follow.
        SearchCase{"RunOfTypeWords",
                   [](BoxWriter& u) {
                     // Type words back to back, with no sizes between them. At 64 words, even one
                     // allocation per word would exceed the limit of 40 calls in the test body.
                     for (int i = 0; i < 64; ++i) u.Tag("chpl");
                   },
                   MP4_OK, -2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChapterSearch, AChapterListCutOffInItsHeaderFailsTheRead) {
  BoxWriter w;
  // The size promises 20 bytes, but after the type only the version byte follows. Since the list
  // cannot even read its flags, the failure reaches the user data box, whereas cut entries leave
  // its read at MP4_OK.
  w.Box("udta", [](BoxWriter& u) { u.U32(20).Tag("chpl").U8(1); });
  BoxHarness h(w.Take());
  Mp4Status status;
  auto udta = h.Read<UserDataBox>(&status);
  EXPECT_EQ(status, MP4_END_OF_FILE);
}

TEST(ChapterSearch, UserDataRunningToTheEndOfTheFileWithoutChapters) {
  BoxWriter w;
  w.Box(
      "udta",
      [](BoxWriter& u) {
        Cprt(u);
        // Three bytes at the end are too few for a four-byte type word, so the search must stop
        // there without reporting an error.
        u.Zeros(3);
      },
      BoxSize::ToEnd());
  BoxHarness h(w.Take());
  Mp4Status status;
  auto udta = h.Read<UserDataBox>(&status);
  EXPECT_EQ(status, MP4_OK);
  EXPECT_EQ(udta->GetChapterList(), nullptr);
  // A box that runs to the end of the file must leave the shared stream at that end.
  EXPECT_NE(h.stream()->IsEOF(), 0);
}

// ---- "cprt" ------------------------------------------------------------------

TEST(Copyright, ReadsTheLanguageAndSkipsTheNotice) {
  BoxWriter w;
  Cprt(w);
  std::vector<uint8_t> bytes = w.Take();
  size_t end = bytes.size();
  // The box behind it makes the position check meaningful: the notice has to be skipped up to the
  // end of "cprt" and no further.
  bytes.insert(bytes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  BoxHarness h(bytes);
  Mp4Status status;
  auto cprt = h.Read<CopyrightBox>(&status);
  EXPECT_EQ(status, MP4_OK);
  // The language is returned as the packed 16-bit value from the file, not decoded into letters.
  EXPECT_EQ(cprt->GetLanguage(), 0x15C7);
  EXPECT_EQ(h.stream()->Tell(), end);

  BoxWriter cut;
  // One of the two language bytes is there, and the box's own size agrees with that, so the end of
  // the data is what stops the read.
  cut.FullBox("cprt", 0, 0, [](BoxWriter& c) { c.U8(0x15); });
  BoxHarness h2(cut.Take());
  // The comma operator finishes the read, which fills in status, before status is compared; the
  // box it returns is dropped at once.
  EXPECT_EQ((h2.Read<CopyrightBox>(&status), status), MP4_END_OF_FILE);
}

}  // namespace
