/*
 * Drives a small state machine with the pushed bytes. Append collects a header, HeaderDone picks
 * the state for the body, and the body is then gathered, forwarded or counted off until nothing
 * remains and the next header begins. The state, the partial header and the count of bytes still
 * to come live in members between appends, so a box may be cut at any byte. The first failure is
 * kept, and Append and End return it until Reset.
 */
#include "stream/box_splitter.h"

#include "box/four_cc.h"

namespace nq {

namespace {

uint32_t Word(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

void BoxSplitter::Reset() {
  state_ = kHeader;
  failure_ = MP4_OK;
  header_size_ = 0;
  remaining_ = 0;
  whole_.Release();
}

Mp4Status BoxSplitter::End() const {
  if (failure_ != MP4_OK) return failure_;
  if (state_ == kMediaToEnd) return MP4_OK;
  // Append closes a finished box before it returns, so a header state with no bytes held is
  // exactly a box boundary.
  if (state_ != kHeader || header_size_ != 0) return MP4_END_OF_FILE;
  return MP4_OK;
}

// The header is complete (8 bytes, or 16 with a 64-bit size).
Mp4Status BoxSplitter::HeaderDone() {
  uint64_t size = Word(header_);
  type_ = Word(header_ + 4);
  uint32_t header = 8;
  if (size == 1) {
    size = (uint64_t{Word(header_ + 8)} << 32) | Word(header_ + 12);
    header = 16;
  }
  // Only the count is cleared: header_ keeps its bytes, which a gathered box still needs below.
  header_size_ = 0;
  bool media = type_ == FourCC("mdat");
  if (size == 0) {
    // Runs to the end of the stream: only media can be taken that way.
    if (!media) return MP4_ERROR;
    state_ = kMediaToEnd;
    return handler_->OnMediaStart(box_start_, header, 0);
  }
  // A size below the header's own would wrap the subtraction. A size equal to it leaves 0 to come,
  // and Append closes the box on its next turn.
  if (size < header) return MP4_ERROR;
  remaining_ = size - header;
  if (media) {
    state_ = kMedia;
    return handler_->OnMediaStart(box_start_, header, size);
  }
  if (handler_->WantsWhole(type_)) {
    if (size > limit_ || size > SIZE_MAX) return MP4_ERROR;
    whole_.Clear();
    if (!whole_.Reserve(static_cast<size_t>(size)) || !whole_.Append(header_, header)) return MP4_ERROR;
    state_ = kWhole;
  } else {
    state_ = kSkip;
  }
  return MP4_OK;
}

Mp4Status BoxSplitter::Append(const uint8_t* data, size_t size) {
  if (failure_ != MP4_OK) return failure_;
  size_t used = 0;
  Mp4Status status = MP4_OK;
  while (status == MP4_OK) {
    // A box whose bytes are all in is handed over before anything else, so
    // that an empty append after the last byte changes nothing.
    if ((state_ == kWhole || state_ == kSkip || state_ == kMedia) && remaining_ == 0) {
      if (state_ == kWhole) {
        status = handler_->OnBox(type_, box_start_, whole_);
        whole_.Release();
      }
      state_ = kHeader;
      continue;
    }
    if (used == size) break;
    const uint8_t* at = data + used;
    size_t left = size - used;
    switch (state_) {
      case kHeader: {
        if (header_size_ == 0) box_start_ = offset_;
        // A first piece of 3 bytes leaves 5 wanted. Once 8 are held, a size word of 1 asks for 8
        // more, taken on another turn of the loop.
        uint32_t want = header_size_ < 8 ? 8 - header_size_ : 0;
        if (header_size_ >= 8) want = Word(header_) == 1 ? 16 - header_size_ : 0;
        size_t n = left < want ? left : want;
        for (size_t i = 0; i < n; ++i) header_[header_size_ + i] = at[i];
        header_size_ += static_cast<uint32_t>(n);
        used += n;
        offset_ += n;
        bool whole = (header_size_ == 8 && Word(header_) != 1) || header_size_ == 16;
        if (whole) status = HeaderDone();
        break;
      }
      case kWhole:
      case kSkip:
      case kMedia:
      case kMediaToEnd: {
        size_t n = left;
        if (state_ != kMediaToEnd && remaining_ < n) n = static_cast<size_t>(remaining_);
        if (state_ == kWhole) {
          if (!whole_.Append(at, n)) status = MP4_ERROR;
        } else if (state_ == kMedia || state_ == kMediaToEnd) {
          // offset_ must still be that of the first byte in this piece, so it advances after the
          // call.
          status = handler_->OnMediaBytes(offset_, at, n);
        }
        used += n;
        offset_ += n;
        if (state_ != kMediaToEnd) remaining_ -= n;
        break;
      }
    }
  }
  if (status != MP4_OK) {
    failure_ = status;
    whole_.Release();
  }
  return status;
}

}  // namespace nq
