// The tag and chapter functions on movies built in code: every kind of item,
// the text encodings, damaged items, values read on demand, and chapters
// from a chapter track, a chapter list or both.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/nqmp4core.h"
#include "platform/nq_memory.h"
#include "support/box_writer.h"
#include "support/memory_source.h"
#include "support/movie_builder.h"

namespace {

using nqtest::BoxSize;
using nqtest::BoxWriter;
using nqtest::MovieSpec;
using nqtest::TrackSpec;

// A tag in comparable form: it owns its strings and stays valid after the file is closed.
struct Tag {
  std::string key;
  uint32_t type;
  std::string value;  // text, the decimal integer, or the bytes
};

// EXPECT_EQ on whole vectors needs this, and with the operator below GoogleTest prints the
// differing tags in readable form.
bool operator==(const Tag& a, const Tag& b) { return a.key == b.key && a.type == b.type && a.value == b.value; }
std::ostream& operator<<(std::ostream& os, const Tag& t) {
  return os << t.key << " (type " << t.type << ") = \"" << t.value << "\"";
}

// Reads the tags in the library's order through the public functions and checks the general rules
// on the way: an index below the count succeeds, an integer has eight bytes, and text is followed
// by a zero. Tests that use it get these checks without asking.
std::vector<Tag> TagsOf(Mp4CoreFile* file) {
  std::vector<Tag> tags;
  const uint32_t n = nqmp4corefile_get_tag_count(file);
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Tag t{};
    EXPECT_EQ(nqmp4corefile_get_tag(file, i, &t), MP4_OK) << "tag " << i;
    std::string value;
    if (t.type == MP4_TAG_INTEGER) {
      // Integers come out as a 64-bit value whatever width the file used; "tmpo" with two bytes
      // and "rtng" with one both arrive as eight.
      EXPECT_EQ(t.size, 8u);
      int64_t v = 0;
      std::memcpy(&v, t.data, sizeof v);
      value = std::to_string(v);
    } else {
      value.assign(reinterpret_cast<const char*>(t.data), t.size);
    }
    if (t.type == MP4_TAG_TEXT) {
      // The zero lies just past the size and is not counted in it.
      EXPECT_EQ(t.data[t.size], 0) << "text is zero-terminated";
    }
    tags.push_back({t.key, t.type, value});
  }
  return tags;
}

// An item of the iTunes list with one "data" value per entry of `values`.
void Item(BoxWriter& b, const char* code, uint32_t data_type, const std::vector<std::string>& values) {
  // A "data" box starts with a 32-bit type and a 32-bit locale, then the value. The type is what
  // tells the reader how to convert it: 1 is UTF-8, 2 is UTF-16, 13 is JPEG.
  b.Box(code, [&](BoxWriter& i) {
    for (const std::string& v : values) i.Box("data", [&](BoxWriter& d) { d.U32(data_type).U32(0).Str(v); });
  });
}

// Writes the units high byte first. No byte order mark is added and surrogates are not formed, so
// callers pass both as units of their own.
std::string Be16(std::initializer_list<uint16_t> units) {
  std::string s;
  for (uint16_t u : units) s += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
  return s;
}

// The iTunes form of "meta" carries version and flags, and its handler is "mdir".
// KeyedItemsOfAQuickTimeMetaInTheMovie writes the other form with a plain box and the handler
// "mdta".
void ItunesMeta(BoxWriter& u, const std::function<void(BoxWriter&)>& items) {
  u.FullBox("meta", 0, 0, [&](BoxWriter& m) {
    m.FullBox("hdlr", 0, 0, [](BoxWriter& h) { h.U32(0).Tag("mdir").Tag("appl").U32(0).U32(0).U8(0); });
    m.Box("ilst", items);
  });
}

// Opens a movie with the given boxes added at the movie level. Without tracks from the caller it
// gets one audio track of two samples, so tests about tags need not describe any media.
nqtest::OpenedFile OpenMovie(const std::function<void(BoxWriter&)>& moov_extra, std::vector<TrackSpec> tracks = {}) {
  MovieSpec movie;
  if (tracks.empty()) {
    TrackSpec audio;
    audio.handler = "soun";
    audio.sizes = {10, 10};
    tracks.push_back(audio);
  }
  movie.tracks = tracks;
  movie.extra_moov = moov_extra;
  return nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
}

// Both constants begin with the signature of their format, which is what the reader has to go by
// when the data type does not name it.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpegbytes";
const std::string kPng = "\x89PNG\r\n\x1A\npngbytes";

