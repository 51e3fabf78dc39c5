// "tx3g": the 3GPP timed text sample entry and its font table ("ftab").
#ifndef NQMP4CORE_ENTRY_TEXT_SAMPLE_ENTRY_H
#define NQMP4CORE_ENTRY_TEXT_SAMPLE_ENTRY_H

#include <cstdint>

#include "entry/sample_entry.h"

class FontTableBox : public Box {
 public:
  // One font: identifier, name length and the name with a zero byte after it.
  static constexpr uint32_t kRecordSize = 260;

  FontTableBox();
  ~FontTableBox() override;

  void Print() override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  // The number of records held (0 when no table was allocated).
  uint16_t GetEntryCount() const { return table_ != nullptr ? entry_count_ : 0; }
  uint16_t GetFontId(uint16_t index) const;
  uint8_t GetNameLength(uint16_t index) const;
  // The zero-terminated name of the record.
  const char* GetName(uint16_t index) const;

 private:
  const uint8_t* Record(uint16_t index) const { return table_ + size_t{index} * kRecordSize; }

  uint16_t entry_count_ = 0;
  uint8_t* table_ = nullptr;  // entry_count_ records of kRecordSize bytes, NQMalloc
};

class TextSampleEntry : public SampleEntry {
 public:
  TextSampleEntry();
  ~TextSampleEntry() override;

  void Print() override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // Reads the text fields, then the box that follows inside the entry as the
  // font table.
  [[nodiscard]] Mp4Status Read() override;
  void GetESD(tag_esd* record) override;

  uint32_t GetDisplayFlags() const { return display_flags_; }
  int8_t GetHorizontalJustification() const { return horizontal_justification_; }
  int8_t GetVerticalJustification() const { return vertical_justification_; }
  const uint8_t* GetBackgroundColour() const { return background_colour_; }
  // top, left, bottom, right
  const int16_t* GetDefaultTextBox() const { return text_box_; }
  uint16_t GetStyleStart() const { return style_start_; }
  uint16_t GetStyleEnd() const { return style_end_; }
  uint16_t GetStyleFontId() const { return style_font_id_; }
  uint8_t GetStyleFace() const { return style_face_; }
  uint8_t GetStyleFontSize() const { return style_font_size_; }
  const uint8_t* GetTextColour() const { return text_colour_; }
  FontTableBox* GetFontTable() const { return font_table_; }

 private:
  uint32_t display_flags_ = 0;
  int8_t horizontal_justification_ = 0;
  int8_t vertical_justification_ = 0;
  uint8_t background_colour_[4] = {};
  int16_t text_box_[4] = {};
  uint16_t style_start_ = 0;
  uint16_t style_end_ = 0;
  uint16_t style_font_id_ = 0;
  uint8_t style_face_ = 0;
  uint8_t style_font_size_ = 0;
  uint8_t text_colour_[4] = {};
  FontTableBox* font_table_ = nullptr;  // owned
};

#endif
