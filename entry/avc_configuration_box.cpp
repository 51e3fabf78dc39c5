#include "entry/avc_configuration_box.h"

// MP4_OPEN_TOLERANT, as the other tables that read by the open flags.
#include "box/container.h"
#include "platform/nq_memory.h"

// ---- AVCConfigurationBox -----------------------------------------------------

AVCConfigurationBox::AVCConfigurationBox() : Box("mp4AVCConfigurationBox") {}

AVCConfigurationBox::~AVCConfigurationBox() { NQFree(configuration_); }

void AVCConfigurationBox::Print() { Box::Print(); }

Mp4Status AVCConfigurationBox::Get(uint32_t key, void* out) {
  auto* word = static_cast<uint32_t*>(out);
  switch (key) {
    case PROP_CONFIG_DATA:
      *static_cast<const uint8_t**>(out) = configuration_;
      return MP4_OK;
    case PROP_CONFIG_SIZE:
      *word = configuration_size_;
      return MP4_OK;
    case PROP_AVC_LENGTH_SIZE:
      *word = length_size_;
      return MP4_OK;
    case PROP_AVC_LEVEL:
      *word = level_;
      return MP4_OK;
    case PROP_AVC_PROFILE:
      *word = profile_;
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

uint32_t AVCConfigurationBox::RequestBox(uint32_t type, Box** out) { return Box::RequestBox(type, out); }

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

Mp4Status AVCConfigurationBox::Pass(uint8_t* buffer, uint32_t capacity, uint64_t limit, uint32_t* total) {
  // `used` counts the bytes of the box this pass has consumed, so that
  // parameter sets running past the box end are caught before anything is
  // allocated for them or read into the buffer.
  uint64_t used = 0;
  uint64_t out = 0;
  for (int list = 0; list < 2; ++list) {
    uint8_t count_byte = 0;
    if (++used > limit) return MP4_END_OF_FILE;
    NQ_RETURN_IF_FAILED(stream_->ReadU8(&count_byte));
    uint8_t count = list == 0 ? static_cast<uint8_t>(count_byte & 31) : count_byte;
    (list == 0 ? sps_count_ : pps_count_) = count;
    for (uint8_t i = 0; i < count; ++i) {
      uint16_t length = 0;
      used += 2;
      if (used > limit) return MP4_END_OF_FILE;
      NQ_RETURN_IF_FAILED(stream_->ReadU16(&length));
      used += length;
      if (used > limit) return MP4_END_OF_FILE;
      if (buffer == nullptr) {
        NQ_RETURN_IF_FAILED(stream_->Skip(length));
      } else {
        if (out + 4 + length > capacity) return MP4_ERROR;
        for (int b = 0; b < 4; ++b) buffer[out + b] = kStartCode[b];
        NQ_RETURN_IF_FAILED(stream_->ReadBytes(length, buffer + out + 4));
      }
      out += 4 + length;
    }
  }
  *total = static_cast<uint32_t>(out);  // at most 286 sets of 65539 bytes
  return MP4_OK;
}

Mp4Status AVCConfigurationBox::Read() {
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&configuration_version_));
  if (configuration_version_ != 1) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&profile_));
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&profile_compatibility_));
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&level_));
  uint8_t length_byte = 0;
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&length_byte));
  length_size_ = static_cast<uint8_t>((length_byte & 3) + 1);

  uint64_t lists = stream_->Tell();
  uint64_t limit = BytesLeft();
  uint32_t total = 0;
  NQ_RETURN_IF_FAILED(Pass(nullptr, 0, limit, &total));
  if (total == 0) {
    // No parameter sets: an empty configuration, no buffer. The stream
    // already stands after the picture parameter set count.
    return MP4_OK;
  }
  auto* buffer = static_cast<uint8_t*>(NQMalloc(total));
  if (buffer == nullptr) return MP4_ERROR;
  configuration_ = buffer;
  configuration_size_ = total;
  NQ_RETURN_IF_FAILED(stream_->Seek(lists));
  uint32_t copied = 0;
  return Pass(buffer, total, limit, &copied);
}

// ---- AVCSampleEntry ----------------------------------------------------------

AVCSampleEntry::AVCSampleEntry() : VisualSampleEntry("mp4AVCSampleEntry") {}

AVCSampleEntry::~AVCSampleEntry() { delete configuration_box_; }

void AVCSampleEntry::Print() {
  VisualSampleEntry::Print();
  if (configuration_box_ != nullptr) configuration_box_->Print();
}

uint32_t AVCSampleEntry::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {configuration_box_});
}

Mp4Status AVCSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(VisualSampleEntry::Read());
  // A child is looked for only while more than a header's worth of the
  // entry remains.
  Mp4Status status = nq::ReadChildren(
      *this,
      [this](Box& scratch, uint32_t type) -> Mp4Status {
        if (type != FourCC("avcC")) return nq::kSkipChild;
        Mp4Status read = nq::ReadChildInto(configuration_box_, scratch);
        // Some writers leave a stub "avcC" too short for a record and put
        // the parameter sets in band: a tolerant open keeps the entry
        // without a configuration (a failing source still fails the read).
        bool tolerant = options_.tolerant;
        if (read != MP4_OK && tolerant && stream_->LastError() == MP4_OK) {
          configuration_status_ = read;
          configuration_box_->Release();
          configuration_box_ = nullptr;
          return nq::kStopChildren;
        }
        NQ_RETURN_IF_FAILED(read);
        return nq::kStopChildren;
      },
      MP4_OK, 8);
  // Children after "avcC" ("btrt", "pasp", "colr", ...) are passed over.
  (void)Skip();
  return status;
}

Box* AVCSampleEntry::ConfigurationBox() const { return configuration_box_; }