// Writes the items in one list and compares the complete result, so names, converted values,
// omissions and file order are checked together.
TEST(Tags, EveryKindOfItunesItemIsNamedAndConverted) {
  auto opened = OpenMovie([](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      ItunesMeta(u, [](BoxWriter& l) {
        Item(l, "\xa9nam", 1, {"Title ♫"});
        // UTF-16 with a surrogate pair (U+1D11E, the G clef) and a zero at the end.
        Item(l, "\xa9""ART", 2, {Be16({'A', 0xD834, 0xDD1E, 0})});
        // Behind two bytes of padding come number 3 and total 0. A total of 0 means it is unknown,
        // so the text is "3" and not "3/0".
        l.Box("trkn", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(0).U32(0).U16(0).U16(3).U16(0).U16(0); }); });
        // With a total present the text is "1/2". This value is two bytes shorter than the one for
        // "trkn" and is read all the same.
        l.Box("disk", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(0).U32(0).U16(0).U16(1).U16(2); }); });
        l.Box("gnre", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(0).U32(0).U16(18); }); });
        // Type 21 is a signed big-endian integer whose width is the size of the value, two bytes
        // here.
        l.Box("tmpo", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(21).U32(0).U16(120); }); });
        // One byte of 0xFF has to be sign-extended and comes out as -1, not 255.
        l.Box("rtng", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(21).U32(0).U8(0xFF); }); });
        // A free-form item takes its key from the "name" box. The "mean" box does not appear in
        // the key.
        l.Box("----", [](BoxWriter& i) {
          i.FullBox("mean", 0, 0, [](BoxWriter& n) { n.Str("com.apple.iTunes"); });
          i.FullBox("name", 0, 0, [](BoxWriter& n) { n.Str("iTunSMPB"); });
          i.Box("data", [](BoxWriter& d) { d.U32(1).U32(0).Str(" 00000000 00000840"); });
        });
        Item(l, "covr", 13, {kJpeg});
        // Each "data" value of a cover item becomes a tag of its own, so the two cover items give
        // three covers.
        l.Box("covr", [](BoxWriter& i) {
          i.Box("data", [](BoxWriter& d) { d.U32(14).U32(0).Str(kPng); });
          i.Box("data", [](BoxWriter& d) { d.U32(0).U32(0).Str(kJpeg); });  // format told by its bytes
        });
        // A code without a common name is listed under its four characters, the trailing space
        // included.
        Item(l, "xid ", 1, {"own code"});
        Item(l, "\xa9nam", 1, {"a second title is not listed"});
        // For text just the first value is listed, unlike the covers above.
        Item(l, "\xa9""cmt", 1, {"first value", "second value"});
      });
    });
  });
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Tag> expected = {
      {"title", MP4_TAG_TEXT, "Title ♫"},
      {"artist", MP4_TAG_TEXT, "A\xF0\x9D\x84\x9E"},
      {"track", MP4_TAG_TEXT, "3"},
      {"disc", MP4_TAG_TEXT, "1/2"},
      {"genre", MP4_TAG_TEXT, "Rock"},  // ID3v1 genre 17, stored plus one
      {"tmpo", MP4_TAG_INTEGER, "120"},
      {"rating", MP4_TAG_INTEGER, "-1"},
      {"iTunSMPB", MP4_TAG_TEXT, " 00000000 00000840"},
      {"cover", MP4_TAG_JPEG, kJpeg},
      {"cover", MP4_TAG_PNG, kPng},
      {"cover", MP4_TAG_JPEG, kJpeg},
      {"xid ", MP4_TAG_TEXT, "own code"},
      {"comment", MP4_TAG_TEXT, "first value"},
  };
  EXPECT_EQ(TagsOf(opened.file.get()), expected);
}

