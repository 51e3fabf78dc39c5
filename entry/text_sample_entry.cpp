#include "entry/text_sample_entry.h"

#include <algorithm>
#include <cstring>

#include "platform/nq_memory.h"

// ---- FontTableBox ------------------------------------------------------------

FontTableBox::FontTableBox() : Box("mp4FontTableBox") {}

FontTableBox::~FontTableBox() { Clear(); }

void FontTableBox::Print() { Box::Print(); }

uint32_t FontTableBox::RequestBox(uint32_t type, Box** out) { return Box::RequestBox(type, out); }

uint16_t FontTableBox::GetFontId(uint16_t index) const { return index < GetEntryCount() ? fonts_[index].id : 0; }

uint8_t FontTableBox::GetNameLength(uint16_t index) const {
  return index < GetEntryCount() ? fonts_[index].length : 0;
}

const char* FontTableBox::GetName(uint16_t index) const {
  return index < GetEntryCount() ? names_ + fonts_[index].name : "";
}

void FontTableBox::Clear() {
  NQFree(fonts_);
  NQFree(names_);
  fonts_ = nullptr;
  names_ = nullptr;
  names_used_ = names_capacity_ = 0;
}

bool FontTableBox::ReserveNames(uint32_t more) {
  uint64_t need = uint64_t{names_used_} + more;
  if (need <= names_capacity_) return true;
  // Doubling keeps the copies few when names run on past the box; the pool
  // still holds no more than twice the names read.
  uint64_t capacity = std::max<uint64_t>(need, uint64_t{names_capacity_} * 2);
  if (capacity > UINT32_MAX) return false;
  auto* pool = static_cast<char*>(NQMalloc(static_cast<size_t>(capacity)));
  if (pool == nullptr) return false;
  if (names_used_ != 0) std::memcpy(pool, names_, names_used_);
  NQFree(names_);
  names_ = pool;
  names_capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

Mp4Status FontTableBox::Read() {
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&entry_count_));
  if (entry_count_ == 0) return MP4_OK;
  // Each font takes at least 3 bytes of the box; a count the box cannot hold
  // is treated like a table that cannot be allocated. A font of n name bytes
  // takes n + 3 bytes of the box and n + 1 of the pool, so the fonts the box
  // holds fit in a pool of its size (plus the shared empty name at 0).
  uint64_t left = BytesLeft();
  if (uint64_t{entry_count_} * 3 <= left) {
    fonts_ = static_cast<Font*>(NQMalloc(size_t{entry_count_} * sizeof(Font)));
    uint64_t pool = std::min<uint64_t>(left, uint64_t{entry_count_} * 256) + 1;
    if (fonts_ != nullptr && !ReserveNames(static_cast<uint32_t>(pool))) Clear();
  }
  if (fonts_ == nullptr) {
    entry_count_ = 0;
    (void)Skip();
    return MP4_OK;
  }
  // Fonts a failed read leaves behind keep an empty name.
  std::memset(fonts_, 0, size_t{entry_count_} * sizeof(Font));
  names_[0] = '\0';
  names_used_ = 1;
  for (uint16_t i = 0; i < entry_count_; ++i) {
    Font& font = fonts_[i];
    NQ_RETURN_IF_FAILED(stream_->ReadU16(&font.id));
    NQ_RETURN_IF_FAILED(stream_->ReadU8(&font.length));
    char name[255];
    if (stream_->ReadBytes(font.length, name) != MP4_OK) return MP4_END_OF_FILE;
    // Only names that run on past the box make the pool grow.
    if (!ReserveNames(uint32_t{font.length} + 1)) {
      Clear();
      entry_count_ = 0;
      (void)Skip();
      return MP4_OK;
    }
    std::memcpy(names_ + names_used_, name, font.length);
    names_[names_used_ + font.length] = '\0';
    font.name = names_used_;
    names_used_ += uint32_t{font.length} + 1;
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

Mp4Status TextSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(SampleEntry::Read());
  NQfileStream* s = stream_;
  NQ_RETURN_IF_FAILED(s->ReadU32(&display_flags_));
  NQ_RETURN_IF_FAILED(s->ReadS8(&horizontal_justification_));
  NQ_RETURN_IF_FAILED(s->ReadS8(&vertical_justification_));
  for (uint8_t& c : background_colour_) NQ_RETURN_IF_FAILED(s->ReadU8(&c));
  for (int16_t& edge : text_box_) NQ_RETURN_IF_FAILED(s->ReadS16(&edge));
  NQ_RETURN_IF_FAILED(s->ReadU16(&style_start_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&style_end_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&style_font_id_));
  NQ_RETURN_IF_FAILED(s->ReadU8(&style_face_));
  NQ_RETURN_IF_FAILED(s->ReadU8(&style_font_size_));
  for (uint8_t& c : text_colour_) NQ_RETURN_IF_FAILED(s->ReadU8(&c));

  // Without room for a box in the entry there is no font table; the box
  // after the entry belongs to the sample table.
  if (!HeaderFits()) {
    FinishAtEnd();
    return MP4_OK;
  }
  // Not nq::ReadChildInto: the box reads its own header, so that it stays
  // held (without a payload) when that header is cut off.
  font_table_ = new FontTableBox();
  if (font_table_ == nullptr) return MP4_ERROR;
  // The next box is read as the font table whatever its type.
  uint32_t type = 0;
  NQ_RETURN_IF_FAILED(font_table_->ReadType(stream_, &type));
  Mp4Status status = font_table_->Read();
  FinishAtEnd();
  return status;
}
