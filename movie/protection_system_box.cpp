/*
 * Parses "pssh" boxes and keeps their bytes for callers. ScanMovie walks the children of one movie
 * box and records where each "pssh" lies, MovieBox hands those places out, and Bytes reads a box
 * into its numbered slot when that slot is still empty. Both readers work through a clone of the
 * caller's stream and release it when done. ParsePssh stands apart: it works on bytes already in
 * memory, and its key ids and data point into them, so they last only as long as that buffer.
 */
#include "movie/protection_system_box.h"

#include <cstring>

#include "box/four_cc.h"
#include "entry/config_reader.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"

namespace nq {

Mp4Status ParsePssh(const uint8_t* box, size_t size, PsshFields* out) {
  ByteReader r(box, size);
  uint32_t size32 = 0, type = 0;
  NQ_RETURN_IF_FAILED(r.U32(&size32));
  NQ_RETURN_IF_FAILED(r.U32(&type));
  if (type != FourCC("pssh")) return MP4_ERROR;
  // A 32-bit size of 1 means that a 64-bit size follows the type. It is skipped unread because the
  // reader is bounded by `size`, not by the header.
  if (size32 == 1) NQ_RETURN_IF_FAILED(r.Skip(8));
  uint8_t version = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  NQ_RETURN_IF_FAILED(r.Skip(3));
  const uint8_t* id = nullptr;
  NQ_RETURN_IF_FAILED(r.Bytes(16, &id));
  std::memcpy(out->system_id, id, 16);
  out->kid_count = 0;
  out->kids = nullptr;
  if (version > 0) {
    NQ_RETURN_IF_FAILED(r.U32(&out->kid_count));
    // The count is the box's claim: it must fit in what the box holds.
    if (uint64_t{out->kid_count} * 16 > r.Left()) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(r.Bytes(size_t{out->kid_count} * 16, &out->kids));
    if (out->kid_count == 0) out->kids = nullptr;
  }
  NQ_RETURN_IF_FAILED(r.U32(&out->data_size));
  NQ_RETURN_IF_FAILED(r.Bytes(out->data_size, &out->data));
  if (out->data_size == 0) out->data = nullptr;
  return MP4_OK;
}

PsshStore::~PsshStore() {
  for (uint32_t i = 0; i < held_capacity_; ++i) NQFree(held_[i].bytes);
  NQFree(held_);
  NQFree(movie_);
}

Mp4Status PsshStore::ScanMovie(NQfileStream* stream, uint64_t start, uint64_t size) {
  if (scanned_) return MP4_OK;
  if (stream == nullptr) return MP4_ERROR;
  NQfileStream* own = stream->Clone();
  if (own == nullptr) return MP4_ERROR;
  Mp4Status status = MP4_OK;
  uint32_t capacity = 0;
  // The children after the movie's own header.
  uint64_t at = start, end = start + size;
  // A range too small for a header, or one that would wrap past 64 bits, becomes empty: the loop
  // does not run and the scan succeeds with no boxes.
  if (size < 8 || start > UINT64_MAX - size) end = start;
  bool header = true;
  while (status == MP4_OK && at < end && end - at >= 8) {
    status = own->Seek(at);
    uint32_t size32 = 0, type = 0;
    if (status == MP4_OK) status = own->ReadU32(&size32);
    if (status == MP4_OK) status = own->ReadU32(&type);
    if (status != MP4_OK) break;
    uint64_t box = size32, head = 8;
    if (size32 == 1) {
      if (end - at < 16 || own->ReadU64(&box) != MP4_OK) break;
      head = 16;
    } else if (size32 == 0) {
      box = end - at;
    }
    // A box smaller than its own header or larger than what is left ends the walk with the status
    // still MP4_OK, so the places found so far are kept.
    if (box < head || box > end - at) break;
    if (header) {
      // The "moov" itself: descend into it.
      header = false;
      // The same loop then reads the children: a box at 100 with size 50 and an 8-byte header
      // gives children from 108 up to 150.
      end = at + box;
      at += head;
      continue;
    }
    if (type == FourCC("pssh") && movie_count_ < kMaxMovieBoxes) {
      if (!nq::GrowArray(&movie_, movie_count_, &capacity, 4)) {
        status = MP4_ERROR;
        break;
      }
      movie_[movie_count_++] = Place{at, box};
    }
    at += box;
  }
  own->Release();
  scanned_ = status == MP4_OK;
  return status;
}

bool PsshStore::MovieBox(uint32_t index, uint64_t* start, uint64_t* size) const {
  if (index >= movie_count_) return false;
  *start = movie_[index].start;
  *size = movie_[index].size;
  return true;
}

Mp4Status PsshStore::Bytes(NQfileStream* stream, uint32_t slot, uint64_t start, uint64_t size,
                           const uint8_t** bytes) {
  if (slot >= held_capacity_) {
    uint32_t grown = held_capacity_ == 0 ? 8 : held_capacity_;
    while (grown <= slot) {
      if (grown > UINT32_MAX / 2) return MP4_ERROR;
      grown *= 2;
    }
    auto* bigger = static_cast<Held*>(NQMalloc(sizeof(Held) * size_t{grown}));
    if (bigger == nullptr) return MP4_ERROR;
    // Null bytes mark a slot as not read yet. The copy below restores the filled slots, and
    // buffers already handed out stay where they are.
    std::memset(bigger, 0, sizeof(Held) * size_t{grown});
    if (held_capacity_ != 0) std::memcpy(bigger, held_, sizeof(Held) * held_capacity_);
    NQFree(held_);
    held_ = bigger;
    held_capacity_ = grown;
  }
  Held& h = held_[slot];
  if (h.bytes == nullptr) {
    if (size < 8 || size > kMaxBoxSize || stream == nullptr) return MP4_ERROR;
    uint64_t total = 0;
    if (stream->GetSourceSize(&total) && (start > total || size > total - start)) return MP4_END_OF_FILE;
    auto* memory = static_cast<uint8_t*>(NQMalloc(static_cast<size_t>(size)));
    if (memory == nullptr) return MP4_ERROR;
    NQfileStream* own = stream->Clone();
    Mp4Status status = own != nullptr ? own->Seek(start) : MP4_ERROR;
    if (status == MP4_OK) status = own->ReadBytes(static_cast<uint32_t>(size), memory);
    if (own != nullptr) own->Release();
    if (status != MP4_OK) {
      NQFree(memory);
      return status;
    }
    // Stored only after a complete read, so a failed one leaves the slot empty and the next call
    // tries again.
    h.bytes = memory;
    h.size = size;
  }
  *bytes = h.bytes;
  return MP4_OK;
}

}  // namespace nq
