// `nqmp4 boxes`: the box tree as the file holds it, read with plain file reads so that it also
// shows files the library cannot open, and where their tree breaks.
#include "boxes.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "errors.h"
#include "json_writer.h"

namespace nqmp4tool {

// Converts the four type bytes one by one. For example 0xA9 becomes the two bytes 0xC2 0xA9, so
// the result can be longer than four chars. Bytes that become '?' can't be recovered, so two
// different types may give the same text.
std::string TypeText(const uint8_t* t) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = t[i];
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else if (c >= 0xA0) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += '?';
    }
  }
  return s;
}

namespace {

// Boxes read whole to show their fields; bigger ones are shown by their header (tables read their
// first entries only).
constexpr uint64_t kSmallBox = 64 * 1024;
// Table entries shown without --full.
constexpr uint32_t kShownEntries = 5;

// Reads at absolute offsets from a file it does not own; the caller keeps the FILE open while the
// Reader is in use. Each read seeks first, so no read depends on where the previous one stopped.
class Reader {
 public:
  explicit Reader(FILE* file, uint64_t size) : file_(file), size_(size) {}
  uint64_t size() const { return size_; }
  // Exactly `n` bytes at `offset`, or false.
  bool Read(uint64_t offset, void* out, size_t n) {
    // Comparing n with size_ - offset instead of adding offset + n keeps a huge offset from the
    // file from wrapping around; the first test makes that subtraction valid.
    if (offset > size_ || n > size_ - offset) return false;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, file_) == n;
  }

 private:
  FILE* file_;
  uint64_t size_;
};

// Big-endian value of n bytes, for n up to 4; with more, the leading bytes would be shifted out of
// the 32 bits. The bytes 00 01 02 give 258.
uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Be64(const uint8_t* p) { return (uint64_t{Be(p, 4)} << 32) | Be(p + 4, 4); }

// A box type as text: Latin-1 (the "©" of QuickTime) as UTF-8, other bytes outside printing ASCII
// as '?'.
struct Field {
  std::string key;
  std::string text;
  // Tells whether value holds the field. Str leaves value at 0, while Num also fills text, so
  // PrintText can print text for both kinds.
  bool number;
  uint64_t value;
};

struct Node {
  // Counted from the start of the file, not from the parent.
  uint64_t offset = 0;
  // Header included. For a box that runs past its parent this is the part that fits, and the size
  // it claims is kept in the field "declared_size".
  uint64_t size = 0;
  // 8, or 16 when the box carries a 64-bit size.
  uint32_t header = 0;
  std::string type;
  std::vector<Field> fields;
  std::vector<std::vector<uint64_t>> entries;  // table entries shown
  // Names keep their '*' width mark here; WriteJson strips it when writing.
  std::vector<std::string> entry_names;        // the columns of an entry
  std::vector<Node> children;
  std::string error;  // where the tree breaks inside this box
  uint64_t trailing = 0;  // bytes after the last child too few for a box header
};

void Num(Node& n, const char* key, uint64_t v) { n.fields.push_back({key, std::to_string(v), true, v}); }
void Str(Node& n, const char* key, const std::string& v) { n.fields.push_back({key, v, false, 0}); }

// Builds the tree by mutual work of two methods: List reads one box header after another, Describe
// adds the fields of that box and says where its children start, and List calls itself on that
// range. The Reader is held by reference and must outlive the Walker.
struct Walker {
  Reader& in;
  bool full;

  // Bytes of the payload up to `limit`.
  std::vector<uint8_t> Payload(const Node& n, uint64_t limit) {
    const uint64_t length = std::min<uint64_t>(n.size - n.header, limit);
    std::vector<uint8_t> bytes(length);
    // A failed read gives an empty vector, so every length test in Describe fails and the box is
    // shown without those fields.
    if (!in.Read(n.offset + n.header, bytes.data(), bytes.size())) bytes.clear();
    return bytes;
  }

