/*
 * Gathers the movie's metadata items into one list and turns their stored bytes into values on
 * demand. Build copies the items and allocates a parallel array of empty values; Get looks up an
 * index and calls Load when that value is still empty. Load reads the bytes through a clone of the
 * stream, converts them as the item's encoding asks, and leaves the result in the table, which
 * owns it. Build has to come before Get, since Get fails while there is no value array.
 */
#include "movie/tag_table.h"

#include <cstdio>
#include <cstring>

#include "api/nqmp4core_types.h"
#include "box/box.h"
#include "movie/metadata_box.h"
#include "movie/movie_box.h"
#include "movie/user_data_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"

namespace {

// Writes one code point and returns the bytes used, 1 to 4, without a terminator; the caller must
// have the room. U+00E9 takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
uint32_t PutUtf8(uint32_t code_point, uint8_t* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<uint8_t>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (code_point >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (code_point >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (code_point >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
  return 4;
}

// The upper half of Mac Roman, as Unicode code points.
const uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// ID3v1 genres, which "gnre" counts from 1.
const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native US", "Cabaret", "New Wave", "Psychedelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock",
};

// Copies a string with its zero into an NQMalloc buffer, so that Load can hand it over like the
// other converted values. `length` leaves the zero out and is not set when memory runs out.
uint8_t* Text(const char* text, uint32_t* length) {
  const auto n = static_cast<uint32_t>(std::strlen(text));
  auto* out = static_cast<uint8_t*>(NQMalloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, n + 1);
  *length = n;
  return out;
}

bool HasByteOrderMark(const uint8_t* data, uint32_t size) {
  return size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE));
}

// "loci": version and flags, language, a zero-terminated place name (UTF-8,
// or UTF-16 behind a byte order mark), a role byte, then longitude, latitude
// and altitude in 16.16 fixed point. Written as "©xyz" text is, with the
// altitude when there is one and the place name after the slash.
uint8_t* LocationText(const uint8_t* data, uint32_t size, uint32_t* length) {
  // Four bytes of version and flags and two of language come before the name.
  uint32_t at = 6;
  uint32_t name_start = at;
  uint32_t name_end = at;
  if (size >= 8 && data[at] == 0xFE && data[at + 1] == 0xFF) {
    while (at + 1 < size && (data[at] != 0 || data[at + 1] != 0)) at += 2;
    name_end = at;
    at += 2;
  } else {
    while (at < size && data[at] != 0) ++at;
    name_end = at;
    at += 1;
  }
  // The role byte and three 4-byte numbers need 13 bytes. `at` can lie past the end when the name
  // has no terminator, so that is tested first: the unsigned subtraction would wrap otherwise.
  if (at > size || size - at < 13) return nullptr;
  auto fixed = [&](uint32_t p) {
    // The bytes are joined unsigned and then read as signed, so that south and west come out
    // negative. 00 02 80 00 is 163840, and divided by 65536 gives 2.5.
    const int32_t v = static_cast<int32_t>((uint32_t{data[p]} << 24) | (uint32_t{data[p + 1]} << 16) |
                                           (uint32_t{data[p + 2]} << 8) | data[p + 3]);
    return v / 65536.0;
  };
  const double longitude = fixed(at + 1);
  const double latitude = fixed(at + 5);
  const double altitude = fixed(at + 9);
  const bool utf16 = name_end > name_start && data[name_start] == 0xFE;
  uint32_t place_length = name_end - name_start;
  uint8_t* place = utf16 ? Utf16ToUtf8(data + name_start, name_end - name_start, &place_length) : nullptr;
  if (utf16 && place == nullptr) return nullptr;
  const uint8_t* place_text = utf16 ? place : data + name_start;
  char numbers[96];
  // The box stores longitude first, but the text starts with latitude. The widths count the sign
  // and pad with zeros: latitude 48.5 and longitude 2.25 give "+48.5000+002.2500".
  int n = std::snprintf(numbers, sizeof numbers, "%+08.4f%+09.4f", latitude, longitude);
  if (altitude != 0 && n > 0) std::snprintf(numbers + n, sizeof numbers - n, "%+f", altitude);
  const auto numbers_length = static_cast<uint32_t>(std::strlen(numbers));
  auto* out = static_cast<uint8_t*>(NQMalloc(numbers_length + 1 + place_length + 1));
  if (out != nullptr) {
    std::memcpy(out, numbers, numbers_length);
    out[numbers_length] = '/';
    std::memcpy(out + numbers_length + 1, place_text, place_length);
    out[numbers_length + 1 + place_length] = 0;
    *length = numbers_length + 1 + place_length;
  }
  // Only a UTF-16 name has a buffer of its own; otherwise `place` is null and the name was copied
  // straight from `data`.
  NQFree(place);
  return out;
}

}  // namespace

