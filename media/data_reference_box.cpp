#include "media/data_reference_box.h"

#include "box/container.h"
#include "platform/nq_memory.h"

namespace {

// The smallest box header: what every entry needs from the stream at least.
constexpr uint64_t kMinEntryBytes = 8;

// An entry's payload length (the low 32 bits of its size minus the header
// bytes read; a box of size 0 runs to the end of the data), capped by the
// bytes that remain. The cap leaves room for every remaining byte, a
// terminating zero and one more, so that a string the data cuts off still
// reports the end of the data as it would in a buffer of the full length.
uint64_t EntryPayload(uint64_t size, uint32_t payload32, uint64_t left) {
  uint64_t cap = left >= UINT64_MAX - 2 ? UINT64_MAX : left + 2;
  uint64_t length = size == 0 ? cap : payload32;
  return length < cap ? length : cap;
}

// Reads a zero-terminated string into a new buffer of `capacity` bytes
// (at least 1); `*taken` receives the bytes it consumed.
Mp4Status ReadStringInto(NQfileStream* stream, uint64_t capacity, char** out, uint32_t* taken) {
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  char* buffer = static_cast<char*>(NQMalloc(static_cast<size_t>(capacity)));
  if (buffer == nullptr) return MP4_ERROR;
  *out = buffer;
  uint32_t length = static_cast<uint32_t>(capacity);
  Mp4Status status = stream->ReadString(buffer, &length);
  *taken = length;
  return status;
}

}  // namespace

DataInformationBox::DataInformationBox() : Box("mp4DataInformationBox") {}

DataInformationBox::~DataInformationBox() { delete data_reference_; }

void DataInformationBox::Print() {
  Box::Print();
  if (data_reference_ != nullptr) data_reference_->Print();
}

Mp4Status DataInformationBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    if (type == FourCC("dref")) return nq::ReadChildInto(data_reference_, scratch);
    return nq::kSkipChild;
  });
}

DataReferenceBox::DataReferenceBox() : FullBox("mp4DataReferenceBox") {}

DataReferenceBox::~DataReferenceBox() {
  for (uint32_t i = 0; i < slot_count_; ++i) delete entries_[i];
  NQFree(entries_);
}

void DataReferenceBox::Print() {
  FullBox::Print();
  for (uint32_t i = 0; i < slot_count_; ++i)
    if (entries_[i] != nullptr) entries_[i]->Print();
}

Mp4Status DataReferenceBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  if (entry_count_ == 0) return MP4_OK;
  // The entries are read by the count alone, wherever they lie, but each
  // needs a header from the stream: a count beyond that cannot be met, and
  // the table is never larger than the bytes that remain.
  uint64_t possible = StreamBytesLeft(stream_, uint64_t{entry_count_} * kMinEntryBytes) / kMinEntryBytes;
  uint32_t slots = entry_count_ < possible ? entry_count_ : static_cast<uint32_t>(possible);
  if (slots != 0) {
    if (uint64_t{slots} * sizeof(FullBox*) > SIZE_MAX) return MP4_ERROR;
    entries_ = static_cast<FullBox**>(NQMalloc(size_t{slots} * sizeof(FullBox*)));
    if (entries_ == nullptr) return MP4_ERROR;
    for (uint32_t i = 0; i < slots; ++i) entries_[i] = nullptr;
    slot_count_ = slots;
  }
  Box scratch;
  for (uint32_t i = 0; i < slots; ++i) {
    uint32_t type = 0;
    NQ_RETURN_IF_FAILED(scratch.ReadType(stream_, &type));
    if (type == FourCC("url ")) {
      DataEntryUrlBox* url = nullptr;
      Mp4Status status = nq::ReadChildInto(url, scratch);
      entries_[i] = url;
      NQ_RETURN_IF_FAILED(status);
    } else if (type == FourCC("urn ")) {
      DataEntryUrnBox* urn = nullptr;
      Mp4Status status = nq::ReadChildInto(urn, scratch);
      entries_[i] = urn;
      NQ_RETURN_IF_FAILED(status);
    } else {
      scratch.Print();
      NQ_RETURN_IF_FAILED(scratch.Skip());
    }
  }
  return slots < entry_count_ ? MP4_END_OF_FILE : MP4_OK;
}

DataEntryUrlBox::DataEntryUrlBox() : FullBox("mp4DataEntryUrlBox") {}

DataEntryUrlBox::~DataEntryUrlBox() { NQFree(location_); }

void DataEntryUrlBox::Print() { FullBox::Print(); }

Mp4Status DataEntryUrlBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (flags_ == 1) {
    // Self-contained: the media data is in this file; a location is ignored.
    if (size_ == header_size_) return MP4_OK;
    return Skip();
  }
  uint64_t capacity = EntryPayload(size_, PayloadLength32(), BytesLeft());
  if (capacity == 0) return MP4_OK;
  uint32_t taken = 0;
  return ReadStringInto(stream_, capacity, &location_, &taken);
}

DataEntryUrnBox::DataEntryUrnBox() : FullBox("mp4DataEntryUrnBox") {}

DataEntryUrnBox::~DataEntryUrnBox() {
  NQFree(name_);
  NQFree(location_);
}

void DataEntryUrnBox::Print() { FullBox::Print(); }

Mp4Status DataEntryUrnBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  uint64_t payload = EntryPayload(size_, PayloadLength32(), BytesLeft());
  if (payload == 0) return MP4_OK;
  uint32_t taken = 0;
  NQ_RETURN_IF_FAILED(ReadStringInto(stream_, payload, &name_, &taken));
  if (taken >= payload) return MP4_OK;
  // Again a buffer of the whole payload length, capped by what remains.
  uint64_t capacity = EntryPayload(payload, static_cast<uint32_t>(payload), BytesLeft());
  return ReadStringInto(stream_, capacity, &location_, &taken);
}
