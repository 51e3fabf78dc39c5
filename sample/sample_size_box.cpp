#include "sample/sample_size_box.h"

// MP4_OPEN_TOLERANT, as the other tables that read by the open flags.

GenericSampleSizeBox::GenericSampleSizeBox(const char* name) : FullBox(name) {}

GenericSampleSizeBox::~GenericSampleSizeBox() = default;

Mp4Status GenericSampleSizeBox::Get(uint32_t key, void* out) {
  if (key == PROP_SAMPLE_COUNT) {
    *static_cast<uint32_t*>(out) = sample_count_;
    return MP4_OK;
  }
  if (key == PROP_CONSTANT_SAMPLE_SIZE) *static_cast<uint32_t*>(out) = constant_size_;
  return MP4_ERROR;
}

SampleSizeBox::SampleSizeBox() : GenericSampleSizeBox("mp4SampleSizeBox") {}

SampleSizeBox::~SampleSizeBox() = default;

Mp4Status SampleSizeBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&constant_size_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&sample_count_));
  current_size_ = constant_size_;
  if (constant_size_ == 0) {
    // A stated count larger than the box can hold is cut here, so lookups fail at the end of the
    // box instead of reading past it.
    uint64_t fit = BytesLeft() / 4;
    entries_held_ = sample_count_ < fit ? sample_count_ : static_cast<uint32_t>(fit);
  }
  NQ_RETURN_IF_FAILED(SwitchToPrivateStream());
  if (constant_size_ == 0 && sample_count_ != 0) {
    if (entries_held_ == 0) {
      valid_ = false;
      return MP4_OK;
    }
    // Caches entry 0, which is what cached_index_ names from the start.
    Mp4Status status = stream_->ReadU32(&current_size_);
    valid_ = status == MP4_OK;
    return status;
  }
  return MP4_OK;
}

Mp4Status SampleSizeBox::GetSampleSize(uint32_t index, uint32_t* size) {
  if (constant_size_ != 0) {
    *size = constant_size_;
    return MP4_OK;
  }
  if (index >= entries_held_) return MP4_ERROR;
  if (!valid_ || cached_index_ != index) {
    // The entry after the cached one needs no seek: with 4 cached, 5 is read straight on, while 9
    // seeks to 8 + 4 * 9 = 44, the 8 being the two header fields.
    if (!valid_ || uint64_t{cached_index_} + 1 != index) {
      Mp4Status status = GoToPosition(8 + uint64_t{4} * index);
      if (status != MP4_OK) {
        valid_ = false;
        return status;
      }
      group_count_ = 0;
    }
    Mp4Status status = stream_->ReadU32(&current_size_);
    if (status != MP4_OK) {
      valid_ = false;
      return status;
    }
    cached_index_ = index;
    valid_ = true;
  }
  *size = current_size_;
  return MP4_OK;
}

Mp4Status SampleSizeBox::GetGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) {
  if (position > index) return MP4_ERROR;
  if (valid_ && cached_index_ == index) {
    if (position == 0) {
      group_sum_ = current_size_;
      group_count_ = 1;
      group_last_ = index;
      *sum = 0;
      return MP4_OK;
    }
    // With sizes 100, 200 and 300 in one chunk, sample 0 leaves the sum at 100, sample 1 gets 100
    // and leaves 300, and sample 2 gets 300.
    if (group_count_ == position && uint64_t{group_last_} + 1 == index) {
      *sum = group_sum_;
      group_sum_ += current_size_;
      group_count_ = position + 1;
      group_last_ = index;
      return MP4_OK;
    }
  }
  if (constant_size_ != 0) {
    group_sum_ = (uint64_t{position} + 1) * constant_size_;
    group_count_ = position + 1;
    group_last_ = index;
    *sum = uint64_t{position} * constant_size_;
    return MP4_OK;
  }
  if (index >= entries_held_) return MP4_ERROR;
  // Cleared before the reads, so a failure leaves no half-built sum to continue. Index 5 with
  // position 2 then reads entries 3 to 5 and takes entry 5 off the result; the stream ends right
  // after entry 5, as the cache requires.
  group_sum_ = 0;
  group_count_ = 0;
  Mp4Status status = GoToPosition(8 + uint64_t{4} * (index - position));
  if (status != MP4_OK) {
    valid_ = false;
    return status;
  }
  for (uint64_t k = 0; k <= position; ++k) {
    status = stream_->ReadU32(&current_size_);
    if (status != MP4_OK) {
      valid_ = false;
      return status;
    }
    group_sum_ += current_size_;
  }
  cached_index_ = index;
  valid_ = true;
  group_count_ = position + 1;
  group_last_ = index;
  *sum = group_sum_ - current_size_;
  return MP4_OK;
}

