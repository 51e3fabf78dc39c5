#include "media/edit_box.h"

#include "box/container.h"
#include "entry/config_reader.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"

nq::EditList::~EditList() { NQFree(entries_); }

EditBox::EditBox() : Box("mp4EditBox") {}

EditBox::~EditBox() { delete edit_list_; }

void EditBox::Print() {
  Box::Print();
  if (edit_list_ != nullptr) edit_list_->Print();
}

Mp4Status EditBox::Read() {
  return nq::ReadChildren(
      *this,
      [this](Box& scratch, uint32_t type) -> Mp4Status {
        if (type == FourCC("elst")) return nq::ReadChildInto(edit_list_, scratch);
        return nq::kSkipChild;
      },
      MP4_ERROR);
}

EditListBox::EditListBox() : FullBox("mp4EditListBox") {}

EditListBox::~EditListBox() = default;

void EditListBox::Print() {
  FullBox::Print();
  // The entries follow the 4-byte count.
  if (GoToPosition(4) != MP4_OK) return;
  for (uint32_t i = 0; i < entry_count_; ++i) {
    uint64_t segment_duration = 0;
    uint64_t media_time = 0;
    uint16_t rate_integer = 0, rate_fraction = 0;
    bool ok;
    // An entry takes 20 bytes in version 1 (8 + 8 + 4) and 12 bytes otherwise (4 + 4 + 4).
    if (version_ == 1) {
      ok = stream_->ReadU64(&segment_duration) == MP4_OK && stream_->ReadU64(&media_time) == MP4_OK;
    } else {
      uint32_t duration32 = 0;
      int32_t time32 = 0;
      ok = stream_->ReadU32(&duration32) == MP4_OK && stream_->ReadS32(&time32) == MP4_OK;
      segment_duration = duration32;
      // Widened through a signed type, so a 32-bit -1 becomes 0xFFFFFFFFFFFFFFFF, the same value a
      // version 1 entry holds for -1.
      media_time = static_cast<uint64_t>(int64_t{time32});
    }
    ok = ok && stream_->ReadU16(&rate_integer) == MP4_OK && stream_->ReadU16(&rate_fraction) == MP4_OK;
    // The count is untrusted: stop at the end of the data.
    if (!ok) break;
  }
}

Mp4Status EditListBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  return SwitchToPrivateStream();
}

Mp4Status EditListBox::ReadEntries(nq::EditList* out) {
  NQFree(out->entries_);
  out->entries_ = nullptr;
  out->count_ = 0;
  if (stream_ == nullptr) return MP4_ERROR;
  const bool wide = version_ == 1;
  const uint64_t entry_size = wide ? 20 : 12;
  uint64_t n = entry_count_ < kMaxEdits ? entry_count_ : kMaxEdits;
  // The count is untrusted: the list ends where its box or the data does
  // (a box may claim more than its parent or the file holds).
  if (size_ != 0 && !EndWraps()) {
    uint64_t header = uint64_t{header_size_} + 4;
    uint64_t fit = size_ < header ? 0 : (size_ - header) / entry_size;
    if (n > fit) n = fit;
  }
  NQ_RETURN_IF_FAILED(GoToPosition(4));
  n = StreamBytesLeft(stream_, n * entry_size) / entry_size;
  if (n == 0) return MP4_OK;
  auto* entries = static_cast<nq::EditEntry*>(NQMalloc(static_cast<size_t>(n) * sizeof(nq::EditEntry)));
  if (entries == nullptr) return MP4_ERROR;
  out->entries_ = entries;
  // A block of entries at a time, each parsed from its own bytes alone.
  constexpr uint32_t kBlock = 64;
  uint8_t bytes[kBlock * 20];
  uint32_t done = 0;
  while (done < n) {
    uint32_t batch = n - done < kBlock ? static_cast<uint32_t>(n - done) : kBlock;
    uint32_t want = batch * static_cast<uint32_t>(entry_size);
    if (stream_->ReadBytes(want, bytes) != MP4_OK) break;
    nq::ByteReader r(bytes, want);
    for (uint32_t i = 0; i < batch; ++i) {
      nq::EditEntry e{};
      uint16_t rate_integer = 0, rate_fraction = 0;
      if (wide) {
        uint64_t time = 0;
        if (r.U64(&e.segment_duration) != MP4_OK || r.U64(&time) != MP4_OK) return MP4_OK;
        e.media_time = static_cast<int64_t>(time);
      } else {
        uint32_t duration = 0, time = 0;
        if (r.U32(&duration) != MP4_OK || r.U32(&time) != MP4_OK) return MP4_OK;
        e.segment_duration = duration;
        e.media_time = static_cast<int32_t>(time);
      }
      if (r.U16(&rate_integer) != MP4_OK || r.U16(&rate_fraction) != MP4_OK) return MP4_OK;
      e.media_rate = static_cast<int32_t>((uint32_t{rate_integer} << 16) | rate_fraction);
      entries[out->count_++] = e;
    }
    done += batch;
  }
  return MP4_OK;
}