// Reads big-endian unless a byte order mark says little-endian; the mark itself is not written
// out. An odd last byte is ignored.
uint8_t* Utf16ToUtf8(const uint8_t* data, uint32_t size, uint32_t* length) {
  bool little = false;
  uint32_t i = 0;
  if (HasByteOrderMark(data, size)) {
    little = data[0] == 0xFF;
    i = 2;
  }
  // Each two bytes give at most three bytes of UTF-8 (a pair of four bytes
  // gives four).
  auto* out = static_cast<uint8_t*>(NQMalloc(static_cast<size_t>(size / 2) * 3 + 1));
  if (out == nullptr) return nullptr;
  uint32_t n = 0;
  auto unit = [&](uint32_t at) -> uint32_t {
    return little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
  };
  for (; i + 1 < size; i += 2) {
    uint32_t c = unit(i);
    // A high surrogate counts only with a low one right behind it, and the pair uses up both
    // units: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A lone surrogate uses up one
    // unit, so the next is still read on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c == 0) break;  // a terminating zero ends the text
    n += PutUtf8(c, out + n);
  }
  out[n] = 0;
  *length = n;
  return out;
}

// Stops at the first zero byte. The table holds only 16-bit code points, which take at most three
// bytes of UTF-8, so three bytes for each input byte plus the zero are enough.
uint8_t* MacRomanToUtf8(const uint8_t* data, uint32_t size, uint32_t* length) {
  auto* out = static_cast<uint8_t*>(NQMalloc(static_cast<size_t>(size) * 3 + 1));
  if (out == nullptr) return nullptr;
  uint32_t n = 0;
  for (uint32_t i = 0; i < size && data[i] != 0; ++i)
    n += PutUtf8(data[i] < 0x80 ? data[i] : kMacRoman[data[i] - 0x80], out + n);
  out[n] = 0;
  *length = n;
  return out;
}

// The value array is null when Build found no items or could not allocate it. Freeing the values
// also ends the life of the data pointers Get handed out.
TagTable::~TagTable() {
  for (uint32_t i = 0; values_ != nullptr && i < items_.Count(); ++i) NQFree(values_[i].data);
  NQFree(values_);
}

// User data comes first in `sources`, so its item wins over one of the same name from the movie's
// metadata box. The value array is sized from the final count, so the items must be complete
// before it is allocated.
bool TagTable::Build(MovieBox* movie) {
  TagItemList* sources[2] = {nullptr, nullptr};
  if (movie->GetUserData() != nullptr) sources[0] = &movie->GetUserData()->GetTags();
  if (movie->GetMetadata() != nullptr) sources[1] = movie->GetMetadata()->GetItems();
  for (TagItemList* list : sources) {
    for (uint32_t i = 0; list != nullptr && i < list->Count(); ++i) {
      const TagItem& item = (*list)[i];
      if (item.key[0] == '\0') continue;
      bool listed = false;
      // A file can carry several pictures, so covers skip the name check and each is listed.
      if (std::strcmp(item.key, "cover") != 0)
        for (uint32_t j = 0; j < items_.Count() && !listed; ++j) listed = std::strcmp(items_[j].key, item.key) == 0;
      if (listed) continue;
      TagItem* copy = items_.Append();
      // This ends only the current list, and the items already copied stay.
      if (copy == nullptr) break;
      *copy = item;
    }
  }
  if (items_.Count() == 0) return true;
  values_ = static_cast<Value*>(NQMalloc(sizeof(Value) * items_.Count()));
  // The list is emptied so that the count never promises items that have no value slot.
  if (values_ == nullptr) {
    while (items_.Count() > 0) items_.DropLast();
    return false;
  }
  std::memset(values_, 0, sizeof(Value) * items_.Count());
  return true;
}

