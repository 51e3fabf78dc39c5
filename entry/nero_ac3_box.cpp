/*
 * Takes two bytes from the stream before Read switches it to a private one; later queries answer
 * from those stored bytes.
 */
#include "entry/nero_ac3_box.h"

NeroAC3Box::NeroAC3Box() : Box("mp4NeroAC3Box") {}

NeroAC3Box::~NeroAC3Box() = default;

void NeroAC3Box::Print() { Box::Print(); }

Mp4Status NeroAC3Box::Read() {
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&first_));
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&second_));
  return SwitchToPrivateStream();
}

Mp4Status NeroAC3Box::getAC3BSID(uint8_t* out) {
  if (out != nullptr) *out = second_;
  return MP4_OK;
}
