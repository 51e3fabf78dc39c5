/*
 * Reads the fields of sample entries from the stream in file order, each derived Read first
 * calling its base class for the common fields. The visual and audio versions leave the stream
 * where the child boxes begin, while the hint and MPEG entries move on to their own end. GetESD
 * serves all classes through ConfigurationBox, which a derived class overrides to name the child
 * that holds its decoder configuration.
 */
#include "entry/sample_entry.h"

#include "entry/esd_box.h"

// ---- SampleEntry -------------------------------------------------------------

SampleEntry::SampleEntry() : SampleEntry("mp4SampleEntry") {}

SampleEntry::SampleEntry(const char* name) : Box(name) {}

SampleEntry::~SampleEntry() = default;

void SampleEntry::Print() { Box::Print(); }

Mp4Status SampleEntry::Read() {
  // Read only to move the stream on; the bytes are not kept.
  uint8_t reserved[6];
  NQ_RETURN_IF_FAILED(stream_->ReadBytes(sizeof reserved, reserved));
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&data_reference_index_));
  return MP4_OK;
}

// A header at position 100 covers bytes 100 to 107, so testing the last one, 107, is enough. The
// stream does not move.
bool SampleEntry::HeaderFits() { return InsideBox(stream_->Tell() + 7) != 0; }

Mp4Status SampleEntry::ReadDescriptorChild(ESDBox*& esd) {
  if (!HeaderFits()) return MP4_OK;
  // Not nq::ReadChildInto: the box reads its own header, so that it stays
  // held (without a payload) when that header is cut off.
  auto* box = new ESDBox();
  if (box == nullptr) return MP4_ERROR;
  // The old box is deleted first, so reading an entry twice does not leak it. From here the holder
  // of `esd` frees the new box, also when a step below fails.
  delete esd;
  esd = box;
  uint32_t type = 0;
  NQ_RETURN_IF_FAILED(esd->ReadType(stream_, &type));
  // Comes before Read, so that the entry's bounds already hold when the payload is read.
  esd->LimitTo(*this);
  return esd->Read();
}

void SampleEntry::FinishAtEnd() {
  // A size of 0 or a wrapping end gives no end to move to. Otherwise the stream only goes forward:
  // for an entry at 100 of size 50 it moves from 120 to 150, but stays at 160.
  if (size_ == 0 || EndWraps()) return;
  if (stream_->Tell() < start_position_ + size_) (void)Skip();
}

// Both words are cleared first and the status of the two Get calls is ignored, so a value the
// configuration box does not supply stays 0 or null.
void SampleEntry::GetESD(tag_esd* record) {
  record->size = 0;
  record->data = nullptr;
  Box* configuration = ConfigurationBox();
  if (configuration == nullptr) return;
  (void)configuration->Get(PROP_CONFIG_SIZE, &record->size);
  (void)configuration->Get(PROP_CONFIG_DATA, &record->data);
}

// ---- VisualSampleEntry -------------------------------------------------------

VisualSampleEntry::VisualSampleEntry() : VisualSampleEntry("mp4VisualSampleEntry") {}

VisualSampleEntry::VisualSampleEntry(const char* name) : SampleEntry(name) {}

VisualSampleEntry::~VisualSampleEntry() = default;

void VisualSampleEntry::Print() { SampleEntry::Print(); }

