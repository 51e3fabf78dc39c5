/*
 * Builds and owns the sample entries of a track, then answers property queries by asking them in
 * order. Read chooses a class for each entry through ClassFor, from the media type code and the
 * entry type, so the media type has to be Set before Read. Entries without a class are skipped and
 * leave null slots, which code walking entries_ has to expect. The array has slot_count_ slots,
 * possibly fewer than the entry_count_ the data declares, so loops are bounded by slot_count_.
 */
#include "entry/sample_description_box.h"

#include "box/container.h"
#include "entry/avc_configuration_box.h"
#include "entry/mp4_sample_entries.h"
#include "entry/sample_entry.h"
#include "entry/text_sample_entry.h"
#include "platform/nq_memory.h"

SampleDescriptionBox::SampleDescriptionBox() : FullBox("mp4SampleDescriptionBox") {}

// Slots are nulled when allocated, so this also works after a Read that stopped midway; deleting a
// null slot does nothing.
SampleDescriptionBox::~SampleDescriptionBox() {
  for (uint32_t i = 0; i < slot_count_; ++i) delete entries_[i];
  NQFree(entries_);
}

void SampleDescriptionBox::Print() {
  FullBox::Print();
  for (uint32_t i = 0; i < slot_count_; ++i) {
    if (entries_[i] != nullptr) entries_[i]->Print();
  }
}

// Other keys are ignored, and the result is 0 either way.
uint32_t SampleDescriptionBox::Set(uint32_t key, uint32_t value) {
  if (key == PROP_MEDIA_TYPE) media_type_ = value;
  return 0;
}

SampleEntry* SampleDescriptionBox::GetEntry(uint32_t index) const {
  return index < slot_count_ ? entries_[index] : nullptr;
}

namespace {

enum class EntryClass { kNone, kAVC, kMP4Visual, kMP4Audio, kHint, kMpeg, kText };

// The tests run in this order: first on the media type code, then on the
// entry type.
EntryClass ClassFor(uint32_t media_type, uint32_t entry_type) {
  // For video and audio the entry type only picks between two classes, so an unfamiliar type still
  // gets one: "hvc1" in a video track becomes kMP4Visual. Subtitle, text and similar tracks accept
  // a single type and skip the rest.
  switch (media_type) {
    case MEDIA_TYPE_VIDEO:
      return entry_type == FourCC("avc1") ? EntryClass::kAVC : EntryClass::kMP4Visual;
    case MEDIA_TYPE_AUDIO:
      return entry_type == FourCC("mp4v") ? EntryClass::kMP4Visual : EntryClass::kMP4Audio;
    case MEDIA_TYPE_HINT:
      return EntryClass::kHint;
    case MEDIA_TYPE_SUBPICTURE:
    case MEDIA_TYPE_SUBTITLE:
    case MEDIA_TYPE_OBJECT_DESCRIPTOR:
    case MEDIA_TYPE_SCENE_DESCRIPTION:
      return entry_type == FourCC("mp4s") ? EntryClass::kMpeg : EntryClass::kNone;
    case MEDIA_TYPE_TIMECODE:
      return EntryClass::kNone;
    case MEDIA_TYPE_TEXT:
      return entry_type == FourCC("tx3g") ? EntryClass::kText : EntryClass::kNone;
    default:
      // With an unlisted media type the entry type alone decides, and kMpeg catches what is left.
      // Read narrows that catch-all for tolerant opens.
      if (entry_type == FourCC("avc1")) return EntryClass::kAVC;
      if (entry_type == FourCC("mp4v")) return EntryClass::kMP4Visual;
      if (entry_type == FourCC("mp4a")) return EntryClass::kMP4Audio;
      return EntryClass::kMpeg;
  }
}

}  // namespace

// Uses the same ClassFor as CreateEntry, so the two cannot disagree, and constructs nothing.
bool SampleDescriptionBox::TakesEntry(uint32_t media_type, uint32_t entry_type) {
  return ClassFor(media_type, entry_type) != EntryClass::kNone;
}

