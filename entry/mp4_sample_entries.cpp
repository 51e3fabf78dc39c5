#include "entry/mp4_sample_entries.h"

#include "box/container.h"
#include "entry/esd_box.h"
#include "entry/nero_ac3_box.h"
#include "entry/qt_wave_box.h"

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

Box* MP4VisualSampleEntry::ConfigurationBox() const { return esd_; }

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
        NQ_RETURN_IF_FAILED(nq::ReadChildInto(wave_, scratch));
        ESDBox* esd = wave_->GetESDBox();
        if (esd == nullptr) return MP4_OK;
        // The descriptor inside "wave" takes the place of a direct one, and
        // the entry's remaining children are not read.
        esd->Acquire();
        if (esd_ != nullptr) esd_->Release();
        esd_ = esd;
        return nq::kStopChildren;
      }
      case FourCC("esds"):
        return nq::ReadChildInto(esd_, scratch, [this](ESDBox* esd) { esd->LimitTo(*this); });
      case FourCC("dac3"):
        return nq::ReadChildInto(ac3_, scratch);
      default:
        return nq::kSkipChild;
    }
  });
}

Box* MP4AudioSampleEntry::ConfigurationBox() const { return esd_; }
