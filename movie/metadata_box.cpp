/*
 * Reads a metadata container in either of its two layouts and gives its items their names.
 * MetadataBox::Read settles the layout, then walks the children once to collect the handler type,
 * the key names and the item list. Only after the walk does it join keys to items, so the order of
 * the children does not matter. Damage ends a walk early, yet what was gathered before it is kept
 * and the result is the status of the final Skip.
 */
#include "movie/metadata_box.h"

#include <cstring>

#include "movie/item_list_box.h"

MetadataKeysBox::MetadataKeysBox() : FullBox("mp4MetadataKeysBox") {}

MetadataKeysBox::~MetadataKeysBox() = default;

void MetadataKeysBox::Print() { FullBox::Print(); }

Mp4Status MetadataKeysBox::Read() {
  const uint64_t end = BoxEnd(*this);
  uint32_t count = 0;
  if (FullBox::Read() == MP4_OK && stream_->ReadU32(&count) == MP4_OK) {
    for (uint32_t i = 0; i < count; ++i) {
      // `size` counts from here and includes the entry's two header words, so an entry at 100 with
      // size 31 holds 23 name bytes and the next one starts at 131.
      const uint64_t position = stream_->Tell();
      uint32_t size = 0;
      uint32_t space = 0;
      // Testing the position first keeps the unsigned subtraction from wrapping once the stream
      // has passed the end.
      if (position >= end || end - position < 8) break;
      if (stream_->ReadU32(&size) != MP4_OK || stream_->ReadU32(&space) != MP4_OK) break;
      if (size < 8 || size > end - position) break;
      char name[TagItem::kMaxKey];
      uint32_t length = size - 8 < TagItem::kMaxKey ? size - 8 : TagItem::kMaxKey;
      if (stream_->ReadBytes(length, name) != MP4_OK) break;
      TagItem* key = names_.Append();
      if (key == nullptr) break;
      SetTagKey(key, name, length, false);
      // Seeking from the entry's start also passes what a cut name left unread: with size 208, 127
      // of the 200 name bytes are read and 73 are skipped.
      if (stream_->Seek(position + size) != MP4_OK) break;
    }
  }
  return Skip();
}

// Indexes count from 1, so index 2 is names_[1]; 0 and anything past the count name no key.
const char* MetadataKeysBox::GetKey(uint32_t index) const {
  if (index == 0 || index > names_.Count()) return nullptr;
  return names_[index - 1].key;
}

MetadataBox::MetadataBox() : Box("mp4MetadataBox") {}

MetadataBox::~MetadataBox() {
  delete keys_;
  delete items_;
}

void MetadataBox::Print() { Box::Print(); }

namespace {

// The short names of the keys Apple's cameras write, as players show them;
// any other key keeps its own name.
const char* ShortKeyName(const char* key) {
  static const char kPrefix[] = "com.apple.quicktime.";
  // The result points into `key` or at a literal, so nothing has to be freed.
  // "com.apple.quicktime.make" gives "make"; the -1 leaves the prefix's terminating zero out of
  // the comparison.
  if (std::strncmp(key, kPrefix, sizeof kPrefix - 1) != 0) return key;
  const char* rest = key + sizeof kPrefix - 1;
  if (std::strcmp(rest, "location.ISO6709") == 0) return "location";
  if (std::strcmp(rest, "creationdate") == 0) return "creation_time";
  return rest;
}

}  // namespace

Mp4Status MetadataBox::Read() {
  const uint64_t end = BoxEnd(*this);
  const uint64_t payload = start_position_ + header_size_;
  // Past this test end - payload cannot wrap.
  if (end < payload) return Skip();
  // The QuickTime form has no version and flags: its payload starts with a
  // child header, whose type word follows the first four bytes.
  uint64_t first = payload + 4;
  uint32_t word = 0;
  uint32_t type = 0;
  // An ISO box has version and flags in the first word, normally 0, which fails the `word >= 8`
  // test and leaves `first` four bytes into the payload.
  if (end - payload >= 8 && stream_->ReadU32(&word) == MP4_OK && stream_->ReadU32(&type) == MP4_OK &&
      word >= 8 && (type == FourCC("hdlr") || type == FourCC("keys") || type == FourCC("ilst"))) {
    first = payload;
  }
  // The probe may have consumed eight bytes, so the stream is placed again for either form.
  if (stream_->Seek(first) != MP4_OK) return Skip();
  Box scratch;
  while (stream_->Tell() < end) {
    if (scratch.ReadType(stream_, &type) != MP4_OK) break;
    const uint64_t child_end = ChildEnd(scratch, end);
    if (child_end == 0) break;
    if (type == FourCC("hdlr")) {
      // Version and flags, a predefined word, then the handler type.
      uint32_t skipped = 0;
      if (stream_->ReadU32(&skipped) != MP4_OK || stream_->ReadU32(&skipped) != MP4_OK ||
          stream_->ReadU32(&handler_type_) != MP4_OK)
        break;
    } else if (type == FourCC("keys") && keys_ == nullptr) {
      keys_ = new MetadataKeysBox();
      if (keys_ == nullptr) break;
      keys_->Init(&scratch);
      (void)keys_->Read();
    } else if (type == FourCC("ilst") && items_ == nullptr) {
      items_ = new ItemListBox();
      if (items_ == nullptr) break;
      items_->Init(&scratch);
      (void)items_->Read();
    }
    if (stream_->Seek(child_end) != MP4_OK) break;
  }
  // This waits for the end of the walk because "ilst" may come before "hdlr" or "keys". Under
  // "mdta" an item's code is its key index, and the name found replaces whatever key the item had.
  if (items_ != nullptr && handler_type_ == FourCC("mdta")) {
    // Items name their key by index; one without a key is dropped (an empty
    // name is never listed).
    TagItemList& list = items_->Items();
    for (uint32_t i = 0; i < list.Count(); ++i) {
      const char* key = keys_ != nullptr ? keys_->GetKey(list[i].code) : nullptr;
      if (key == nullptr) {
        list[i].key[0] = '\0';
        continue;
      }
      const char* name = ShortKeyName(key);
      SetTagKey(&list[i], name, static_cast<uint32_t>(std::strlen(name)), false);
    }
  }
  return Skip();
}

TagItemList* MetadataBox::GetItems() { return items_ != nullptr ? &items_->Items() : nullptr; }