  // A table of `count` entries of `width` bytes from `at` in the payload; `columns` names the
  // 32-bit words of an entry (a 64-bit column is named with a trailing '*').
  void Table(Node& n, uint64_t at, uint32_t count, uint32_t width, std::vector<std::string> columns) {
    // The count as the table claims it, even when fewer entries fit; PrintText works out from it
    // how many are not shown.
    Num(n, "entry_count", count);
    const uint64_t payload = n.size - n.header;
    if (at > payload) return;
    // Whole entries that the payload has room for: 48 payload bytes with the table at 8 and a
    // width of 8 give 5. This bounds the loop below, whatever count claims.
    const uint64_t fit = (payload - at) / width;
    if (fit < count) Num(n, "entries_that_fit", fit);
    const uint64_t shown = std::min<uint64_t>(std::min<uint64_t>(count, fit), full ? UINT64_MAX : kShownEntries);
    // Set before any row is read, so a table without entries still comes out as an empty array in
    // the JSON.
    n.entry_names = columns;
    std::vector<uint8_t> e(width);
    // One row per entry. The widths of the columns must add up to width, as the row is cut out of
    // a buffer of that size; a 20-byte edit, for example, is 8 + 8 + 4.
    for (uint64_t i = 0; i < shown; ++i) {
      if (!in.Read(n.offset + n.header + at + i * width, e.data(), width)) break;
      std::vector<uint64_t> row;
      size_t p = 0;
      for (const std::string& c : columns) {
        if (!c.empty() && c.back() == '*') {
          row.push_back(Be64(&e[p]));
          p += 8;
        } else if (!c.empty() && c.back() == '2') {
          row.push_back(Be(&e[p], 2));
          p += 2;
        } else {
          row.push_back(Be(&e[p], 4));
          p += 4;
        }
      }
      n.entries.push_back(row);
    }
  }

