/*
 * Appends big-endian fields to one growing byte vector, so the write position is simply the
 * vector's size. Opening a box writes a placeholder header and pushes its start on a stack; End
 * pops the innermost box and patches its size, so boxes close in the reverse of the order they
 * were opened. References to labels work the same way: zero bytes go in first and are filled at
 * once if the label is known, or when it is named later. Take hands over the bytes only when no
 * box is open and no reference is waiting.
 */
#include "box_writer.h"

#include <cstring>
#include <stdexcept>

namespace nqtest {

BoxWriter& BoxWriter::U8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
// High byte first. U32 and U64 are built on this, so U32(0x01020304) appends 01 02 03 04 whatever
// the host's byte order.
BoxWriter& BoxWriter::U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
// The top eight bits of `v` are dropped: 0x12345678 is written as 34 56 78.
BoxWriter& BoxWriter::U24(uint32_t v) {
  return U8(static_cast<uint8_t>(v >> 16)).U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
}
BoxWriter& BoxWriter::U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
BoxWriter& BoxWriter::U64(uint64_t v) { return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v)); }

BoxWriter& BoxWriter::Tag(const char* fourcc) {
  // Checked before the characters go in, because a type of another length would shift every field
  // after it.
  if (std::strlen(fourcc) != 4) throw std::invalid_argument("four-character code expected");
  return Bytes(fourcc, 4);
}

BoxWriter& BoxWriter::Bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + n);
  return *this;
}

