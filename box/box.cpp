/*
 * Reads a box header from a shared stream and records where the box starts and how long it is;
 * seeking, skipping and bounds checks are all computed from those fields. ReadType comes first, or
 * Init to take over a header that another box has read, and FullBox::Read then extends the header
 * by version and flags. Each box holds one counted reference to its stream. BytesLeft and the
 * probing functions limit claimed sizes to what the source can deliver.
 */
#include "box/box.h"

Box::Box() : Box("mp4Box") {}

Box::Box(const char* name) : NQobject(name), box_name_(name) {}

Box::~Box() {
  if (stream_ != nullptr) stream_->Release();
}

Mp4Status Box::ReadType(NQfileStream* stream, uint32_t* type) {
  if (stream == nullptr) return MP4_ERROR;
  // Only the first stream is kept; a later call with another stream reads from that one but leaves
  // stream_ as it is.
  if (stream_ == nullptr) {
    stream_ = stream;
    stream_->Acquire();
  }
  start_position_ = stream->Tell();
  header_size_ = 8;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&size_field_));
  size_ = size_field_;
  NQ_RETURN_IF_FAILED(stream->ReadU32(&type_));
  // A 32-bit size of 1 means the real size follows the type as 64 bits, so the payload starts at
  // byte 16 instead of 8.
  if (size_field_ == 1) {
    NQ_RETURN_IF_FAILED(stream->ReadU64(&size_));
    header_size_ = 16;
  }
  *type = type_;
  return MP4_OK;
}

void Box::Print() {}

uint32_t Box::Set(uint32_t /*key*/, uint32_t /*value*/) { return 0; }

Mp4Status Box::Get(uint32_t /*key*/, void* /*out*/) { return MP4_ERROR; }

uint32_t Box::RequestBox(uint32_t type, Box** out) {
  *out = nullptr;
  if (type == type_) {
    *out = this;
    return 1;
  }
  return 0;
}

void Box::Init(Box* other) {
  size_field_ = other->size_field_;
  header_size_ = other->header_size_;
  type_ = other->type_;
  size_ = other->size_;
  // Acquire comes before Release so that a stream both boxes already share cannot lose its last
  // reference in between.
  if (other->stream_ != nullptr) other->stream_->Acquire();
  if (stream_ != nullptr) stream_->Release();
  stream_ = other->stream_;
  start_position_ = other->start_position_;
  options_ = other->options_;
}

Mp4Status Box::InitReadPos() {
  if (stream_ == nullptr) return MP4_ERROR;
  return stream_->Seek(start_position_ + header_size_);
}

Mp4Status Box::GoToPosition(uint64_t offset) {
  if (stream_ == nullptr) return MP4_ERROR;
  return stream_->Seek(start_position_ + header_size_ + offset);
}

void Box::CutAt(uint64_t end) {
  if (end < start_position_) return;
  // A box starting at 100 with size 500 and an end of 400 is cut to 300; an open-ended or wrapping
  // size becomes finite here too.
  if (size_ == 0 || EndWraps() || size_ > end - start_position_) size_ = end - start_position_;
}

bool Box::EndWraps() const { return size_ != 0 && size_ > UINT64_MAX - start_position_; }

Mp4Status Box::Skip() {
  if (stream_ == nullptr) return MP4_ERROR;
  if (size_ == 0 || EndWraps()) return stream_->SeekToEnd();
  return stream_->Seek(start_position_ + size_);
}

int Box::InsideBox(uint64_t position) {
  if (position < start_position_) return 0;
  if (size_ == 0 || EndWraps()) return stream_ != nullptr && stream_->IsEOF() == 0 ? 1 : 0;
  return position - start_position_ < size_ ? 1 : 0;
}

uint32_t Box::PayloadLength32() const {
  uint32_t low = static_cast<uint32_t>(size_);
  return low >= header_size_ ? low - header_size_ : 0;
}

namespace {

// A source of unknown length (no size callback, a server without a length)
// cannot vouch for a box's claimed size, and every allocation sized from a
// box is capped by BytesLeft. Claims above this many bytes are checked
// against the data before they are believed.
constexpr uint64_t kUnprobedBytes = 256;

}  // namespace