  // Fields of the box; returns how many payload bytes come before its children (or -1: no
  // children).
  int64_t Describe(Node& n, const std::string& parent) {
    const std::string& t = n.type;
    static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "udta",
                                        "tref", "mvex", "moof", "traf", "mfra", "ilst", "sinf", "schi",
                                        "gmhd", "wave", "tapt", "edts", "----"};
    for (const char* c : kContainers)
      if (t == c) return 0;
    if (parent == "ilst") return 0;  // an item: "data", "mean", "name"
    const bool small = n.size - n.header <= kSmallBox;
    // A big box gives just its first 64 bytes, enough for the counts at the head of a table; Table
    // reads the entries from the file by itself. Each branch below must check have() before it
    // indexes p.
    std::vector<uint8_t> p = Payload(n, small ? kSmallBox : 64);
    auto have = [&](size_t k) { return p.size() >= k; };
    const uint8_t version = have(1) ? p[0] : 0;
    if (t == "ftyp" && have(8)) {
      Str(n, "major_brand", TypeText(&p[0]));
      Num(n, "minor_version", Be(&p[4], 4));
      std::string brands;
      // Brands fill the rest of the payload, four bytes each: 20 bytes of payload leave 12 after
      // the first two fields, so three brands. A remainder shorter than four bytes is skipped.
      for (size_t i = 8; i + 4 <= p.size(); i += 4) brands += (brands.empty() ? "" : ",") + TypeText(&p[i]);
      Str(n, "compatible_brands", brands);
    } else if (t == "mvhd" || t == "mdhd" || t == "tkhd") {
      const bool v1 = version == 1;
      // The bytes needed up to the end of the duration in "tkhd", whose duration ends last of the
      // three: 20 + 8 + 8 in version 1, 12 + 8 + 4 in version 0. The other two boxes end theirs
      // earlier, so one limit serves all.
      const size_t need = v1 ? 36 : 24;
      if (!have(need)) return -1;
      Num(n, "version", version);
      if (t == "tkhd") Num(n, "flags", Be(&p[1], 3));
      const uint64_t created = v1 ? Be64(&p[4]) : Be(&p[4], 4);
      const uint64_t modified = v1 ? Be64(&p[12]) : Be(&p[8], 4);
      Str(n, "creation_time", Iso8601From1904(created));
      Str(n, "modification_time", Iso8601From1904(modified));
      // Version 1 stores both dates in 8 bytes instead of 4, which moves what follows by 8.
      const size_t at = v1 ? 20 : 12;
      if (t == "tkhd") {
        Num(n, "track_id", Be(&p[at], 4));
        // In "tkhd" four reserved bytes stand between the track id and the duration, hence at + 8
        // here and at + 4 in the other two boxes.
        Num(n, "duration", v1 ? Be64(&p[at + 8]) : Be(&p[at + 8], 4));
        const size_t wh = v1 ? 88 : 76;
        if (have(wh + 8)) {
          // Width and height are 16.16 fixed point; the shift keeps the whole pixels, so
          // 0x07800000 gives 1920.
          Num(n, "width", Be(&p[wh], 4) >> 16);
          Num(n, "height", Be(&p[wh + 4], 4) >> 16);
        }
      } else {
        Num(n, "timescale", Be(&p[at], 4));
        Num(n, "duration", v1 ? Be64(&p[at + 4]) : Be(&p[at + 4], 4));
        if (t == "mdhd" && have(at + (v1 ? 14 : 10))) {
          const uint32_t lang = Be(&p[at + (v1 ? 12 : 8)], 2);
          std::string code;
          // Three letters of 5 bits each, highest first, stored as their distance from 0x60.
          // 0x55C4 splits into 21, 14 and 4, which gives "und".
          for (int s = 10; s >= 0; s -= 5) code += static_cast<char>(((lang >> s) & 31) + 0x60);
          Str(n, "language", code);
        }
        if (t == "mvhd" && have(at + (v1 ? 88 : 84))) Num(n, "next_track_id", Be(&p[at + (v1 ? 84 : 80)], 4));
      }
    } else if (t == "hdlr" && have(12)) {
      Str(n, "handler_type", TypeText(&p[8]));
      std::string name;
      size_t from = 24;
      size_t to = p.size();
      // QuickTime writes a counted string, ISO a zero-terminated one.
      if (p.size() > 24 && p[24] < 0x20 && p[24] <= p.size() - 25) {
        // The first byte is taken as a count when it is below the printable range and that many
        // bytes follow. A first byte of 12 selects bytes 25 to 36; otherwise the name starts at 24
        // and runs to a zero byte or the end of the payload.
        from = 25;
        to = 25 + p[24];
      }
      for (size_t i = from; i < to && p[i] != 0; ++i) name += static_cast<char>(p[i]);
      if (!name.empty()) Str(n, "name", name);
    } else if (t == "stsd" && have(8)) {
      Num(n, "version", version);
      Num(n, "entry_count", Be(&p[4], 4));
      // The sample entries are boxes that follow version, flags and the entry count, so they are
      // listed as children.
      return 8;
    } else if (t == "dref" && have(8)) {
      Num(n, "entry_count", Be(&p[4], 4));
      return 8;
    } else if (t == "meta") {
      // The QuickTime form has no version and flags.
      return have(8) && (TypeText(&p[4]) == "hdlr" || TypeText(&p[4]) == "keys" || TypeText(&p[4]) == "ilst") ? 0 : 4;
    } else if (parent == "stsd") {
      // Sample entries: visual and audio fields, then child boxes.
      if (have(8)) Num(n, "data_reference_index", Be(&p[6], 2));
      if (parent == "stsd" && (t == "avc1" || t == "avc3" || t == "hvc1" || t == "hev1" || t == "mp4v" ||
                               t == "encv" || t == "jpeg" || t == "s263" || t == "av01" || t == "vp09")) {
        if (have(28)) {
          Num(n, "width", Be(&p[24], 2));
          Num(n, "height", Be(&p[26], 2));
        }
        // The fixed part of a visual sample entry; boxes such as "avcC" start after it.
        return 78;
      }
      if (t == "mp4a" || t == "enca" || t == "ac-3" || t == "ec-3" || t == "alac" || t == "samr" ||
          t == "sawb" || t == "Opus" || t == "fLaC" || t == "lpcm" || t == "sowt" || t == "twos") {
        if (!have(28)) return -1;
        const uint32_t sound_version = Be(&p[8], 2);
        Num(n, "channels", Be(&p[16], 2));
        Num(n, "sample_size", Be(&p[18], 2));
        Num(n, "sample_rate", Be(&p[24], 4) >> 16);
        // The fixed part is 28 bytes; version 1 of the QuickTime sound description adds 16 and
        // version 2 adds 36. A wrong skip here would make List read field bytes as box headers.
        return sound_version == 1 ? 44 : sound_version == 2 ? 64 : 28;
      }
      // The layout of other sample entries isn't known here, so their content isn't searched for
      // boxes.
      return -1;
    } else if ((t == "stts" || t == "ctts") && have(8)) {
      Num(n, "version", version);
      Table(n, 8, Be(&p[4], 4), 8, {"sample_count", t == "stts" ? "sample_delta" : "sample_offset"});
    } else if (t == "stsc" && have(8)) {
      Table(n, 8, Be(&p[4], 4), 12, {"first_chunk", "samples_per_chunk", "sample_description_index"});
    } else if ((t == "stco" || t == "stss") && have(8)) {
      Table(n, 8, Be(&p[4], 4), 4, {t == "stco" ? "chunk_offset" : "sample_number"});
    } else if (t == "co64" && have(8)) {
      Table(n, 8, Be(&p[4], 4), 8, {"chunk_offset*"});
    } else if (t == "stsz" && have(12)) {
      Num(n, "sample_size", Be(&p[4], 4));
      Num(n, "sample_count", Be(&p[8], 4));
      // A size other than 0 applies to every sample and no table follows. With a table, Table adds
      // "entry_count", so the box then has the count under two names.
      if (Be(&p[4], 4) == 0) Table(n, 12, Be(&p[8], 4), 4, {"entry_size"});
    } else if (t == "stz2" && have(12)) {
      Num(n, "field_size", p[7]);
      Num(n, "sample_count", Be(&p[8], 4));
    } else if (t == "elst" && have(8)) {
      Num(n, "version", version);
      // Version 1 widens the duration and the media time to 64 bits, which makes an edit 20 bytes
      // instead of 12.
      if (version == 1) {
        Table(n, 8, Be(&p[4], 4), 20, {"segment_duration*", "media_time*", "media_rate"});
      } else {
        Table(n, 8, Be(&p[4], 4), 12, {"segment_duration", "media_time", "media_rate"});
      }
    } else if (t == "chpl" && have(9)) {
      Num(n, "version", version);
      Num(n, "chapter_count", Be(&p[5], 4));
    } else if (t == "keys" && have(8)) {
      Num(n, "entry_count", Be(&p[4], 4));
    } else if (t == "data" && have(8)) {
      Num(n, "data_type", Be(&p[0], 4));
      Num(n, "value_size", n.size - n.header - 8);
      // Short UTF-8 text is shown as it is.
      if (Be(&p[0], 4) == 1 && p.size() - 8 <= 200) Str(n, "value", std::string(p.begin() + 8, p.end()));
    } else if (t == "avcC" && have(5)) {
      Num(n, "profile", p[1]);
      Num(n, "level", p[3]);
      // The low two bits hold the length minus one: 0xFF gives 4.
      Num(n, "nal_length_size", (p[4] & 3) + 1);
    } else if (t == "mfhd" && have(8)) {
      Num(n, "sequence_number", Be(&p[4], 4));
    } else if (t == "tfhd" && have(8)) {
      Num(n, "flags", Be(&p[1], 3));
      Num(n, "track_id", Be(&p[4], 4));
    } else if (t == "trun" && have(8)) {
      Num(n, "flags", Be(&p[1], 3));
      Num(n, "sample_count", Be(&p[4], 4));
    } else if (t == "trex" && have(8)) {
      Num(n, "track_id", Be(&p[4], 4));
    } else if (parent == "tref") {
      std::string ids;
      // A reference box is a plain list of 32-bit track ids, so 8 bytes of payload name two
      // tracks.
      for (size_t i = 0; i + 4 <= p.size(); i += 4) ids += (ids.empty() ? "" : ",") + std::to_string(Be(&p[i], 4));
      Str(n, "track_ids", ids);
    }
    return -1;
  }

  // Reads the boxes from `start` to `end` into `out`; a box that does not fit ends the list with
  // an error on `owner`.
  void List(uint64_t start, uint64_t end, const std::string& parent, std::vector<Node>* out, std::string* error,
            uint64_t* trailing, int depth) {
    uint64_t at = start;
    while (at < end) {
      // Too few bytes for a header is recorded as trailing and isn't an error; a QuickTime "udta"
      // may end with a 32-bit zero, which gives 4 here.
      if (end - at < 8) {
        *trailing = end - at;
        return;
      }
      // Room for the 8-byte header and the 64-bit size that may follow it.
      uint8_t h[16];
      if (!in.Read(at, h, 8)) {
        *error = "the file ends inside a box header at offset " + std::to_string(at);
        return;
      }
      Node n;
      n.offset = at;
      n.header = 8;
      n.type = TypeText(h + 4);
      // The items of an "mdta" list are typed by their key's index (from 1) in "keys".
      if (parent == "ilst" && Be(h + 4, 4) < 0x10000) n.type = "key " + std::to_string(Be(h + 4, 4));
      uint64_t size = Be(h, 4);
      // A 32-bit size of 1 means that the real size stands in the 8 bytes after the type.
      if (size == 1) {
        if (!in.Read(at + 8, h + 8, 8)) {
          *error = "the file ends inside the 64-bit size of \"" + n.type + "\" at offset " + std::to_string(at);
          return;
        }
        size = Be64(h + 8);
        n.header = 16;
      } else if (size == 0) {
        size = end - at;  // to the end of the enclosing box or the file
      }
      // A size below the header would place the next box inside this one, and a 64-bit size of 0
      // would keep the loop at the same offset. The list ends here, without adding the box.
      if (size < n.header) {
        *error = "\"" + n.type + "\" at offset " + std::to_string(at) + " has size " + std::to_string(size) +
                 ", less than its header";
        return;
      }
      n.size = size;
      // The box is kept with what its parent holds of it. "declared_size" is added in this case
      // alone, and ReadMovieFacts relies on it to recognise a box that was cut.
      if (size > end - at) {
        n.size = end - at;
        Num(n, "declared_size", size);
        n.error = "declares " + std::to_string(size) + " bytes; only " + std::to_string(end - at) +
                  (end == in.size() ? " remain in the file" : " remain in its parent");
      }
      // The depth limit bounds the recursion on deeply nested files: a box at depth 32 is listed
      // without its own fields or children.
      const int64_t skip = depth < 32 ? Describe(n, parent) : -1;
      // The children's start must lie within the payload; if the fixed part is longer than the
      // box, no children are read.
      if (skip >= 0 && n.error.empty() && static_cast<uint64_t>(skip) <= n.size - n.header) {
        List(n.offset + n.header + skip, n.offset + n.size, n.type, &n.children, &n.error, &n.trailing, depth + 1);
      } else if (skip >= 0 && !n.error.empty()) {
        // A box cut off: what it does hold is still shown.
        std::string inner;
        // An error found among the children goes into inner and is dropped, so n.error keeps
        // saying how much of this box is absent.
        List(n.offset + n.header + std::min<uint64_t>(skip, n.size - n.header), n.offset + n.size, n.type,
             &n.children, &inner, &n.trailing, depth + 1);
      }
      out->push_back(std::move(n));
      // After a box that was cut there is nothing left to read at this level, and adding its
      // claimed size to at could wrap around. An error inside a box whose own size fits doesn't
      // stop the list, so its siblings are still shown.
      if (!out->back().error.empty() && out->back().size != size) return;
      at += size;
    }
  }
};

