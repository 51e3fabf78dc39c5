#include "entry/qt_wave_box.h"

#include "box/container.h"
#include "entry/esd_box.h"

QTWaveBox::QTWaveBox() : Box("mp4QTWaveBox") {}

QTWaveBox::~QTWaveBox() {
  if (esd_ != nullptr) esd_->Release();
}

void QTWaveBox::Print() {
  Box::Print();
  if (esd_ != nullptr) esd_->Print();
}

uint32_t QTWaveBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {esd_});
}

Mp4Status QTWaveBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    if (type != FourCC("esds")) return nq::kSkipChild;
    auto* esd = new ESDBox();
    if (esd == nullptr) return MP4_ERROR;
    esd_ = esd;
    esd->Init(&scratch);
    esd->LimitTo(*this);
    Mp4Status status = esd->Read();
    if (status != MP4_OK) return status;
    // The frame format, the codec's own atoms and the terminator after the
    // descriptor are of no use here.
    (void)Skip();
    return nq::kStopChildren;
  });
}