uint64_t ProbeAvailable(NQfileStream* stream, uint64_t position, uint64_t want) {
  // Keeps position + n - 1 in the probe below from wrapping.
  if (want > UINT64_MAX - position) want = UINT64_MAX - position;
  // Single bytes straight from the source: the stream's position and buffer
  // stay as they are, and a probe costs one small read.
  NQsource* source = stream->Source();
  if (source == nullptr) return 0;
  auto readable = [&](uint64_t n) {
    uint8_t byte;
    uint32_t got = 0;
    return n == 0 || (source->ReadAt(position + n - 1, &byte, 1, &got) == MP4_OK && got == 1);
  };
  if (readable(want)) return want;
  // The data ends before the claim: gallop out from the position (the end
  // is usually near), then halve the last step.
  uint64_t lo = 0, hi = want;  // readable(lo), !readable(hi)
  // With 10000 bytes there and a claim of 1 MiB, 4096 and 8192 succeed and 16384 fails, leaving
  // 8192 to 16384 to halve.
  for (uint64_t step = 4096; step < hi; step *= 2) {
    if (!readable(step)) {
      hi = step;
      break;
    }
    lo = step;
    // Stops before doubling would reach or pass hi, which also keeps step from overflowing.
    if (step > hi / 2) break;
  }
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (readable(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint64_t StreamBytesLeft(NQfileStream* stream, uint64_t want) {
  uint64_t position = stream->Tell();
  uint64_t total;
  if (!stream->GetSourceSize(&total)) return ProbeAvailable(stream, position, want);
  uint64_t left = total > position ? total - position : 0;
  return left < want ? left : want;
}

uint64_t Box::BytesLeft() {
  if (stream_ == nullptr) return 0;
  uint64_t position = stream_->Tell();
  uint64_t left = UINT64_MAX;
  if (size_ != 0 && !EndWraps()) {
    uint64_t end = start_position_ + size_;
    left = end > position ? end - position : 0;
  }
  uint64_t total;
  if (stream_->GetSourceSize(&total)) {
    uint64_t in_stream = total > position ? total - position : 0;
    if (in_stream < left) left = in_stream;
  } else if (left > kUnprobedBytes) {
    // Probes cost source reads, and some boxes ask at every byte: what was
    // found stays known.
    if (data_end_ != UINT64_MAX) {
      uint64_t in_data = data_end_ > position ? data_end_ - position : 0;
      if (in_data < left) left = in_data;
    }
    // If 600 bytes are found from position 1000, both ends become 1600; a later call at 1200 gets
    // 400 without another probe.
    bool known = position <= readable_end_ && left <= readable_end_ - position;
    if (left > kUnprobedBytes && !known) {
      uint64_t available = ProbeAvailable(stream_, position, left);
      if (available < left) data_end_ = position + available;
      if (position + available > readable_end_) readable_end_ = position + available;
      left = available;
    }
  }
  return left;
}

uint32_t Box::RequestInChildren(uint32_t type, Box** out, std::initializer_list<Box*> children) {
  // The qualified call tests only this box's own type; a virtual call would re-enter an override
  // that itself uses this helper.
  if (Box::RequestBox(type, out) != 0) return 1;
  for (Box* child : children)
    if (child != nullptr && child->RequestBox(type, out) != 0) return 1;
  *out = nullptr;
  return 0;
}

Mp4Status Box::SwitchToPrivateStream() {
  // Cloning must precede Skip, which moves the shared stream off the table. The clone is kept even
  // when the skip fails.
  NQfileStream* clone = stream_->Clone();
  if (clone == nullptr) return MP4_ERROR;
  Mp4Status status = Skip();
  stream_->Release();
  stream_ = clone;
  return status;
}

FullBox::FullBox() : FullBox("mp4FullBox") {}

FullBox::FullBox(const char* name) : Box(name) {}

FullBox::~FullBox() = default;

void FullBox::Print() { Box::Print(); }

Mp4Status FullBox::Read() {
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&version_));
  NQ_RETURN_IF_FAILED(stream_->ReadU24(&flags_));
  // Payload offsets now count from after version and flags, so a second Read on the same header
  // would shift them by 4 more.
  header_size_ += 4;
  return MP4_OK;
}

Mp4Status FullBox::ReadVersionedField(uint64_t* value) {
  // version_ must already be set by Read; until then it is 0 and selects the 32-bit form.
  if (version_ == 1) return stream_->ReadU64(value);
  uint32_t narrow = 0;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&narrow));
  *value = narrow;
  return MP4_OK;
}
