#include "movie/user_data_box.h"

#include <cstring>

#include "box/container.h"
#include "movie/chapter_list_box.h"
#include "movie/item_list_box.h"
#include "movie/metadata_box.h"

namespace {

// The 3GPP user data strings (and year) by their common names.
const char* ThreeGppName(uint32_t type) {
  switch (type) {
    case FourCC("titl"): return "title";
    case FourCC("auth"): return "author";
    case FourCC("perf"): return "performer";
    case FourCC("dscp"): return "description";
    case FourCC("gnre"): return "genre";
    case FourCC("albm"): return "album";
    case FourCC("cprt"): return "copyright";
    case FourCC("yrrc"): return "date";
    default: return nullptr;
  }
}

}  // namespace

UserDataBox::UserDataBox() : Box("mp4UserDataBox") {}

UserDataBox::~UserDataBox() {
  delete chapter_list_;
  delete metadata_;
}

void UserDataBox::ReadMetadata() {
  const uint64_t end = BoxEnd(*this);
  Box scratch;
  while (stream_->Tell() < end) {
    uint32_t type = 0;
    if (scratch.ReadType(stream_, &type) != MP4_OK) break;
    const uint64_t child_end = ChildEnd(scratch, end);
    if (child_end == 0) break;
    const uint64_t payload = scratch.GetStartPosition() + scratch.GetHeaderSize();
    if (type == FourCC("meta") && metadata_ == nullptr) {
      metadata_ = new MetadataBox();
      if (metadata_ == nullptr) break;
      metadata_->Init(&scratch);
      (void)metadata_->Read();
      TagItemList* items = metadata_->GetItems();
      for (uint32_t i = 0; items != nullptr && i < items->Count(); ++i) {
        TagItem* copy = tags_.Append();
        if (copy == nullptr) break;
        *copy = (*items)[i];
      }
    } else if (const char* name = ThreeGppName(type); name != nullptr && child_end - payload >= 6 &&
                                                       child_end - payload <= UINT32_MAX) {
      // 3GPP strings: version and flags, a packed language, then the text
      // (UTF-8, or UTF-16 behind a byte order mark); the year is a number.
      TagItem* item = tags_.Append();
      if (item == nullptr) break;
      item->code = type;
      const bool year = type == FourCC("yrrc");
      item->encoding = year ? kTagUnsigned : kTagQtText;
      item->offset = payload + (year ? 4 : 6);
      item->size = static_cast<uint32_t>(child_end - item->offset);
      if (year && item->size != 2) {
        tags_.DropLast();
      } else {
        SetTagKey(item, name, static_cast<uint32_t>(std::strlen(name)), false);
      }
    } else if ((type == FourCC("loci") || type == FourCC("FIRM")) && child_end - payload <= UINT32_MAX) {
      // The 3GPP location, and the firmware string of action cameras.
      TagItem* item = tags_.Append();
      if (item == nullptr) break;
      item->code = type;
      item->encoding = type == FourCC("loci") ? kTagLocation : kTagUtf8;
      item->offset = payload;
      item->size = static_cast<uint32_t>(child_end - payload);
      const char* name = type == FourCC("loci") ? "location" : "firmware";
      SetTagKey(item, name, static_cast<uint32_t>(std::strlen(name)), false);
    } else if ((type >> 24) == 0xA9 && child_end - payload >= 4) {
      // Some writers put iTunes-style "data" boxes here; QuickTime's own
      // form is a list of (length, language, text), of which the first is
      // taken.
      uint32_t word = 0;
      uint32_t inner = 0;
      if (child_end - payload >= 16 && stream_->ReadU32(&word) == MP4_OK && stream_->ReadU32(&inner) == MP4_OK &&
          inner == FourCC("data")) {
        ReadItemValues(stream_, payload, child_end, type, &tags_);
      } else {
        uint16_t length = 0;
        uint16_t language = 0;
        if (stream_->Seek(payload) == MP4_OK && stream_->ReadU16(&length) == MP4_OK &&
            stream_->ReadU16(&language) == MP4_OK && length <= child_end - payload - 4) {
          TagItem* item = tags_.Append();
          if (item == nullptr) break;
          item->code = type;
          // Language codes below 0x400 are the Macintosh ones, whose text is
          // in the Mac Roman encoding; packed ISO 639 codes come with UTF-8.
          item->encoding = language < 0x400 ? kTagMacRoman : kTagQtText;
          item->language = language;
          item->offset = payload + 4;
          item->size = length;
          const char* common = TagNameOfCode(type);
          if (common != nullptr) {
            SetTagKey(item, common, static_cast<uint32_t>(std::strlen(common)), false);
          } else {
            char text[5];
            BoxStrID(type, text);
            SetTagKey(item, text, 4, true);
          }
        }
      }
    }
    if (stream_->Seek(child_end) != MP4_OK) break;
  }
}

void UserDataBox::Print() {
  Box::Print();
  if (chapter_list_ != nullptr) chapter_list_->Print();
}

uint32_t UserDataBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {chapter_list_});
}

Mp4Status UserDataBox::Read() {
  Mp4Status status = MP4_OK;
  const uint64_t payload_start = stream_->Tell();
  ReadMetadata();
  NQ_RETURN_IF_FAILED(stream_->Seek(payload_start));
  uint64_t offset = 0;
  Box scratch("base box");
  for (;;) {
    uint64_t position = stream_->Tell();
    if (InsideBox(position) == 0) break;
    if (BytesLeft() < 4) break;
    uint32_t word = 0;
    if (stream_->ReadU32(&word) != MP4_OK) break;
    if (word == FourCC("chpl")) {
      // The word is the type field of a chapter list whose header starts
      // four bytes earlier.
      status = stream_->Seek(position - 4);
      if (status != MP4_OK) break;
      uint32_t type = 0;
      status = scratch.ReadType(stream_, &type);
      if (status != MP4_OK) break;
      // Its entries are counted within its size: no further than the user data.
      if (size_ != 0 && !EndWraps()) scratch.CutAt(start_position_ + size_);
      status = nq::ReadChildInto(chapter_list_, scratch);
      if (status != MP4_OK) break;
      // A chapter list that ends outside the user data, or too close to its
      // end for another type word, ends the search.
      if (InsideBox(stream_->Tell()) == 0 || BytesLeft() < 4) break;
    }
    // The search goes on one byte after the word just examined, whatever
    // position a chapter list's size left the stream at: a size of 4 or one
    // that points back would otherwise find the same list again forever.
    ++offset;
    status = stream_->Seek(payload_start + offset);
    if (status != MP4_OK) break;
  }
  (void)Skip();
  return status;
}