void PrintText(const Node& n, int depth) {
  std::printf("%*s%s @%" PRIu64 " size %" PRIu64, depth * 2, "", n.type.c_str(), n.offset, n.size);
  for (const Field& f : n.fields) {
    // Text from the file: control bytes are not written to the terminal, and text with spaces is
    // quoted.
    std::string text = f.text;
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // Quotes keep a text with spaces apart from the next key=value pair on the line.
    if (!f.number && text.find(' ') != std::string::npos) text = "\"" + text + "\"";
    std::printf(" %s=%s", f.key.c_str(), text.c_str());
  }
  std::printf("\n");
  if (!n.entries.empty()) {
    std::printf("%*s  entries:", depth * 2, "");
    for (size_t r = 0; r < n.entries.size(); ++r) {
      // Rows of several columns are parted by a bar, as in "3 1000 | 2 3000"; rows of one column
      // need just a space.
      std::printf("%s", r == 0 ? " " : n.entries[r].size() > 1 ? " | " : " ");
      for (size_t i = 0; i < n.entries[r].size(); ++i) std::printf("%s%" PRIu64, i ? " " : "", n.entries[r][i]);
    }
    // Looks for the field that holds the full count, to tell how many rows were left out: a count
    // of 12 with 5 rows shown gives 7 more. "stsz" has both "sample_count" and "entry_count", so
    // the break keeps the note from being printed twice.
    for (const Field& f : n.fields) {
      const bool more = (f.key == "entry_count" || f.key == "sample_count") && f.value > n.entries.size();
      if (more && (f.key == "entry_count" || n.entry_names.size() == 1)) {
        std::printf(" ... (%" PRIu64 " more; --full shows all)", f.value - n.entries.size());
        break;
      }
    }
    std::printf("\n");
  }
  for (const Node& c : n.children) PrintText(c, depth + 1);
  if (n.trailing != 0) std::printf("%*s(%" PRIu64 " bytes after the last box)\n", depth * 2 + 2, "", n.trailing);
  if (!n.error.empty()) std::printf("%*s!! %s\n", depth * 2 + 2, "", n.error.c_str());
}