// Each string here is a 16-bit length, a 16-bit language and the text, and the language field also
// decides the encoding. The expected values are UTF-8 in every case, whatever the file held.
TEST(Tags, QuickTimeStringsInEveryEncoding) {
  auto opened = OpenMovie([](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      // Macintosh language 0 (English): Mac Roman, where 0x8E is "é" and 0xA5 "•".
      u.Box("\xa9nam", [](BoxWriter& s) { s.U16(5).U16(0).Bytes({'C', 'a', 'f', 0x8E, 0xA5}); });
      // Packed ISO 639 "eng": UTF-8; only the first of several strings counts.
      u.Box("\xa9""cmt", [](BoxWriter& s) { s.U16(5).U16(0x15C7).Str("Über").U16(3).U16(0x15C7).Str("two"); });
      // UTF-16 behind a byte order mark.
      u.Box("\xa9""day", [](BoxWriter& s) { s.U16(6).U16(0x15C7).Str(Be16({0xFEFF, '2', '4'})); });
      // A code without a common name keeps its own, the "©" as UTF-8.
      u.Box("\xa9zzz", [](BoxWriter& s) { s.U16(1).U16(0x15C7).Str("z"); });
      // iTunes-style data in the user data.
      u.Box("\xa9too", [](BoxWriter& s) { s.Box("data", [](BoxWriter& d) { d.U32(1).U32(0).Str("writer"); }); });
      // A length beyond the box: damaged, left out.
      u.Box("\xa9""alb", [](BoxWriter& s) { s.U16(200).U16(0x15C7).Str("short"); });
      // The 3GPP location, in 16.16 fixed point, as ISO 6709 text.
      u.FullBox("loci", 0, 0, [](BoxWriter& l) {
        // Language, place name and a role byte come first, then longitude, latitude and altitude,
        // then the body and the notes.
        l.U16(0x15C7).CStr("Home").U8(0);
        // The box stores longitude 2.25 before latitude -48.5, while the ISO 6709 text puts
        // latitude first: "-48.5000+002.2500". The altitude of zero does not appear in it.
        l.I32(static_cast<int32_t>(2.25 * 65536)).I32(static_cast<int32_t>(-48.5 * 65536)).I32(0);
        l.CStr("earth").CStr("");
      });
    });
  });
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Tag> expected = {
      {"title", MP4_TAG_TEXT, "Caf\xC3\xA9\xE2\x80\xA2"},
      {"comment", MP4_TAG_TEXT, "Über"},
      {"date", MP4_TAG_TEXT, "24"},
      {"\xC2\xA9zzz", MP4_TAG_TEXT, "z"},
      {"encoder", MP4_TAG_TEXT, "writer"},
      {"location", MP4_TAG_TEXT, "-48.5000+002.2500/Home"},
  };
  // Six tags from seven boxes: the damaged album is missing and the location after it is still
  // read.
  EXPECT_EQ(TagsOf(opened.file.get()), expected);
}

TEST(Tags, KeyedItemsOfAQuickTimeMetaInTheMovie) {
  auto opened = OpenMovie([](BoxWriter& m) {
    // The QuickTime form: no version and flags.
    m.Box("meta", [](BoxWriter& meta) {
      meta.FullBox("hdlr", 0, 0, [](BoxWriter& h) { h.U32(0).Tag("mdta").Zeros(12).U8(0); });
      meta.FullBox("keys", 0, 0, [](BoxWriter& k) {
        // The number of keys; the items below refer to them by position, counted from 1.
        k.U32(4);
        for (const char* key : {"com.apple.quicktime.make", "com.apple.quicktime.model",
                                "com.apple.quicktime.location.ISO6709", "org.example.own"}) {
          // The size of a key entry includes its own eight bytes of size and namespace, so
          // "org.example.own" with 15 characters is written with 23.
          k.U32(static_cast<uint32_t>(8 + std::strlen(key))).Tag("mdta").Str(key);
        }
      });
      meta.Box("ilst", [](BoxWriter& l) {
        auto keyed = [&](uint32_t index, const std::string& value) {
          // The four letters are a placeholder. They put a type field in place, which the next
          // step overwrites.
          l.Open("abcd");
          // Has to come straight after Open, while the type field is still the last four bytes
          // written.
          l.Patch32(l.Here() - 4, index);  // the item's type is its key's index
          l.Box("data", [&](BoxWriter& d) { d.U32(1).U32(0).Str(value); });
          l.End();
        };
        // Index 2 is the key for the model. The tags come out in the order of the items and not of
        // the keys, so "model" is expected before "make".
        keyed(2, "Phone 1");
        keyed(1, "Maker");
        keyed(3, "+51.5334-000.1255+026.756/");
        // There are four keys, so index 9 names none and the item is left out without ending the
        // list.
        keyed(9, "no such key");
        // A key outside the "com.apple.quicktime." prefix keeps its whole name.
        keyed(4, "mine");
      });
    });
  });
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Tag> expected = {
      {"model", MP4_TAG_TEXT, "Phone 1"},
      {"make", MP4_TAG_TEXT, "Maker"},
      {"location", MP4_TAG_TEXT, "+51.5334-000.1255+026.756/"},
      {"org.example.own", MP4_TAG_TEXT, "mine"},
  };
  EXPECT_EQ(TagsOf(opened.file.get()), expected);
}

// Damaged items are left out and the rest is listed; the open never fails.
struct DamageCase {
  // Also the name of the test, so it has to consist of letters and digits.
  const char* name;
  std::function<void(BoxWriter&)> items;  // written after a good "©nam"
  std::vector<std::string> keys_after;    // keys listed after "title"
};

class DamagedItems : public testing::TestWithParam<DamageCase> {};