SampleEntry* SampleDescriptionBox::CreateEntry(uint32_t media_type, uint32_t entry_type) {
  switch (ClassFor(media_type, entry_type)) {
    case EntryClass::kAVC: return new AVCSampleEntry();
    case EntryClass::kMP4Visual: return new MP4VisualSampleEntry();
    case EntryClass::kMP4Audio: return new MP4AudioSampleEntry();
    case EntryClass::kHint: return new HintSampleEntry();
    case EntryClass::kMpeg: return new MpegSampleEntry();
    case EntryClass::kText: return new TextSampleEntry();
    case EntryClass::kNone: break;
  }
  return nullptr;
}

Mp4Status SampleDescriptionBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&entry_count_));
  if (entry_count_ == 0) return MP4_OK;

  // Entries are read wherever the previous one left the stream, also past
  // this box's end; but each takes a header of at least 8 bytes, so no more
  // entries than that can lie in the data the stream still holds.
  uint64_t slots = StreamBytesLeft(stream_, uint64_t{entry_count_} * 8) / 8;
  // A declared count of 1000 with 80 bytes left gives 80 / 8 = 10 slots, so the allocation follows
  // the data and not the count. The cast loses nothing, as slots is then below a 32-bit count.
  slot_count_ = slots < entry_count_ ? static_cast<uint32_t>(slots) : entry_count_;
  if (slot_count_ != 0) {
    entries_ = static_cast<SampleEntry**>(NQMalloc(size_t{slot_count_} * sizeof(SampleEntry*)));
    if (entries_ == nullptr) {
      // Back to 0 so that later loops and the destructor do not index the null array.
      slot_count_ = 0;
      return MP4_ERROR;
    }
    // Has to precede the first entry read: any early return below leaves the remaining slots for
    // the destructor to delete.
    for (uint32_t i = 0; i < slot_count_; ++i) entries_[i] = nullptr;
  }

  // Runs to the declared count, not the slot count, so a table cut short ends in MP4_END_OF_FILE
  // while the entries already read stay held.
  for (uint32_t i = 0; i < entry_count_; ++i) {
    // No header can follow in the data: the read would find its end.
    if (i >= slot_count_) return MP4_END_OF_FILE;
    Box scratch;
    scratch.SetOptions(options_);
    uint32_t type = 0;
    NQ_RETURN_IF_FAILED(scratch.ReadType(stream_, &type));
    // A tolerant open reads only the generic MPEG entry it names ("mp4s"),
    // not every entry it has no class for ("mett", "gpmd", ...) as one.
    bool unknown = options_.tolerant &&
                   ClassFor(media_type_, type) == EntryClass::kMpeg && type != FourCC("mp4s");
    if (!TakesEntry(media_type_, type) || unknown) {
      // Only entry 0 is remembered; a nonzero skipped_size_ is what GetSkippedFirstEntry takes as
      // the sign that it was skipped.
      if (i == 0) {
        skipped_start_ = scratch.GetStartPosition();
        skipped_size_ = scratch.GetSize();
      }
      scratch.Print();
      (void)scratch.Skip();
      // The slot stays null instead of being closed up, so indexes keep matching the table: with
      // entry 0 skipped, GetEntry(1) is still the second entry.
      continue;
    }
    NQ_RETURN_IF_FAILED(nq::ReadNewChild(entries_[i], CreateEntry(media_type_, type), scratch, [](SampleEntry*) {}));
  }
  return MP4_OK;
}