// Writes a node as one object and calls itself for the children. Numeric fields become JSON
// numbers and the rest strings; empty parts such as error, trailing bytes and children are left
// out.
void WriteJson(JsonWriter& j, const Node& n) {
  j.BeginObject().Field("type", n.type).Field("offset", n.offset).Field("size", n.size);
  j.Field("header_size", n.header);
  for (const Field& f : n.fields) {
    if (f.number) {
      j.Field(f.key.c_str(), f.value);
    } else {
      j.Field(f.key.c_str(), f.text);
    }
  }
  // Tests the names and not the rows, since the names are what marks a node as a table.
  if (!n.entry_names.empty()) {
    j.Key("entries").BeginArray();
    for (const auto& row : n.entries) {
      j.BeginObject();
      for (size_t i = 0; i < row.size(); ++i) {
        std::string name = n.entry_names[i];
        if (!name.empty() && name.back() == '*') name.pop_back();
        j.Field(name.c_str(), row[i]);
      }
      j.EndObject();
    }
    j.EndArray();
  }
  if (n.trailing != 0) j.Field("trailing_bytes", n.trailing);
  if (!n.error.empty()) j.Field("error", n.error);
  if (!n.children.empty()) {
    j.Key("children").BeginArray();
    for (const Node& c : n.children) WriteJson(j, c);
    j.EndArray();
  }
  j.EndObject();
}

