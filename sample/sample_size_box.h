// "stsz" and "stz2": the size of every sample.
#ifndef NQMP4CORE_SAMPLE_SAMPLE_SIZE_BOX_H
#define NQMP4CORE_SAMPLE_SAMPLE_SIZE_BOX_H

#include "box/box.h"

class GenericSampleSizeBox : public FullBox {
 public:
  explicit GenericSampleSizeBox(const char* name);
  ~GenericSampleSizeBox() override;

  // PROP_SAMPLE_COUNT: MP4_OK. PROP_CONSTANT_SAMPLE_SIZE: the value is
  // stored, but the result is MP4_ERROR. `out` is not cleared first.
  Mp4Status Get(uint32_t key, void* out) override;
  // Size of sample `index` (from 0).
  [[nodiscard]] virtual Mp4Status GetSampleSize(uint32_t index, uint32_t* size) = 0;
  // Sum of the sizes of the `position` samples right before sample `index`.
  [[nodiscard]] virtual Mp4Status GetGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) = 0;
  // The same as the sample table reads them: also the sizes of a table that
  // only a tolerant open reads ("stz2"), whose Get functions above refuse.
  [[nodiscard]] virtual Mp4Status ReadSampleSize(uint32_t index, uint32_t* size) { return GetSampleSize(index, size); }
  [[nodiscard]] virtual Mp4Status ReadGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) {
    return GetGroupOfSamplesSize(index, position, sum);
  }

  uint32_t GetSampleCount() const { return sample_count_; }
  uint32_t GetConstantSampleSize() const { return constant_size_; }

 protected:
  uint32_t sample_count_ = 0;
  uint32_t constant_size_ = 0;
};

// Reads the table four bytes at a time. The cached sample's entry lies right
// before the private stream's position, so the next sample costs one read;
// the running sum over the samples of the current chunk turns the offset of
// a sample within its chunk into one addition.
class SampleSizeBox : public GenericSampleSizeBox {
 public:
  SampleSizeBox();
  ~SampleSizeBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;
  // MP4_ERROR for a sample beyond the table (with a per-sample table).
  [[nodiscard]] Mp4Status GetSampleSize(uint32_t index, uint32_t* size) override;
  [[nodiscard]] Mp4Status GetGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) override;

 private:
  uint64_t group_sum_ = 0;
  uint32_t current_size_ = 0;
  uint32_t cached_index_ = 0;
  uint32_t group_count_ = 0;
  // The sample that the group sum ends with; a group only continues at the
  // sample right after it.
  uint32_t group_last_ = 0;
  // Entries that lie within the box.
  uint32_t entries_held_ = 0;
  bool valid_ = true;
};

// "stz2": the strict open recognises it but never reads its entries (every
// lookup fails). With the tolerant open, ReadSampleSize and
// ReadGroupOfSamplesSize read the entries of 4, 8 or 16 bits on demand
// through a private stream, as "stsz" does. Invariant while `valid_`: the
// size of sample `cached_index_` is `current_size_`, and the private stream
// stands right after the byte that holds its entry (for 4-bit fields that
// byte is `byte_`, high nibble first), so the next sample costs at most one
// small read. The group sum covers samples `group_last_` - `group_count_` + 1
// to `group_last_`.
class CompactSampleSizeBox : public GenericSampleSizeBox {
 public:
  CompactSampleSizeBox();
  ~CompactSampleSizeBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;
  // MP4_ERROR: as specified for "stz2", whatever the open.
  [[nodiscard]] Mp4Status GetSampleSize(uint32_t index, uint32_t* size) override;
  [[nodiscard]] Mp4Status GetGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) override;
  // With the tolerant open and a field size of 4, 8 or 16: the entries;
  // MP4_ERROR beyond those the box holds. Otherwise as the Get functions.
  [[nodiscard]] Mp4Status ReadSampleSize(uint32_t index, uint32_t* size) override;
  [[nodiscard]] Mp4Status ReadGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) override;

  uint8_t GetFieldSize() const { return field_size_; }

 private:
  // Makes sample `index` (below entries_held_) the cached one.
  [[nodiscard]] Mp4Status ReadEntry(uint32_t index);

  uint8_t field_size_ = 0;
  bool readable_ = false;  // tolerant open, known field size
  uint32_t entries_held_ = 0;  // entries that lie within the box
  bool valid_ = false;
  uint32_t cached_index_ = 0;
  uint32_t current_size_ = 0;
  uint8_t byte_ = 0;
  uint64_t group_sum_ = 0;
  uint32_t group_count_ = 0;
  uint32_t group_last_ = 0;
};

#endif