void SampleSizeBox::Print() {
  GenericSampleSizeBox::Print();
  if (constant_size_ != 0) return;
  uint32_t size = 0;
  for (uint32_t i = 0; i < entries_held_; ++i) {
    // Going through GetSampleSize keeps cache and stream in step, so no reset is needed
    // afterwards.
    if (GetSampleSize(i, &size) != MP4_OK) break;
  }
}

CompactSampleSizeBox::CompactSampleSizeBox() : GenericSampleSizeBox("mp4CompactSampleSizeBox") {}

CompactSampleSizeBox::~CompactSampleSizeBox() = default;

Mp4Status CompactSampleSizeBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU24(&constant_size_));
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&field_size_));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&sample_count_));
  bool tolerant = options_.tolerant;
  if (!tolerant || (field_size_ != 4 && field_size_ != 8 && field_size_ != 16)) return Skip();
  // No more entries than the box's bytes hold: 8 / field size per byte.
  uint64_t bytes = BytesLeft();
  uint64_t fit = field_size_ == 4 ? bytes * 2 : bytes / (field_size_ / 8);
  entries_held_ = sample_count_ < fit ? sample_count_ : static_cast<uint32_t>(fit);
  readable_ = true;
  return SwitchToPrivateStream();
}

Mp4Status CompactSampleSizeBox::ReadEntry(uint32_t index) {
  bool next = valid_ && uint64_t{cached_index_} + 1 == index;
  valid_ = false;
  if (field_size_ == 4 && next && (index & 1u) != 0) {
    // The low nibble of the byte the previous sample was read from.
    current_size_ = byte_ & 0x0Fu;
  } else {
    if (!next) {
      uint64_t offset = field_size_ == 4 ? index / 2 : uint64_t{index} * (field_size_ / 8);
      NQ_RETURN_IF_FAILED(GoToPosition(8 + offset));
    }
    if (field_size_ == 16) {
      uint16_t value = 0;
      NQ_RETURN_IF_FAILED(stream_->ReadU16(&value));
      current_size_ = value;
    } else {
      NQ_RETURN_IF_FAILED(stream_->ReadU8(&byte_));
      current_size_ = field_size_ == 8 ? byte_ : ((index & 1u) != 0 ? byte_ & 0x0Fu : byte_ >> 4);
    }
  }
  cached_index_ = index;
  valid_ = true;
  return MP4_OK;
}

Mp4Status CompactSampleSizeBox::GetSampleSize(uint32_t, uint32_t*) { return MP4_ERROR; }

Mp4Status CompactSampleSizeBox::GetGroupOfSamplesSize(uint32_t, uint32_t, uint64_t*) { return MP4_ERROR; }

Mp4Status CompactSampleSizeBox::ReadSampleSize(uint32_t index, uint32_t* size) {
  if (!readable_ || index >= entries_held_) return MP4_ERROR;
  if (!valid_ || cached_index_ != index) {
    if (!valid_ || uint64_t{cached_index_} + 1 != index) group_count_ = 0;
    NQ_RETURN_IF_FAILED(ReadEntry(index));
  }
  *size = current_size_;
  return MP4_OK;
}

Mp4Status CompactSampleSizeBox::ReadGroupOfSamplesSize(uint32_t index, uint32_t position, uint64_t* sum) {
  if (!readable_ || position > index || index >= entries_held_) return MP4_ERROR;
  if (valid_ && cached_index_ == index) {
    if (position == 0) {
      group_sum_ = current_size_;
      group_count_ = 1;
      group_last_ = index;
      *sum = 0;
      return MP4_OK;
    }
    if (group_count_ == position && uint64_t{group_last_} + 1 == index) {
      *sum = group_sum_;
      group_sum_ += current_size_;
      group_count_ = position + 1;
      group_last_ = index;
      return MP4_OK;
    }
  }
  // The group from its first sample: one seek, then entries in order.
  group_count_ = 0;
  group_sum_ = 0;
  valid_ = false;
  for (uint32_t k = index - position;; ++k) {
    NQ_RETURN_IF_FAILED(ReadEntry(k));
    group_sum_ += current_size_;
    if (k == index) break;
  }
  group_count_ = position + 1;
  group_last_ = index;
  *sum = group_sum_ - current_size_;
  return MP4_OK;
}

void CompactSampleSizeBox::Print() { GenericSampleSizeBox::Print(); }