// The word is written before the key is examined, so `out` has to be valid even for a key that is
// refused.
Mp4Status VisualSampleEntry::Get(uint32_t key, void* out) {
  auto* word = static_cast<uint32_t*>(out);
  *word = 0;
  switch (key) {
    case PROP_WIDTH:
      *word = width_;
      return MP4_OK;
    case PROP_HEIGHT:
      *word = height_;
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

// Takes 70 bytes after the 8 common ones, so child boxes begin 78 bytes behind the entry's header.
// A failed read returns at once and the later fields keep their defaults.
Mp4Status VisualSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(SampleEntry::Read());
  NQfileStream* s = stream_;
  NQ_RETURN_IF_FAILED(s->ReadU16(&version_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&revision_level_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&vendor_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&temporal_quality_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&spatial_quality_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&width_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&height_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&horizontal_resolution_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&vertical_resolution_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&data_size_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&frame_count_));
  // All 32 bytes are kept as they come and no terminator is added, so this is not a C string.
  NQ_RETURN_IF_FAILED(s->ReadBytes(sizeof compressor_name_, compressor_name_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&depth_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&colour_table_id_));
  return MP4_OK;
}

// ---- AudioSampleEntry --------------------------------------------------------

AudioSampleEntry::AudioSampleEntry() : AudioSampleEntry("mp4AudioSampleEntry") {}

AudioSampleEntry::AudioSampleEntry(const char* name) : SampleEntry(name) {}

AudioSampleEntry::~AudioSampleEntry() = default;

void AudioSampleEntry::Print() { SampleEntry::Print(); }

Mp4Status AudioSampleEntry::Get(uint32_t key, void* out) {
  auto* word = static_cast<uint32_t*>(out);
  *word = 0;
  switch (key) {
    // Only the integer half of the rate is reported; the fraction has its own getter.
    case PROP_SAMPLE_RATE:
      *word = sample_rate_integer_;
      return MP4_OK;
    case PROP_CHANNEL_COUNT:
      *word = channel_count_;
      return MP4_OK;
    case PROP_SAMPLE_SIZE_BITS:
      *word = sample_size_;
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

Mp4Status AudioSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(SampleEntry::Read());
  NQfileStream* s = stream_;
  NQ_RETURN_IF_FAILED(s->ReadU16(&version_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&revision_level_));
  NQ_RETURN_IF_FAILED(s->ReadU32(&vendor_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&channel_count_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&sample_size_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&compression_id_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&packet_size_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&sample_rate_integer_));
  NQ_RETURN_IF_FAILED(s->ReadU16(&sample_rate_fraction_));
  // The common part ends 28 bytes behind the header. Version 1 adds four words, so its children
  // begin at 44; version 2 passes over 36 bytes, giving 64. Other versions take nothing more.
  if (version_ == 1) {
    NQ_RETURN_IF_FAILED(s->ReadU32(&samples_per_packet_));
    NQ_RETURN_IF_FAILED(s->ReadU32(&bytes_per_packet_));
    NQ_RETURN_IF_FAILED(s->ReadU32(&bytes_per_frame_));
    NQ_RETURN_IF_FAILED(s->ReadU32(&bytes_per_sample_));
  } else if (version_ == 2) {
    // The version 2 fields (64-bit rate, 32-bit channel count and the
    // rest) are not used; the common fields answer every query.
    (void)s->Seek(s->Tell() + 36);
  }
  return MP4_OK;
}

// ---- HintSampleEntry ---------------------------------------------------------

HintSampleEntry::HintSampleEntry() : SampleEntry("mp4HintSampleEntry") {}

HintSampleEntry::~HintSampleEntry() = default;

void HintSampleEntry::Print() { SampleEntry::Print(); }

Mp4Status HintSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(SampleEntry::Read());
  // The status of the move is the result here, whereas FinishAtEnd drops it.
  return Skip();
}

// ---- MpegSampleEntry ---------------------------------------------------------

MpegSampleEntry::MpegSampleEntry() : SampleEntry("mp4MpegSampleEntry") {}

MpegSampleEntry::~MpegSampleEntry() { delete esd_; }

void MpegSampleEntry::Print() {
  SampleEntry::Print();
  if (esd_ != nullptr) esd_->Print();
}

uint32_t MpegSampleEntry::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {esd_});
}

Mp4Status MpegSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(SampleEntry::Read());
  // The status is held back until the stream has been moved, so the next entry can be found even
  // when the descriptor fails.
  Mp4Status status = ReadDescriptorChild(esd_);
  FinishAtEnd();
  return status;
}

// Null when the entry had no room for a child; GetESD then reports an empty record.
Box* MpegSampleEntry::ConfigurationBox() const { return esd_; }
