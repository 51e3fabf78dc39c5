#include "entry/mp4_sample_entries.h"

#include "box/container.h"
#include "entry/esd_box.h"
#include "entry/nero_ac3_box.h"
#include "entry/qt_wave_box.h"

namespace {

void FillESD(ESDBox* esd, tag_esd* record) {
  record->size = 0;
  record->data = nullptr;
  if (esd == nullptr) return;
  (void)esd->Get(PROP_CONFIG_SIZE, &record->size);
  (void)esd->Get(PROP_CONFIG_DATA, &record->data);
}

// Puts `box` in a field that holds its box by reference, giving up the
// reference to the box it replaces.
template <class T>
void Hold(T*& field, T* box) {
  if (field == box) return;
  if (field != nullptr) field->Release();
  field = box;
}

}  // namespace

// ---- MP4VisualSampleEntry ----------------------------------------------------

MP4VisualSampleEntry::MP4VisualSampleEntry() : VisualSampleEntry("mp4MP4VisualSampleEntry") {}

MP4VisualSampleEntry::~MP4VisualSampleEntry() { delete esd_; }

void MP4VisualSampleEntry::Print() {
  VisualSampleEntry::Print();
  if (esd_ != nullptr) esd_->Print();
}

uint32_t MP4VisualSampleEntry::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {esd_});
}

Mp4Status MP4VisualSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(VisualSampleEntry::Read());
  Mp4Status status = ReadDescriptorChild(esd_);
  if (esd_ != nullptr && (vendor_ == FourCC("appl") || vendor_ == FourCC("3IVX"))) {
    // QuickTime writers put further atoms after the descriptor.
    (void)Skip();
  } else {
    // Other writers do too ("btrt", "pasp", "colr", a zero terminator);
    // read as boxes of the sample table they could end it early.
    FinishAtEnd();
  }
  return status;
}

void MP4VisualSampleEntry::GetESD(tag_esd* record) { FillESD(esd_, record); }

// ---- MP4AudioSampleEntry -----------------------------------------------------

MP4AudioSampleEntry::MP4AudioSampleEntry() : AudioSampleEntry("MP4AudioSampleEntry") {}

MP4AudioSampleEntry::~MP4AudioSampleEntry() {
  if (wave_ != nullptr) wave_->Release();
  if (esd_ != nullptr) esd_->Release();
  if (ac3_ != nullptr) ac3_->Release();
}

void MP4AudioSampleEntry::Print() {
  AudioSampleEntry::Print();
  if (wave_ != nullptr) wave_->Print();
  if (esd_ != nullptr) esd_->Print();
  if (ac3_ != nullptr) ac3_->Print();
}

uint32_t MP4AudioSampleEntry::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {esd_});
}

Mp4Status MP4AudioSampleEntry::Read() {
  NQ_RETURN_IF_FAILED(AudioSampleEntry::Read());
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("wave"): {
        auto* wave = new QTWaveBox();
        if (wave == nullptr) return MP4_ERROR;
        Hold(wave_, wave);
        wave->Init(&scratch);
        NQ_RETURN_IF_FAILED(wave->Read());
        ESDBox* esd = wave->GetESDBox();
        if (esd == nullptr) return MP4_OK;
        // The descriptor inside "wave" takes the place of a direct one, and
        // the entry's remaining children are not read.
        esd->Acquire();
        Hold(esd_, esd);
        return nq::kStopChildren;
      }
      case FourCC("esds"): {
        auto* esd = new ESDBox();
        if (esd == nullptr) return MP4_ERROR;
        Hold(esd_, esd);
        esd->Init(&scratch);
        esd->LimitTo(*this);
        return esd->Read();
      }
      case FourCC("dac3"): {
        auto* ac3 = new NeroAC3Box();
        if (ac3 == nullptr) return MP4_ERROR;
        Hold(ac3_, ac3);
        ac3->Init(&scratch);
        return ac3->Read();
      }
      default:
        return nq::kSkipChild;
    }
  });
}

void MP4AudioSampleEntry::GetESD(tag_esd* record) { FillESD(esd_, record); }