// A good title is written before the damage, so it must still be listed. Several cases add an
// album behind the damage to show that reading goes on at the next item.
TEST_P(DamagedItems, AreLeftOut) {
  auto opened = OpenMovie([](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      ItunesMeta(u, [](BoxWriter& l) {
        Item(l, "\xa9nam", 1, {"good"});
        GetParam().items(l);
      });
    });
  });
  ASSERT_EQ(opened.status, MP4_OK);
  std::vector<std::string> keys;
  // TagsOf also expects MP4_OK for each listed tag, so a damaged item may not stay in the list
  // with a value that fails to load.
  for (const Tag& t : TagsOf(opened.file.get())) keys.push_back(t.key);
  std::vector<std::string> expected = {"title"};
  // Order counts as well: the keys after the damage must follow "title" as the case gives them.
  expected.insert(expected.end(), GetParam().keys_after.begin(), GetParam().keys_after.end());
  EXPECT_EQ(keys, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, DamagedItems,
    testing::Values(
        DamageCase{"DataTooShort",
                   [](BoxWriter& l) {
                     // The value needs eight bytes for type and locale and has four.
                     l.Box("\xa9""ART", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(1); }); });
                     Item(l, "\xa9""alb", 1, {"next"});
                   },
                   {"album"}},
        DamageCase{"DataBeyondItem",
                   [](BoxWriter& l) {
                     l.Box("\xa9""ART", [](BoxWriter& i) {
                       // The declared 400 bytes reach past the item around it. The item's own size
                       // is right, so the album after it can still be found.
                       i.Box("data", [](BoxWriter& d) { d.U32(1).U32(0).Str("x"); }, BoxSize::Declared(400));
                     });
                     Item(l, "\xa9""alb", 1, {"next"});
                   },
                   {"album"}},
        DamageCase{"ItemBeyondList",
                   [](BoxWriter& l) { l.Box("\xa9""ART", [](BoxWriter& i) { i.Zeros(8); }, BoxSize::Declared(5000)); },
                   {}},
        DamageCase{"ItemSmallerThanItsHeader",
                   [](BoxWriter& l) { l.Box("\xa9""ART", [](BoxWriter& i) { i.Zeros(8); }, BoxSize::Declared(3)); },
                   {}},
        DamageCase{"FreeformWithoutName",
                   [](BoxWriter& l) {
                     // Without a "name" box there is no key to list the value under.
                     l.Box("----", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(1).U32(0).Str("v"); }); });
                     Item(l, "\xa9""alb", 1, {"next"});
                   },
                   {"album"}},
        DamageCase{"UnknownTypeSet",
                   [](BoxWriter& l) {
                     // The upper byte of the type selects a set of types. The lower part is 1,
                     // which would be UTF-8 in the common set, but it may not be read that way
                     // here.
                     Item(l, "\xa9""ART", 0x01000001, {"another set of types"});
                     Item(l, "\xa9""alb", 1, {"next"});
                   },
                   {"album"}},
        DamageCase{"IntegerWiderThanEightBytes",
                   [](BoxWriter& l) {
                     // Nine bytes do not fit a 64-bit integer. The item is not dropped: it stays
                     // listed under its key.
                     l.Box("tmpo", [](BoxWriter& i) { i.Box("data", [](BoxWriter& d) { d.U32(21).U32(0).Zeros(9); }); });
                   },
                   {"tmpo"}}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Separates listing a tag from reading its value. The count includes the cover although its bytes
// are incomplete, and the failure appears when that one value is asked for.
TEST(Tags, AValueCutOffByTheEndOfTheDataFailsAloneAndTheOpenSucceeds) {
  MovieSpec movie;
  TrackSpec audio;
  audio.handler = "soun";
  audio.sizes = {10};
  movie.tracks = {audio};
  movie.moov_first = false;  // "moov" last: its end is the end of the file
  movie.extra_moov = [](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      ItunesMeta(u, [](BoxWriter& l) {
        Item(l, "\xa9nam", 1, {"good"});
        l.Box("covr", [](BoxWriter& i) {
          // The cover is the last thing written, so it ends with the file. Its 13 bytes lose four
          // in the cut below, and nine remain.
          i.Box("data", [](BoxWriter& d) { d.U32(13).U32(0).Str(kJpeg); });
        });
      });
    });
  };
  std::vector<uint8_t> bytes = nqtest::BuildMovie(movie).bytes;
  // Keep the file but hide its size: the last bytes of the cover are gone.
  bytes.resize(bytes.size() - 4);
  nqtest::MemorySource source(bytes);
  // With its size hidden the source cannot tell the reader beforehand that the data is short; this
  // is found out when the bytes are read.
  source.hide_size = true;
  Mp4CoreFile* raw = nullptr;
  const Mp4Status status = source.Open(&raw);
  // Owned before the status is checked, so an assertion that ends the test still closes the file.
  std::unique_ptr<Mp4CoreFile, nqtest::FileCloser> file(raw);
  ASSERT_EQ(status, MP4_OK) << "the movie itself is whole; only the cover is cut off";
  ASSERT_EQ(nqmp4corefile_get_tag_count(file.get()), 2u);
  Mp4Tag tag{};
  EXPECT_EQ(nqmp4corefile_get_tag(file.get(), 0, &tag), MP4_OK);
  Mp4Tag untouched{};
  // A truncated value gives MP4_END_OF_FILE and leaves the tag struct as it was, while an index
  // past the count gives MP4_ERROR.
  EXPECT_EQ(nqmp4corefile_get_tag(file.get(), 1, &untouched), MP4_END_OF_FILE);
  EXPECT_EQ(untouched.data, nullptr);
  EXPECT_EQ(nqmp4corefile_get_tag(file.get(), 2, &untouched), MP4_ERROR);
}

