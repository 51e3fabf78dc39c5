// "dinf" with its "dref": where a track's media data lives ("url ", "urn ").
// Read and kept; samples are always read from the file that was opened.
#ifndef NQMP4CORE_MEDIA_DATA_REFERENCE_BOX_H
#define NQMP4CORE_MEDIA_DATA_REFERENCE_BOX_H

#include "box/box.h"

class DataReferenceBox;

class DataInformationBox : public Box {
 public:
  DataInformationBox();
  ~DataInformationBox() override;
  void Print() override;
  [[nodiscard]] virtual Mp4Status Read();

  DataReferenceBox* GetDataReference() const { return data_reference_; }

 private:
  DataReferenceBox* data_reference_ = nullptr;
};

class DataReferenceBox : public FullBox {
 public:
  DataReferenceBox();
  ~DataReferenceBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint32_t GetEntryCount() const { return entry_count_; }
  // The entry in slot `index` ("url " or "urn "), or nullptr for an empty
  // slot or one beyond the table.
  FullBox* GetEntry(uint32_t index) const { return index < slot_count_ ? entries_[index] : nullptr; }

 private:
  uint32_t entry_count_ = 0;  // as read
  uint32_t slot_count_ = 0;   // slots in the table
  FullBox** entries_ = nullptr;
};

class DataEntryUrlBox : public FullBox {
 public:
  DataEntryUrlBox();
  ~DataEntryUrlBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  // Zero-terminated, or nullptr (self-contained entry, or no payload).
  const char* GetLocation() const { return location_; }

 private:
  char* location_ = nullptr;
};

class DataEntryUrnBox : public FullBox {
 public:
  DataEntryUrnBox();
  ~DataEntryUrnBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  const char* GetName() const { return name_; }
  const char* GetLocation() const { return location_; }

 private:
  char* name_ = nullptr;
  char* location_ = nullptr;
};

#endif
