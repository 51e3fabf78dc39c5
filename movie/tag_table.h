// The file's metadata as the C interface lists it: the items of the movie's
// "udta" (strings and item list) and of a "meta" in the movie, a later item
// of a name already listed left out (covers excepted). Each value is read
// from the file and converted (text to UTF-8, numbers to int64_t) the first
// time it is asked for, and then kept until the table is destroyed.
#ifndef NQMP4CORE_MOVIE_TAG_TABLE_H
#define NQMP4CORE_MOVIE_TAG_TABLE_H

#include <cstdint>

#include "api/nqmp4core_types.h"
#include "movie/tag_item.h"

class MovieBox;
class NQfileStream;

class TagTable {
 public:
  TagTable() = default;
  ~TagTable();
  TagTable(const TagTable&) = delete;
  TagTable& operator=(const TagTable&) = delete;

  // Collects the items of `movie`. False when memory runs out (the table is
  // then empty).
  bool Build(MovieBox* movie);
  uint32_t Count() const { return items_.Count(); }
  // The item at `index`: its key, an MP4_TAG_* type and the value, read
  // through `stream` when not yet read. MP4_ERROR for an index outside the
  // table; the read's status when the value cannot be read.
  [[nodiscard]] Mp4Status Get(uint32_t index, NQfileStream* stream, const char** key, uint32_t* type,
                              const uint8_t** data, uint32_t* size);

 private:
  struct Value {
    uint8_t* data;  // NQMalloc; nullptr until read
    uint32_t size;
    uint32_t type;
  };
  [[nodiscard]] Mp4Status Load(const TagItem& item, NQfileStream* stream, Value* value);

  TagItemList items_;
  Value* values_ = nullptr;  // one per item
};

// Converters, exposed for their tests. Each returns a zero-terminated
// NQMalloc buffer and its length without the zero, or nullptr when memory
// runs out. An unpaired surrogate becomes U+FFFD.
uint8_t* Utf16ToUtf8(const uint8_t* data, uint32_t size, uint32_t* length);
uint8_t* MacRomanToUtf8(const uint8_t* data, uint32_t size, uint32_t* length);

#endif