TEST(Tags, ACoverIsReadOnlyWhenAskedFor) {
  // 2 MiB, far above the 64 KiB allowed below for listing the tags, so reading the value too early
  // could not go unnoticed.
  const std::string big(2u << 20, '\x5A');
  auto opened = OpenMovie([&](BoxWriter& m) {
    m.Box("udta", [&](BoxWriter& u) { ItunesMeta(u, [&](BoxWriter& l) { Item(l, "covr", 13, {big}); }); });
  });
  ASSERT_EQ(opened.status, MP4_OK);
  // Taken after the open, so the memory of the parsed movie itself does not enter the differences.
  const uint64_t before = nq::GetAllocationStats().live_bytes;
  ASSERT_EQ(nqmp4corefile_get_tag_count(opened.file.get()), 1u);
  EXPECT_LT(nq::GetAllocationStats().live_bytes - before, 64u << 10) << "the count reads no value";
  Mp4Tag tag{};
  ASSERT_EQ(nqmp4corefile_get_tag(opened.file.get(), 0, &tag), MP4_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.data), tag.size), big);
  // The value stays in memory held by the library after the call returns, so the growth is at
  // least its size.
  EXPECT_GE(nq::GetAllocationStats().live_bytes - before, big.size());
  // Asked again, the same bytes: nothing is read twice.
  Mp4Tag again{};
  ASSERT_EQ(nqmp4corefile_get_tag(opened.file.get(), 0, &again), MP4_OK);
  // The same pointer, not just equal bytes: the second call returns the stored value.
  EXPECT_EQ(again.data, tag.data);
}

// ---- Chapters ---------------------------------------------------------------------------------

struct Chapter {
  uint64_t start, end;
  std::string title;
};
bool operator==(const Chapter& a, const Chapter& b) {
  return a.start == b.start && a.end == b.end && a.title == b.title;
}
std::ostream& operator<<(std::ostream& os, const Chapter& c) {
  return os << "[" << c.start << ", " << c.end << ") \"" << c.title << "\"";
}

// Reads the chapters through the public functions. Each use also checks that the index just past
// the last chapter is refused with MP4_ERROR.
std::vector<Chapter> ChaptersOf(Mp4CoreFile* file, uint32_t capacity = 255) {
  std::vector<Chapter> out;
  const uint32_t n = nqmp4corefile_get_chapter_count(file);
  for (uint32_t i = 0; i < n; ++i) {
    Chapter c{};
    // One byte longer than the capacity, to hold the terminating zero, and filled with a non-zero
    // byte so that a missing terminator is not hidden by a zeroed buffer.
    std::vector<char> title(capacity + 1, '\x7F');
    EXPECT_EQ(nqmp4corefile_get_chapter(file, i, &c.start, &c.end, title.data(), capacity), MP4_OK) << i;
    c.title = title.data();
    out.push_back(c);
  }
  uint64_t a = 0, b = 0;
  EXPECT_EQ(nqmp4corefile_get_chapter(file, n, &a, &b, nullptr, 0), MP4_ERROR);
  return out;
}

