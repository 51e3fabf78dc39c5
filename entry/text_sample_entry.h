// "tx3g": the 3GPP timed text sample entry and its font table ("ftab").
#ifndef NQMP4CORE_ENTRY_TEXT_SAMPLE_ENTRY_H
#define NQMP4CORE_ENTRY_TEXT_SAMPLE_ENTRY_H

#include <cstdint>

#include "entry/sample_entry.h"

class FontTableBox : public Box {
 public:
  FontTableBox();
  ~FontTableBox() override;

  void Print() override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  // The number of fonts held (0 when no table was allocated).
  uint16_t GetEntryCount() const { return fonts_ != nullptr ? entry_count_ : 0; }
  uint16_t GetFontId(uint16_t index) const;
  uint8_t GetNameLength(uint16_t index) const;
  // The zero-terminated name of the font ("" for one a failed read left).
  const char* GetName(uint16_t index) const;

 private:
  // A font's fields; its name lies in names_ at `name`. Names are kept in
  // one pool, each as long as it is, because a fixed record for the longest
  // name (260 bytes for every 3-byte entry) let a small file claim 86 times
  // its size.
  struct Font {
    uint32_t name;
    uint16_t id;
    uint8_t length;
  };

  // Room in names_ for `more` bytes after names_used_; false when memory
  // runs out.
  [[nodiscard]] bool ReserveNames(uint32_t more);
  // Gives back the table: no fonts are held.
  void Clear();

  uint16_t entry_count_ = 0;
  Font* fonts_ = nullptr;  // entry_count_ fonts, NQMalloc
  char* names_ = nullptr;  // the names, each followed by a zero byte, NQMalloc
  uint32_t names_used_ = 0;
  uint32_t names_capacity_ = 0;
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