// Either the raw buffer itself becomes the value or a converted one replaces it. `value` is
// written only at the very end, so after a failure it still counts as unread and the next Get
// tries again.
Mp4Status TagTable::Load(const TagItem& item, NQfileStream* stream, Value* value) {
  // The size came from box headers: make sure the data holds it before
  // allocating for it.
  if (ProbeAvailable(stream, item.offset, item.size) < item.size) return MP4_END_OF_FILE;
  NQfileStream* reader = stream->Clone();
  if (reader == nullptr) return MP4_ERROR;
  // The extra byte takes a zero, so text kept as stored is terminated as well.
  auto* raw = static_cast<uint8_t*>(NQMalloc(static_cast<size_t>(item.size) + 1));
  Mp4Status status = raw == nullptr ? MP4_ERROR : reader->Seek(item.offset);
  if (status == MP4_OK) status = reader->ReadBytes(item.size, raw);
  if (status == MP4_OK && reader->LastError() != MP4_OK) status = reader->LastError();
  reader->Release();
  if (status != MP4_OK) {
    NQFree(raw);
    return status;
  }
  raw[item.size] = 0;
  uint8_t* converted = nullptr;
  uint32_t length = 0;
  uint32_t type = MP4_TAG_TEXT;
  switch (item.encoding) {
    case kTagUtf16:
      converted = Utf16ToUtf8(raw, item.size, &length);
      break;
    case kTagMacRoman:
    case kTagQtText:
      // A byte order mark outranks the stated encoding: such a string is UTF-16. Without one, Mac
      // Roman goes through its table and QuickTime text is kept as stored.
      if (HasByteOrderMark(raw, item.size)) {
        converted = Utf16ToUtf8(raw, item.size, &length);
      } else if (item.encoding == kTagMacRoman) {
        converted = MacRomanToUtf8(raw, item.size, &length);
      } else {
        length = item.size;
      }
      break;
    case kTagUtf8:
      length = item.size;
      break;
    case kTagLocation:
      // A damaged location reads as nothing rather than failing.
      converted = LocationText(raw, item.size, &length);
      if (converted == nullptr) converted = Text("", &length);
      break;
    case kTagSigned:
    case kTagUnsigned: {
      uint64_t bits = 0;
      for (uint32_t i = 0; i < item.size; ++i) bits = (bits << 8) | raw[i];
      int64_t number = static_cast<int64_t>(bits);
      // Fills the bits above the stored bytes with the sign. The single byte FE gives 0xFE |
      // 0xFFFFFFFFFFFFFF00, which is -2. Eight bytes need no filling, and a shift by 64 would be
      // undefined.
      if (item.encoding == kTagSigned && item.size < 8 && (raw[0] & 0x80) != 0)
        number = static_cast<int64_t>(bits | (~uint64_t{0} << (8 * item.size)));
      if (item.encoding == kTagUnsigned && item.size == 8 && number < 0) {
        type = MP4_TAG_BINARY;  // beyond what an int64_t holds: the bytes as stored
        length = item.size;
        break;
      }
      // The value is handed out as an int64_t in the machine's own byte order, whatever number of
      // bytes was stored.
      converted = static_cast<uint8_t*>(NQMalloc(sizeof number));
      if (converted != nullptr) std::memcpy(converted, &number, sizeof number);
      length = sizeof number;
      type = MP4_TAG_INTEGER;
      break;
    }
    case kTagNumberPair: {
      const uint32_t number = (raw[2] << 8) | raw[3];
      const uint32_t total = (raw[4] << 8) | raw[5];
      // Both numbers are 16 bits, so the longest text, "65535/65535", fits. Track 3 of 12 reads
      // "3/12"; with a total of 0 it reads "3".
      char text[16];
      if (total != 0) {
        std::snprintf(text, sizeof text, "%u/%u", number, total);
      } else {
        std::snprintf(text, sizeof text, "%u", number);
      }
      converted = Text(text, &length);
      break;
    }
    case kTagGenre: {
      const uint32_t number = (raw[0] << 8) | raw[1];
      // The stored number is one above the table index: 18 picks kGenres[17], "Rock". Zero and
      // numbers past the table are given as integers instead.
      if (number >= 1 && number <= sizeof kGenres / sizeof kGenres[0]) {
        converted = Text(kGenres[number - 1], &length);
      } else {
        type = MP4_TAG_INTEGER;
        const int64_t value = number;
        converted = static_cast<uint8_t*>(NQMalloc(sizeof value));
        if (converted != nullptr) std::memcpy(converted, &value, sizeof value);
        length = sizeof value;
      }
      break;
    }
    case kTagJpeg:
      type = MP4_TAG_JPEG;
      length = item.size;
      break;
    case kTagPng:
      type = MP4_TAG_PNG;
      length = item.size;
      break;
    case kTagImage:
      // The size tests come first so that a short item is not judged by bytes it does not have.
      // Data matching neither signature stays binary.
      type = item.size >= 3 && raw[0] == 0xFF && raw[1] == 0xD8 && raw[2] == 0xFF ? MP4_TAG_JPEG
             : item.size >= 4 && raw[0] == 0x89 && raw[1] == 'P' && raw[2] == 'N' && raw[3] == 'G'
                 ? MP4_TAG_PNG
                 : MP4_TAG_BINARY;
      length = item.size;
      break;
    case kTagBinary:
      type = MP4_TAG_BINARY;
      length = item.size;
      break;
  }
  // The raw buffer is kept only when nothing was converted, the length is the stored size and the
  // type is no integer. The type test matters when memory runs out for an 8-byte number: both
  // lengths are 8, and the big-endian bytes would otherwise pass as the converted value.
  if (converted != nullptr || length != item.size || type == MP4_TAG_INTEGER) {
    NQFree(raw);
    if (converted == nullptr) return MP4_ERROR;
    raw = converted;
  }
  // Text ends at its first zero: some writers store the terminator.
  if (type == MP4_TAG_TEXT) length = static_cast<uint32_t>(strnlen(reinterpret_cast<char*>(raw), length));
  value->data = raw;
  value->size = length;
  value->type = type;
  return MP4_OK;
}

// The stream is used only while the value is unread. On failure the outputs are left untouched; on
// success they point into the table and must not be freed by the caller.
Mp4Status TagTable::Get(uint32_t index, NQfileStream* stream, const char** key, uint32_t* type,
                        const uint8_t** data, uint32_t* size) {
  if (index >= items_.Count() || values_ == nullptr) return MP4_ERROR;
  Value& value = values_[index];
  if (value.data == nullptr) NQ_RETURN_IF_FAILED(Load(items_[index], stream, &value));
  *key = items_[index].key;
  *type = value.type;
  *data = value.data;
  *size = value.size;
  return MP4_OK;
}