// Video track 1 names text track 2 as its chapters; the text samples hold the
// titles, with the times from "stts" (time scale 1000).
std::vector<uint8_t> ChapterTrackMovie(const std::vector<std::string>& samples,
                                       const std::function<void(BoxWriter&)>& moov_extra = nullptr) {
  MovieSpec movie;
  TrackSpec video;
  video.track_id = 1;
  video.sizes = {10, 10};
  // The "chap" reference is what makes track 2 a chapter track; its text handler alone is not
  // enough.
  video.extra_trak = [](BoxWriter& t) { t.Box("tref", [](BoxWriter& r) { r.Box("chap", [](BoxWriter& c) { c.U32(2); }); }); };
  TrackSpec text;
  text.track_id = 2;
  text.handler = "text";
  text.timescale = 1000;
  text.duration = 6000;
  for (const std::string& s : samples) text.sizes.push_back(static_cast<uint32_t>(s.size()));
  // Three samples of 2, 3 and 1 seconds at time scale 1000, 6000 units in all. The caller
  // therefore passes three samples, and the chapters start at 0, 20000000 and 50000000 in units of
  // 100 ns.
  text.stts = {{1, 2000}, {1, 3000}, {1, 1000}};
  movie.tracks = {video, text};
  movie.extra_moov = moov_extra;
  nqtest::BuiltMovie built = nqtest::BuildMovie(movie);
  // The builder has reserved room by the sizes above; the titles are now written over it in place.
  // Index 1 is the text track, second in the list of tracks.
  for (size_t i = 0; i < samples.size(); ++i)
    std::memcpy(built.bytes.data() + built.sample_offsets[1][i], samples[i].data(), samples[i].size());
  return built.bytes;
}

std::string TextSample(const std::string& text) {
  // A text sample is a 16-bit big-endian length in bytes followed by the text. An empty title
  // still gives a sample of two bytes.
  return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
}

TEST(Chapters, FromAChapterTrack) {
  // UTF-8, big-endian UTF-16 behind its mark, and little-endian UTF-16 with a
  // length beyond the sample (the text ends with the sample).
  const std::string third = std::string("\x01\x00\xFF\xFE" "E\0n\0d\0", 10);
  // The third sample claims 256 bytes and has eight after its length, so its title ends with the
  // sample. It was built with an explicit size because it contains zero bytes.
  auto opened = nqtest::OpenBytes(
      ChapterTrackMovie({TextSample("Вступление"), TextSample(Be16({0xFEFF, 'T', 'w', 'o'})), third}));
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Chapter> expected = {
      {0, 20000000, "Вступление"}, {20000000, 50000000, "Two"}, {50000000, 60000000, "End"}};
  EXPECT_EQ(ChaptersOf(opened.file.get()), expected);
  // The specified chapter functions still know the chapter list only.
  uint64_t time = 0;
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(opened.file.get(), 0, &time, nullptr, 0), MP4_ERROR);
  // Titles are cut at a character boundary: "В" is two bytes.
  char title[4];
  uint64_t start = 0, end = 0;
  // Three bytes would hold the first letter and half of the second. The title is cut back to the
  // two bytes of the first, so it stays valid UTF-8.
  ASSERT_EQ(nqmp4corefile_get_chapter(opened.file.get(), 0, &start, &end, title, 3), MP4_OK);
  EXPECT_STREQ(title, "В");
}

TEST(Chapters, TheChapterListComesFirstAndTheTrackTellsWhereItEnds) {
  auto opened = nqtest::OpenBytes(ChapterTrackMovie(
      {TextSample("a"), TextSample("b"), TextSample("c")}, [](BoxWriter& m) {
        m.Box("udta", [](BoxWriter& u) {
          u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
            // The list gives starts but no ends. The first chapter ends where the second starts,
            // at 30000000, and the last one at 60000000, the 6 s length of the chapter track. The
            // track's own titles and boundaries do not appear.
            c.U8(0).U32(2).U64(0).U8(5).Str("First").U64(30000000).U8(6).Str("Second");
          });
        });
      }));
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Chapter> expected = {{0, 30000000, "First"}, {30000000, 60000000, "Second"}};
  EXPECT_EQ(ChaptersOf(opened.file.get()), expected);
  uint64_t time = 0;
  char title[16];
  // When the chapters come from the list, this older function and the newer one agree on the
  // start.
  ASSERT_EQ(nqmp4corefile_get_chapter_by_index(opened.file.get(), 1, &time, title, 15), MP4_OK);
  EXPECT_EQ(time, 30000000u);
}

// A list with a count of 0 is treated as absent, and the chapter track supplies the titles. The
// third sample has no text and still counts as a chapter, with an empty title.
TEST(Chapters, AnEmptyChapterListGivesWayToTheTrack) {
  auto opened = nqtest::OpenBytes(ChapterTrackMovie({TextSample("a"), TextSample("b"), TextSample("")}, [](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) { u.FullBox("chpl", 1, 0, [](BoxWriter& c) { c.U8(0).U32(0); }); });
  }));
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Chapter> expected = {{0, 20000000, "a"}, {20000000, 50000000, "b"}, {50000000, 60000000, ""}};
  EXPECT_EQ(ChaptersOf(opened.file.get()), expected);
}

