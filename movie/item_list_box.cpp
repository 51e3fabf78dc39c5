#include "movie/item_list_box.h"

#include <cstring>

namespace {

// The value kind of a "data" box's type indicator (the well-known types of
// the iTunes metadata format), refined by the item's own code where the type
// says "implicit" (0).
TagEncoding EncodingOf(uint32_t data_type, uint32_t code, uint32_t size) {
  switch (data_type) {
    case 1:
    case 4:
      return kTagUtf8;
    case 2:
    case 5:
      return kTagUtf16;
    case 13:
      return kTagJpeg;
    case 14:
      return kTagPng;
    case 21:
    case 65:
    case 66:
    case 67:
    case 74:
      return size >= 1 && size <= 8 ? kTagSigned : kTagBinary;
    case 22:
    case 75:
    case 76:
    case 77:
    case 78:
      return size >= 1 && size <= 8 ? kTagUnsigned : kTagBinary;
    case 0:
      if (code == FourCC("trkn") || code == FourCC("disk")) return size >= 6 ? kTagNumberPair : kTagBinary;
      if (code == FourCC("gnre")) return size == 2 ? kTagGenre : kTagBinary;
      if (code == FourCC("covr")) return kTagImage;
      return kTagBinary;
    default:
      return code == FourCC("covr") ? kTagImage : kTagBinary;
  }
}

}  // namespace

uint64_t ChildEnd(const Box& child, uint64_t parent_end) {
  const uint64_t start = child.GetStartPosition();
  const uint64_t size = child.GetSize();
  if (size < child.GetHeaderSize() || start > parent_end || size > parent_end - start) return 0;
  return start + size;
}

uint64_t BoxEnd(Box& box) {
  NQfileStream* stream = box.GetStream();
  uint64_t total = UINT64_MAX;
  if (stream != nullptr) (void)stream->GetSourceSize(&total);
  if (box.GetSize() == 0 || box.EndWraps()) return total;
  return box.GetStartPosition() + box.GetSize();
}

void ReadItemValues(NQfileStream* stream, uint64_t payload, uint64_t end, uint32_t code, TagItemList* list) {
  char name[TagItem::kMaxKey + 1];
  uint32_t name_length = 0;
  const uint32_t first = list->Count();
  uint64_t position = payload;
  while (position < end && end - position >= 8) {
    if (stream->Seek(position) != MP4_OK) break;
    uint32_t size = 0;
    uint32_t type = 0;
    if (stream->ReadU32(&size) != MP4_OK || stream->ReadU32(&type) != MP4_OK) break;
    // Items hold small boxes only; a size that does not fit ends the item.
    if (size < 8 || size > end - position) break;
    const uint64_t child_end = position + size;
    if (type == FourCC("name") && size >= 12) {
      // A full box: version and flags, then the name up to the box's end.
      uint32_t length = size - 12;
      if (length > TagItem::kMaxKey) length = TagItem::kMaxKey;
      if (stream->Skip(4) != MP4_OK || stream->ReadBytes(length, name) != MP4_OK) break;
      name_length = length;
    } else if (type == FourCC("data") && size >= 16) {
      uint32_t data_type = 0;
      if (stream->ReadU32(&data_type) != MP4_OK) break;
      // The top byte says which set of types the rest is from; only the
      // well-known set (0) is defined.
      const bool well_known = (data_type >> 24) == 0;
      const uint32_t value_size = size - 16;
      const bool wanted = code == FourCC("covr") || list->Count() == first;
      if (well_known && wanted) {
        TagItem* item = list->Append();
        if (item == nullptr) break;
        item->code = code;
        item->encoding = EncodingOf(data_type & 0xFFFFFF, code, value_size);
        item->offset = position + 16;
        item->size = value_size;
      }
    }
    position = child_end;
  }
  // Names: a freeform item from its "name" box (none: the item is dropped),
  // any other from the table of common names or its own code.
  for (uint32_t i = first; i < list->Count(); ++i) {
    TagItem& item = (*list)[i];
    if (code == FourCC("----")) {
      SetTagKey(&item, name, name_length, false);
    } else if (const char* common = TagNameOfCode(code)) {
      SetTagKey(&item, common, static_cast<uint32_t>(std::strlen(common)), false);
    } else {
      char text[5];
      BoxStrID(code, text);
      SetTagKey(&item, text, 4, true);
    }
  }
  if (code == FourCC("----") && name_length == 0)
    while (list->Count() > first) list->DropLast();
}

ItemListBox::ItemListBox() : Box("mp4ItemListBox") {}

ItemListBox::~ItemListBox() = default;

void ItemListBox::Print() { Box::Print(); }

Mp4Status ItemListBox::Read() {
  const uint64_t end = BoxEnd(*this);
  Box scratch;
  while (stream_->Tell() < end) {
    uint32_t type = 0;
    if (scratch.ReadType(stream_, &type) != MP4_OK) break;
    const uint64_t child_end = ChildEnd(scratch, end);
    if (child_end == 0) break;
    ReadItemValues(stream_, scratch.GetStartPosition() + scratch.GetHeaderSize(), child_end, type, &items_);
    if (stream_->Seek(child_end) != MP4_OK) break;
  }
  return Skip();
}
