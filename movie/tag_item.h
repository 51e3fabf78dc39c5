// A metadata item found while the box tree is read: its name and where its
// value lies in the file. The value itself is read only when it is asked
// for (see TagTable), so a large cover costs nothing until then.
#ifndef NQMP4CORE_MOVIE_TAG_ITEM_H
#define NQMP4CORE_MOVIE_TAG_ITEM_H

#include <cstdint>

#include "api/nqmp4core_types.h"

// How the stored bytes become the value a caller sees.
enum TagEncoding : uint32_t {
  kTagUtf8 = 0,        // text as stored
  kTagUtf16 = 1,       // big-endian UTF-16 (a leading byte order mark is honoured)
  kTagMacRoman = 2,    // QuickTime strings with a Macintosh language code
  kTagSigned = 3,      // big-endian two's complement of 1 to 8 bytes
  kTagUnsigned = 4,    // big-endian unsigned of 1 to 8 bytes
  kTagNumberPair = 5,  // "trkn"/"disk": reserved 16 bits, number, total
  kTagGenre = 6,       // "gnre": an ID3v1 genre number plus one
  kTagJpeg = 7,
  kTagPng = 8,
  kTagBinary = 9,
  kTagImage = 10,      // a cover with no stated format: told from its first bytes
  kTagQtText = 11,     // QuickTime user data text: told from its byte order mark
  kTagLocation = 12,   // a 3GPP "loci" payload, given as ISO 6709 text like "©xyz"
};

struct TagItem {
  static constexpr uint32_t kMaxKey = 127;
  char key[kMaxKey + 1];  // UTF-8, zero-terminated
  uint32_t code;          // the item's box type (or its key index in a "keys" list)
  TagEncoding encoding;
  uint16_t language;      // QuickTime strings: the language code as stored
  uint64_t offset;        // file position of the value's first byte
  uint32_t size;          // bytes stored
};

// A growable array of items from NQMalloc. Appending past kMaxItems, or when
// memory runs out, drops the item: metadata never fails an open.
class TagItemList {
 public:
  static constexpr uint32_t kMaxItems = 4096;

  TagItemList() = default;
  ~TagItemList();
  TagItemList(const TagItemList&) = delete;
  TagItemList& operator=(const TagItemList&) = delete;

  // A new zeroed item at the end, or nullptr.
  TagItem* Append();
  // Drops the last item (one Append gave, then found damaged).
  void DropLast() {
    if (count_ > 0) --count_;
  }
  uint32_t Count() const { return count_; }
  TagItem& operator[](uint32_t i) { return items_[i]; }
  const TagItem& operator[](uint32_t i) const { return items_[i]; }

 private:
  TagItem* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// Copies `length` bytes of a name into `key`, cut to TagItem::kMaxKey bytes
// and zero-terminated; bytes from 0x80 up are taken as Latin-1 (the "©" of
// QuickTime four-character codes) and written as UTF-8 when `latin1`.
void SetTagKey(TagItem* item, const char* name, uint32_t length, bool latin1);
// The common name of an iTunes or QuickTime four-character code ("©nam" is
// "title"), or nullptr when it has none.
const char* TagNameOfCode(uint32_t code);

#endif