// Track 9 does not exist and track 1 is the video track that holds the reference. In both cases
// the movie opens normally and has no chapters.
TEST(Chapters, AReferenceToNoTrackOrToItselfGivesNone) {
  for (uint32_t target : {9u, 1u}) {
    MovieSpec movie;
    TrackSpec video;
    video.track_id = 1;
    video.sizes = {10};
    video.extra_trak = [target](BoxWriter& t) {
      t.Box("tref", [target](BoxWriter& r) { r.Box("chap", [target](BoxWriter& c) { c.U32(target); }); });
    };
    movie.tracks = {video};
    auto opened = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
    ASSERT_EQ(opened.status, MP4_OK);
    EXPECT_EQ(nqmp4corefile_get_chapter_count(opened.file.get()), 0u) << "chap -> " << target;
    uint64_t a = 0, b = 0;
    EXPECT_EQ(nqmp4corefile_get_chapter(opened.file.get(), 0, &a, &b, nullptr, 0), MP4_ERROR);
  }
}

}  // namespace

namespace {

// Entries end with their box: a count claiming one more entry than the box
// holds must not read the next box's bytes as a chapter (here a "free" box
// laid out so that its bytes parse as a whole entry).
TEST(Chapters, AnEntryIsNeverReadFromTheBytesAfterItsBox) {
  MovieSpec movie;
  TrackSpec audio;
  audio.handler = "soun";
  audio.sizes = {10};
  movie.tracks = {audio};
  movie.extra_moov = [](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) { c.U8(0).U32(2).U64(0).U8(1).Str("a"); });
      u.Box("free", [](BoxWriter& f) { f.U64(0).U8(1).Str("z"); });
    });
  };
  auto opened = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  uint64_t time = 0;
  char title[8];
  ASSERT_EQ(nqmp4corefile_get_chapter_by_index(opened.file.get(), 0, &time, title, 7), MP4_OK);
  EXPECT_STREQ(title, "a");
  EXPECT_EQ(nqmp4corefile_get_chapter_by_index(opened.file.get(), 1, &time, title, 7), MP4_END_OF_FILE);
  // The search stops at the entry that is not there, as at the end of the data.
  EXPECT_EQ(nqmp4corefile_get_closest_chapter(opened.file.get(), 50, &time, title, 7, 0), MP4_END_OF_FILE);
}

TEST(Chapters, TheListsCountIsBoundedByWhatItsBoxHolds) {
  MovieSpec movie;
  TrackSpec audio;
  audio.handler = "soun";
  audio.sizes = {10};
  movie.tracks = {audio};
  movie.extra_moov = [](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      // Claims a million chapters and holds two entries (each at least a time and a length).
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) { c.U8(0).U32(1000000).U64(0).U8(1).Str("a").U64(7).U8(0); });
    });
  };
  auto opened = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
  ASSERT_EQ(opened.status, MP4_OK);
  // The entries take 10 and 9 bytes. At no less than 9 bytes per entry, the 19 bytes hold at most
  // two, and the claimed million is cut down to that.
  EXPECT_EQ(nqmp4corefile_get_chapter_count(opened.file.get()), 2u);
  uint64_t start = 0, end = 0;
  char title[8];
  ASSERT_EQ(nqmp4corefile_get_chapter(opened.file.get(), 1, &start, &end, title, 7), MP4_OK);
  EXPECT_EQ(start, 7u);
  EXPECT_STREQ(title, "");

  // A list whose third entry is cut off by the end of the file (the entries are not bounded by the
  // box): the second is then the last one that can be read.
  movie.moov_first = false;
  movie.extra_moov = [](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
        // Three entries of 10 bytes make 30, which leaves room for three at 9 bytes each, so the
        // count stands. The last title claims five bytes and has one.
        c.U8(0).U32(3).U64(0).U8(1).Str("a").U64(7).U8(1).Str("b").U64(9).U8(5).Str("x");
      });
    });
  };
  auto cut = nqtest::OpenBytes(nqtest::BuildMovie(movie).bytes);
  ASSERT_EQ(cut.status, MP4_OK);
  // The count does not depend on reading the entries, so it includes the one that is cut off.
  ASSERT_EQ(nqmp4corefile_get_chapter_count(cut.file.get()), 3u);
  ASSERT_EQ(nqmp4corefile_get_chapter(cut.file.get(), 1, &start, &end, title, 7), MP4_OK);
  EXPECT_EQ(start, 7u);
  EXPECT_STREQ(title, "b");
  // The damage shows as MP4_END_OF_FILE on the entry concerned; the entry before it was read in
  // full just above.
  EXPECT_EQ(nqmp4corefile_get_chapter(cut.file.get(), 2, &start, &end, title, 7), MP4_END_OF_FILE);
}

}  // namespace