// Lets unique_ptr close the file on every return; it isn't called for a null pointer, so a failed
// fopen needs no care.
struct Closer {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Returns false when the path is not a regular file or can't be opened. A broken tree still
// returns true, with the boxes read so far in top and the reason in error or in the node
// concerned, so callers must look there too.
bool ReadTree(const std::string& path, bool full, std::vector<Node>* top, std::string* error, uint64_t* size,
              uint64_t* trailing) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  *size = static_cast<uint64_t>(st.st_size);
  Reader in(file.get(), *size);
  Walker walker{in, full};
  // The whole file is treated as the payload of a box without a type, hence the empty parent.
  walker.List(0, *size, "", top, error, trailing, 0);
  return true;
}

}  // namespace

std::string Iso8601From1904(uint64_t seconds) {
  // 1904-01-01 to 1970-01-01: 66 years with 17 leap days.
  constexpr int64_t kOffset = 2082844800;
  const int64_t unix_time = static_cast<int64_t>(seconds) - kOffset;
  // Civil date from days since 1970 (proleptic Gregorian).
  int64_t days = unix_time / 86400;
  int64_t rest = unix_time % 86400;
  // Division rounds towards zero, so a time before 1970 leaves a negative rest. One second before
  // 1970 gives days 0 and rest -1, corrected to day -1 and 86399, which is 23:59:59 of 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so it
  // doesn't shift the months before it.
  days += 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
  // for negative days, which keeps doe in 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. For 1970-01-01, days is 719468, era 4, doe
  // 135080 and yoe 369, so y is 1969 counted from March.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and 153 days span five of them. In the same example doy is 306,
  // which gives mp 10, d 1 and m 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 in the
  // example.
  if (m <= 2) ++y;
  char text[64];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64 ":%02" PRId64 "Z",
                y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
  return text;
}

