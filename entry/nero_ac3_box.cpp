#include "entry/nero_ac3_box.h"

NeroAC3Box::NeroAC3Box() : Box("mp4NeroAC3Box") {}

NeroAC3Box::~NeroAC3Box() = default;

void NeroAC3Box::Print() { Box::Print(); }

Mp4Status NeroAC3Box::Read() {
  if (stream_->ReadUInt8(&first_) == 0) return MP4_END_OF_FILE;
  if (stream_->ReadUInt8(&second_) == 0) return MP4_END_OF_FILE;
  return SwitchToPrivateStream();
}

Mp4Status NeroAC3Box::getAC3BSID(uint8_t* out) {
  if (out != nullptr) *out = second_;
  return MP4_OK;
}