namespace {

// These boxes have version and flags, then a packed language and a string without a length: it
// ends at its zero. The year box differs in having neither language nor string.
TEST(Tags, ThreeGppStringsAndYear) {
  auto opened = OpenMovie([](BoxWriter& m) {
    m.Box("udta", [](BoxWriter& u) {
      // The byte order mark announces UTF-16; without one, as in "perf" below, the string is
      // UTF-8. The closing zero unit is not part of the title.
      u.FullBox("titl", 0, 0, [](BoxWriter& b) { b.U16(0x15C7).Str(Be16({0xFEFF, 'T', 0x00E9, 0})); });
      u.FullBox("perf", 0, 0, [](BoxWriter& b) { b.U16(0x15C7).CStr("Performer"); });
      u.FullBox("albm", 0, 0, [](BoxWriter& b) { b.U16(0x15C7).CStr("Album").U8(4); });  // and its track number
      // The year is a plain 16-bit number, so the tag is an integer, while a date from a QuickTime
      // string is text under the same key.
      u.FullBox("yrrc", 0, 0, [](BoxWriter& b) { b.U16(2021); });
      u.FullBox("yrrc", 0, 0, [](BoxWriter& b) { b.U8(7); });  // too short: left out
    });
  });
  ASSERT_EQ(opened.status, MP4_OK);
  const std::vector<Tag> expected = {
      {"title", MP4_TAG_TEXT, "T\xC3\xA9"},
      {"performer", MP4_TAG_TEXT, "Performer"},
      {"album", MP4_TAG_TEXT, "Album"},
      {"date", MP4_TAG_INTEGER, "2021"},
  };
  // One "date" is expected from two year boxes, since the second holds a single byte where two are
  // needed.
  EXPECT_EQ(TagsOf(opened.file.get()), expected);
}

}  // namespace

namespace {

// A chapter list whose user data ends before it does (a box after the "udta" in "moov" whose
// bytes read as entries): the list is cut at the end of the user data, and its count bounded by
// what the cut list can hold (an entry at least a time and a length byte).
TEST(Chapters, AListClaimingMoreThanItsUserDataIsCutThere) {
  for (uint32_t short_by : {0u, 12u}) {
    SCOPED_TRACE(short_by);
    MovieSpec movie;
    TrackSpec audio;
    audio.handler = "soun";
    audio.sizes = {10};
    movie.tracks = {audio};
    movie.moov_first = false;
    // Version 1: 10 bytes an entry with a one-character title, 11 with two.
    const uint32_t chpl_size = 12 + 5 + 10 + 10 + 11;
    movie.extra_moov = [&](BoxWriter& m) {
      m.Box("udta", [&](BoxWriter& u) {
        u.FullBox("chpl", 1, 0, [](BoxWriter& c) {
          c.U8(0).U32(3).U64(0).U8(1).Str("a").U64(7).U8(1).Str("b").U64(9).U8(2).Str("xy");
        });
      }, nqtest::BoxSize::Declared(8 + chpl_size - short_by));
      // Bytes the cut-off entry would read on into.
      m.Box("free", [](BoxWriter& f) { f.Zeros(32); });
    };
    std::vector<uint8_t> bytes = nqtest::BuildMovie(movie).bytes;
    auto opened = nqtest::OpenBytes(bytes);
    ASSERT_EQ(opened.status, MP4_OK);
    // All three, then two once 12 bytes are cut: 31 bytes after the count hold three entries of
    // 9 bytes at least, 19 only two.
    const uint32_t want = short_by == 0 ? 3u : 2u;
    EXPECT_EQ(nqmp4corefile_get_chapter_count(opened.file.get()), want);
    uint64_t start = 0, end = 0;
    char title[8];
    EXPECT_EQ(nqmp4corefile_get_chapter(opened.file.get(), want, &start, &end, title, 7), MP4_ERROR);
    if (short_by == 0) {
      ASSERT_EQ(nqmp4corefile_get_chapter(opened.file.get(), 2, &start, &end, title, 7), MP4_OK);
      EXPECT_STREQ(title, "xy");
    } else {
      // The cut leaves 19 bytes of entries: the second entry's title byte lies past the box, and
      // is not read from there.
      EXPECT_EQ(nqmp4corefile_get_chapter(opened.file.get(), 1, &start, &end, title, 7), MP4_END_OF_FILE);
      ASSERT_EQ(nqmp4corefile_get_chapter(opened.file.get(), 0, &start, &end, title, 7), MP4_OK);
      EXPECT_STREQ(title, "a");
    }
  }
}

}  // namespace
