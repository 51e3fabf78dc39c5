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
    NQ_RETURN_IF_FAILED(nq::ReadChildInto(esd_, scratch, [this](ESDBox* esd) { esd->LimitTo(*this); }));
    // The frame format, the codec's own atoms and the terminator after the
    // descriptor are of no use here.
    (void)Skip();
    return nq::kStopChildren;
  });
}
