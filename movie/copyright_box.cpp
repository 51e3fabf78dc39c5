#include "movie/copyright_box.h"

CopyrightBox::CopyrightBox() : FullBox("mp4CopyrightBox") {}

CopyrightBox::~CopyrightBox() = default;

void CopyrightBox::Print() { FullBox::Print(); }

Mp4Status CopyrightBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  if (stream_->ReadUInt16(&language_) != 2) return MP4_END_OF_FILE;
  return Skip();
}