// Fills facts from the box tree and returns false only when ReadTree does. Nothing is reset first:
// what the file doesn't show keeps the value it had, and brands are appended, so pass a fresh
// object.
bool ReadMovieFacts(const std::string& path, MovieFacts* facts) {
  std::vector<Node> top;
  std::string error;
  uint64_t trailing = 0;
  if (!ReadTree(path, false, &top, &error, &facts->file_size, &trailing)) return false;
  auto find = [](const std::vector<Field>& fields, const char* key) -> const Field* {
    for (const Field& f : fields)
      if (f.key == key) return &f;
    return nullptr;
  };
  for (const Node& n : top) {
    // Takes the first "ftyp" whose fields could be read. Describe adds its three fields together,
    // so finding "major_brand" means the two lookups below can't give null.
    if (n.type == "ftyp" && !facts->have_brands && find(n.fields, "major_brand") != nullptr) {
      facts->have_brands = true;
      facts->major_brand = find(n.fields, "major_brand")->text;
      facts->minor_version = static_cast<uint32_t>(find(n.fields, "minor_version")->value);
      const std::string brands = find(n.fields, "compatible_brands")->text;
      size_t at = 0;
      // Splits the list that Describe joined: "isom,mp42" gives two brands, an empty text gives
      // none.
      while (at < brands.size()) {
        size_t comma = brands.find(',', at);
        if (comma == std::string::npos) comma = brands.size();
        facts->compatible_brands.push_back(brands.substr(at, comma - at));
        at = comma + 1;
      }
    }
    const Field* declared = find(n.fields, "declared_size");
    if (n.type != "moov" && declared != nullptr && facts->cut_type.empty()) {
      facts->cut_type = n.type;
      facts->cut_offset = n.offset;
      facts->cut_declared_size = declared->value;
    }
    if (n.type == "moov") {
      facts->have_moov = true;
      // Set when "moov" itself runs past the end of the file or when its direct list of children
      // breaks off; an error deeper down stays on the deeper node.
      if (!n.error.empty()) facts->moov_cut_off = true;
      for (const Node& c : n.children) {
        // A "mvhd" too short for its fields has no "timescale", and is passed over as if absent.
        if (c.type != "mvhd" || find(c.fields, "timescale") == nullptr) continue;
        facts->have_header = true;
        // Seconds since 1904, read back from the node's own fields is lossy: read them again.
        facts->timescale = static_cast<uint32_t>(find(c.fields, "timescale")->value);
        facts->duration = find(c.fields, "duration")->value;
        // ReadTree has closed its file by now, so the header is opened again. If this fails, the
        // time scale and duration stay set and the dates are left as they were.
        std::unique_ptr<FILE, Closer> file(std::fopen(path.c_str(), "rb"));
        uint8_t p[24];
        if (file) {
          Reader in(file.get(), facts->file_size);
          if (in.Read(c.offset + c.header, p, sizeof p)) {
            const bool v1 = p[0] == 1;
            facts->creation_time = v1 ? Be64(&p[4]) : Be(&p[4], 4);
            facts->modification_time = v1 ? Be64(&p[12]) : Be(&p[8], 4);
            // A duration with all bits set means unknown, and the width depends on the version:
            // 0xFFFFFFFF counts as unknown in version 0 but is an ordinary value in version 1.
            facts->duration_unknown = facts->duration == (v1 ? UINT64_MAX : uint64_t{UINT32_MAX});
          }
        }
      }
    }
  }
  return true;
}