// `out` points to a tag_esd for PROP_ESD and to a uint32_t for the other keys. When no entry
// answers, the descriptor, size and sample type keys return MP4_OK and leave `out` unwritten, so
// the caller should initialise it; the AVC keys write 0, and the audio keys return MP4_ERROR.
Mp4Status SampleDescriptionBox::Get(uint32_t key, void* out) {
  auto* word = static_cast<uint32_t*>(out);
  switch (key) {
    case PROP_MEDIA_TYPE:
      *word = media_type_;
      return MP4_OK;
    case PROP_ESD:
      for (uint32_t i = 0; i < slot_count_; ++i) {
        if (entries_[i] == nullptr) continue;
        tag_esd record{0, nullptr};
        entries_[i]->GetESD(&record);
        // Size 0 means this entry has no configuration, so the next one is asked.
        if (record.size != 0) {
          *static_cast<tag_esd*>(out) = record;
          break;
        }
      }
      return MP4_OK;
    case PROP_WIDTH:
    case PROP_HEIGHT:
      for (uint32_t i = 0; i < slot_count_; ++i) {
        if (entries_[i] == nullptr) continue;
        uint32_t value = 0;
        (void)entries_[i]->Get(key, &value);
        // A zero dimension counts as no answer, whatever status the entry returned.
        if (value != 0) {
          *word = value;
          break;
        }
      }
      return MP4_OK;
    case PROP_SAMPLE_TYPE:
      for (uint32_t i = 0; i < slot_count_; ++i) {
        if (entries_[i] != nullptr && entries_[i]->GetType() != 0) {
          *word = entries_[i]->GetType();
          break;
        }
      }
      return MP4_OK;
    case PROP_AVC_LENGTH_SIZE:
    case PROP_AVC_LEVEL:
    case PROP_AVC_PROFILE: {
      uint32_t answer = 0;
      for (uint32_t i = 0; i < slot_count_; ++i) {
        // Only an H.264 entry holds a configuration; its own field, not a
        // search of the entry for a box of that type.
        if (entries_[i] == nullptr || ClassFor(media_type_, entries_[i]->GetType()) != EntryClass::kAVC) continue;
        // The cast relies on ClassFor giving the class the entry was created with, so media_type_
        // must not change after Read.
        AVCConfigurationBox* avcc = static_cast<AVCSampleEntry*>(entries_[i])->GetConfigurationBox();
        if (avcc == nullptr) continue;
        uint32_t value = 0;
        Mp4Status status = avcc->Get(key, &value);
        // A length size of 0 means no answer, but profile and level may be 0, so for them the
        // status decides.
        if (key == PROP_AVC_LENGTH_SIZE ? value != 0 : status == MP4_OK) {
          answer = value;
          break;
        }
      }
      *word = answer;
      return MP4_OK;
    }
    case PROP_SAMPLE_RATE:
    case PROP_CHANNEL_COUNT:
    case PROP_SAMPLE_SIZE_BITS:
      for (uint32_t i = 0; i < slot_count_; ++i) {
        if (entries_[i] == nullptr) continue;
        uint32_t value = 0;
        // Here the status decides: the first entry returning MP4_OK ends the search, even with a
        // value of 0.
        if (entries_[i]->Get(key, &value) == MP4_OK) {
          *word = value;
          return MP4_OK;
        }
      }
      return MP4_ERROR;
    default:
      return MP4_ERROR;
  }
}

bool SampleDescriptionBox::GetSkippedFirstEntry(uint64_t* start, uint64_t* size) const {
  if (skipped_size_ == 0) return false;
  *start = skipped_start_;
  *size = skipped_size_;
  return true;
}

Mp4Status SampleDescriptionBox::GetPassedOverConfiguration() const {
  for (uint32_t i = 0; i < slot_count_; ++i) {
    // The cast gives nullptr both for a null slot and for an entry of another class, so one test
    // covers both.
    auto* avc = dynamic_cast<AVCSampleEntry*>(entries_[i]);
    if (avc != nullptr && avc->GetPassedOverStatus() != MP4_OK) return avc->GetPassedOverStatus();
  }
  return MP4_OK;
}

uint32_t SampleDescriptionBox::RequestBox(uint32_t type, Box** out) {
  // This box is tried before its entries, and the first match in table order wins. The result is 1
  // when found, 0 otherwise with `out` cleared.
  if (Box::RequestBox(type, out) != 0) return 1;
  for (uint32_t i = 0; i < slot_count_; ++i) {
    if (entries_[i] != nullptr && entries_[i]->RequestBox(type, out) != 0) return 1;
  }
  *out = nullptr;
  return 0;
}
