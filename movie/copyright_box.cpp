/*
 * Takes the 16-bit language after the full-box fields, then passes the notice over with Skip().
 */
#include "movie/copyright_box.h"

CopyrightBox::CopyrightBox() : FullBox("mp4CopyrightBox") {}

CopyrightBox::~CopyrightBox() = default;

void CopyrightBox::Print() { FullBox::Print(); }

Mp4Status CopyrightBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  NQ_RETURN_IF_FAILED(stream_->ReadU16(&language_));
  return Skip();
}