BoxWriter& BoxWriter::Bytes(std::initializer_list<uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

BoxWriter& BoxWriter::Zeros(size_t n) {
  data_.insert(data_.end(), n, 0);
  return *this;
}

BoxWriter& BoxWriter::Open(const char* type, BoxSize size) {
  // The start is taken before the header is written, so the size worked out in End counts the
  // header too: an empty box measures 8 bytes, or 16 with the 64-bit size.
  open_.push_back({data_.size(), size});
  switch (size.kind) {
    case BoxSize::kAuto:
    case BoxSize::kDeclared:
      U32(0).Tag(type);
      break;
    case BoxSize::kToEnd:
      // Here the zero is the final value and End leaves it alone; in the case above it is only a
      // placeholder.
      U32(0).Tag(type);
      break;
    case BoxSize::kLarge:
    case BoxSize::kLargeDeclared:
      // The 64-bit field follows the 4-byte size and the 4-byte type, which is why End patches it
      // at start + 8.
      U32(1).Tag(type).U64(0);
      break;
  }
  return *this;
}

BoxWriter& BoxWriter::OpenFull(const char* type, uint8_t version, uint32_t flags, BoxSize size) {
  return Open(type, size).U8(version).U24(flags);
}

BoxWriter& BoxWriter::End() {
  if (open_.empty()) throw std::logic_error("End without Open");
  OpenBox box = open_.back();
  open_.pop_back();
  // Nested boxes are already closed and sit inside this span, so their bytes count towards the
  // parent's size.
  uint64_t real = data_.size() - box.start;
  switch (box.size.kind) {
    case BoxSize::kAuto:
      if (real > UINT32_MAX) throw std::length_error("box too large for a 32-bit size");
      Patch32(box.start, static_cast<uint32_t>(real));
      break;
    case BoxSize::kDeclared:
      Patch32(box.start, static_cast<uint32_t>(box.size.value));
      break;
    case BoxSize::kToEnd:
      break;
    case BoxSize::kLarge:
      Patch64(box.start + 8, real);
      break;
    case BoxSize::kLargeDeclared:
      Patch64(box.start + 8, box.size.value);
      break;
  }
  return *this;
}

void BoxWriter::Patch32(size_t at, uint32_t v) {
  // Shifts by 24, 16, 8 and 0. at() throws if the field does not lie within bytes already written;
  // patching never extends the data.
  for (int i = 0; i < 4; ++i) data_.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void BoxWriter::Patch64(size_t at, uint64_t v) {
  Patch32(at, static_cast<uint32_t>(v >> 32));
  Patch32(at + 4, static_cast<uint32_t>(v));
}

BoxWriter& BoxWriter::Stts(const std::vector<std::pair<uint32_t, uint32_t>>& runs, EntryCount count) {
  // A given count changes only this field. The loop still writes every run and End still measures
  // the real bytes: two runs make 12 + 4 + 16 = 32 bytes whatever the count says.
  OpenFull("stts", 0, 0).U32(count.value_or(static_cast<uint32_t>(runs.size())));
  for (const auto& run : runs) U32(run.first).U32(run.second);
  return End();
}

BoxWriter& BoxWriter::Ctts(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint8_t version,
                           EntryCount count) {
  OpenFull("ctts", version, 0).U32(count.value_or(static_cast<uint32_t>(runs.size())));
  for (const auto& run : runs) U32(run.first).U32(run.second);
  return End();
}

BoxWriter& BoxWriter::Stsc(const std::vector<ChunkRun>& runs, EntryCount count) {
  OpenFull("stsc", 0, 0).U32(count.value_or(static_cast<uint32_t>(runs.size())));
  for (const ChunkRun& run : runs) U32(run.first_chunk).U32(run.samples_per_chunk).U32(run.description_index);
  return End();
}

BoxWriter& BoxWriter::Stsz(const std::vector<uint32_t>& sizes, EntryCount count) {
  // The first zero is the common sample size; zero means that a table of sizes follows the count.
  OpenFull("stsz", 0, 0).U32(0).U32(count.value_or(static_cast<uint32_t>(sizes.size())));
  for (uint32_t size : sizes) U32(size);
  return End();
}

BoxWriter& BoxWriter::StszConstant(uint32_t size, uint32_t sample_count) {
  return OpenFull("stsz", 0, 0).U32(size).U32(sample_count).End();
}

BoxWriter& BoxWriter::Stco(const std::vector<Offset>& chunks, EntryCount count) {
  OpenFull("stco", 0, 0).U32(count.value_or(static_cast<uint32_t>(chunks.size())));
  // An entry may refer to a label that is named further on, such as one in a data box after the
  // tables.
  for (const Offset& chunk : chunks) U32At(chunk);
  return End();
}

BoxWriter& BoxWriter::Co64(const std::vector<Offset>& chunks, EntryCount count) {
  OpenFull("co64", 0, 0).U32(count.value_or(static_cast<uint32_t>(chunks.size())));
  for (const Offset& chunk : chunks) U64At(chunk);
  return End();
}

BoxWriter& BoxWriter::Stss(const std::vector<uint32_t>& samples, EntryCount count) {
  OpenFull("stss", 0, 0).U32(count.value_or(static_cast<uint32_t>(samples.size())));
  for (uint32_t sample : samples) U32(sample);
  return End();
}

BoxWriter& BoxWriter::Label(const std::string& name) {
  // emplace does not overwrite, so a repeated name throws and the first position stays.
  if (!labels_.emplace(name, data_.size()).second) throw std::logic_error("label named twice: " + name);
  std::vector<LabelUse> still;
  // Fills the references that were waiting for this name and keeps the others, in order, for later
  // labels.
  for (const LabelUse& use : pending_) {
    if (use.offset.label == name) {
      Fill(use, data_.size());
    } else {
      still.push_back(use);
    }
  }
  pending_.swap(still);
  return *this;
}

uint64_t BoxWriter::LabelPosition(const std::string& name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) throw std::logic_error("label not named yet: " + name);
  return it->second;
}

BoxWriter& BoxWriter::U32At(const Offset& at) { return Position(at, 4); }
BoxWriter& BoxWriter::U64At(const Offset& at) { return Position(at, 8); }

BoxWriter& BoxWriter::Position(const Offset& at, int bytes) {
  // The field's position must be noted before Zeros moves the write position past it.
  LabelUse use{data_.size(), bytes, at};
  Zeros(static_cast<size_t>(bytes));
  // A plain number has no label, so its value is added to zero and is the whole position.
  if (at.label.empty()) {
    Fill(use, 0);
  } else if (labels_.count(at.label) != 0) {
    Fill(use, labels_[at.label]);
  } else {
    pending_.push_back(use);
  }
  return *this;
}

void BoxWriter::Fill(const LabelUse& use, uint64_t label_position) {
  // A label at 100 with an addend of 8 gives 108.
  uint64_t v = label_position + use.offset.value;
  if (use.bytes == 8) {
    Patch64(use.at, v);
  } else {
    if (v > UINT32_MAX) throw std::length_error("position too large for 32 bits");
    Patch32(use.at, static_cast<uint32_t>(v));
  }
}

std::vector<uint8_t> BoxWriter::Take() {
  if (!open_.empty()) throw std::logic_error("unclosed box");
  if (!pending_.empty()) throw std::logic_error("label never named: " + pending_.front().offset.label);
  return std::move(data_);
}

}  // namespace nqtest
