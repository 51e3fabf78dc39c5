#include "entry/text_sample_entry.h"

#include <cstring>

#include "platform/nq_memory.h"

// ---- FontTableBox ------------------------------------------------------------

FontTableBox::FontTableBox() : Box("mp4FontTableBox") {}

FontTableBox::~FontTableBox() { NQFree(table_); }

void FontTableBox::Print() { Box::Print(); }

uint32_t FontTableBox::RequestBox(uint32_t type, Box** out) { return Box::RequestBox(type, out); }

uint16_t FontTableBox::GetFontId(uint16_t index) const {
  if (index >= GetEntryCount()) return 0;
  const uint8_t* r = Record(index);
  return static_cast<uint16_t>((r[0] << 8) | r[1]);
}

uint8_t FontTableBox::GetNameLength(uint16_t index) const {
  return index < GetEntryCount() ? Record(index)[2] : 0;
}

const char* FontTableBox::GetName(uint16_t index) const {
  return index < GetEntryCount() ? reinterpret_cast<const char*>(Record(index) + 3) : "";
}

Mp4Status FontTableBox::Read() {
  if (stream_->ReadUInt16(&entry_count_) != 2) return MP4_END_OF_FILE;
  // Each font takes at least 3 bytes of the box; a count the box cannot hold
  // is treated like a table that cannot be allocated.
  if (entry_count_ == 0) return MP4_OK;
  uint64_t needed = uint64_t{entry_count_} * 3;
  if (needed <= BytesLeft()) {
    table_ = static_cast<uint8_t*>(NQMalloc(size_t{entry_count_} * kRecordSize));
  }
  if (table_ == nullptr) {
    entry_count_ = 0;
    (void)Skip();
    return MP4_OK;
  }
  // Records a failed read leaves behind stay empty names.
  std::memset(table_, 0, size_t{entry_count_} * kRecordSize);
  for (uint16_t i = 0; i < entry_count_; ++i) {
    uint8_t* r = table_ + size_t{i} * kRecordSize;
    uint16_t id = 0;
    uint8_t length = 0;
    if (stream_->ReadUInt16(&id) != 2) return MP4_END_OF_FILE;
    if (stream_->ReadUInt8(&length) != 1) return MP4_END_OF_FILE;
    r[0] = static_cast<uint8_t>(id >> 8);
    r[1] = static_cast<uint8_t>(id);
    r[2] = length;
    // At most 255 name bytes after 3 bytes of fields: the zero byte is the
    // 259th byte of the record at most.
    if (stream_->ReadBytes(length, r + 3) != MP4_OK) return MP4_END_OF_FILE;
    r[3 + length] = 0;
  }
  return MP4_OK;
}

// ---- TextSampleEntry ---------------------------------------------------------

TextSampleEntry::TextSampleEntry() : SampleEntry("mp4TextSampleEntry") {}

TextSampleEntry::~TextSampleEntry() { delete font_table_; }

void TextSampleEntry::Print() {
  SampleEntry::Print();
  if (font_table_ != nullptr) font_table_->Print();
}

uint32_t TextSampleEntry::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {font_table_});
}

namespace {

[[nodiscard]] bool ReadS8(NQfileStream* s, int8_t* out) {
  uint8_t v = 0;
  if (s->ReadUInt8(&v) == 0) return false;
  *out = static_cast<int8_t>(v);
  return true;
}

[[nodiscard]] bool ReadS16(NQfileStream* s, int16_t* out) {
  uint16_t v = 0;
  if (s->ReadUInt16(&v) != 2) return false;
  *out = static_cast<int16_t>(v);
  return true;
}

[[nodiscard]] bool ReadColour(NQfileStream* s, uint8_t* rgba) {
  for (int i = 0; i < 4; ++i) {
    if (s->ReadUInt8(&rgba[i]) == 0) return false;
  }
  return true;
}

}  // namespace

Mp4Status TextSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(SampleEntry::Read());
  NQfileStream* s = stream_;
  if (s->ReadUInt32(&display_flags_) != 4) return MP4_END_OF_FILE;
  if (!ReadS8(s, &horizontal_justification_)) return MP4_END_OF_FILE;
  if (!ReadS8(s, &vertical_justification_)) return MP4_END_OF_FILE;
  if (!ReadColour(s, background_colour_)) return MP4_END_OF_FILE;
  for (int16_t& edge : text_box_) {
    if (!ReadS16(s, &edge)) return MP4_END_OF_FILE;
  }
  if (s->ReadUInt16(&style_start_) != 2) return MP4_END_OF_FILE;
  if (s->ReadUInt16(&style_end_) != 2) return MP4_END_OF_FILE;
  if (s->ReadUInt16(&style_font_id_) != 2) return MP4_END_OF_FILE;
  if (s->ReadUInt8(&style_face_) == 0) return MP4_END_OF_FILE;
  if (s->ReadUInt8(&style_font_size_) == 0) return MP4_END_OF_FILE;
  if (!ReadColour(s, text_colour_)) return MP4_END_OF_FILE;

  // Without room for a box in the entry there is no font table; the box
  // after the entry belongs to the sample table.
  if (!HeaderFits()) {
    FinishAtEnd();
    return MP4_OK;
  }
  font_table_ = new FontTableBox();
  if (font_table_ == nullptr) return MP4_ERROR;
  // The next box is read as the font table whatever its type.
  uint32_t type = 0;
  NQ_RETURN_IF_FAILED(font_table_->ReadType(stream_, &type));
  Mp4Status status = font_table_->Read();
  FinishAtEnd();
  return status;
}

void TextSampleEntry::GetESD(tag_esd* record) {
  record->size = 0;
  record->data = nullptr;
}