// Tells whether the sample table of the given track has a "stz2" box. False also covers a file
// that can't be read and a track that isn't found.
bool TrackSizesInStz2(const std::string& path, uint32_t track_id) {
  std::vector<Node> top;
  std::string error;
  uint64_t size = 0, trailing = 0;
  if (!ReadTree(path, false, &top, &error, &size, &trailing)) return false;
  // The path moov/trak/mdia/minf/stbl, in the trak whose "tkhd" names the track.
  auto child = [](const Node& n, const char* type) -> const Node* {
    for (const Node& c : n.children)
      if (c.type == type) return &c;
    return nullptr;
  };
  for (const Node& moov : top) {
    if (moov.type != "moov") continue;
    for (const Node& trak : moov.children) {
      if (trak.type != "trak") continue;
      const Node* tkhd = child(trak, "tkhd");
      if (tkhd == nullptr) continue;
      bool named = false;
      for (const Field& f : tkhd->fields) named = named || (f.key == "track_id" && f.value == track_id);
      if (!named) continue;
      const Node* n = &trak;
      // Goes down one level per name; n becomes null at the first one absent, so a non-null n
      // after the loop is the "stz2" box.
      for (const char* type : {"mdia", "minf", "stbl", "stz2"}) {
        n = child(*n, type);
        if (n == nullptr) break;
      }
      if (n != nullptr) return true;
    }
  }
  return false;
}

// Prints the tree as text or JSON. A break in the tree is part of the output and still ends with
// kExitOk; failure is reported for an address or a file that ReadTree can't open.
int RunBoxes(const Options& o) {
  std::vector<Node> top;
  std::string error;
  uint64_t size = 0;
  uint64_t trailing = 0;
  if (o.file.find("://") != std::string::npos)
    return ReportFailure(o, MP4_ERROR, "boxes reads local files only, not addresses");
  if (!ReadTree(o.file, o.full, &top, &error, &size, &trailing)) return ReportFileError(o, MP4_ERROR);
  if (o.json) {
    // The whole document is built in memory and written at the end, in one piece.
    JsonWriter j;
    j.BeginObject().Field("file", o.name).Field("size", size);
    j.Key("boxes").BeginArray();
    for (const Node& n : top) WriteJson(j, n);
    j.EndArray();
    if (trailing != 0) j.Field("trailing_bytes", trailing);
    if (!error.empty()) j.Field("error", error);
    j.EndObject();
    std::fputs(j.Text().c_str(), stdout);
    std::fputc('\n', stdout);
    return kExitOk;
  }
  std::printf("%s: %" PRIu64 " bytes\n", o.name.c_str(), size);
  for (const Node& n : top) PrintText(n, 0);
  if (trailing != 0) std::printf("(%" PRIu64 " bytes after the last box)\n", trailing);
  if (!error.empty()) std::printf("!! %s\n", error.c_str());
  return kExitOk;
}

}  // namespace nqmp4tool
