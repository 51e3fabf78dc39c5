// Placeholder until the sample entries are read: the box is skipped whole.
#include "entry/sample_description_box.h"

SampleDescriptionBox::SampleDescriptionBox() : FullBox("mp4SampleDescriptionBox") {}
SampleDescriptionBox::~SampleDescriptionBox() = default;
void SampleDescriptionBox::Print() { FullBox::Print(); }
uint32_t SampleDescriptionBox::Set(uint32_t key, uint32_t value) {
  if (key == PROP_MEDIA_TYPE) media_type_ = value;
  return 0;
}
Mp4Status SampleDescriptionBox::Get(uint32_t, void*) { return MP4_ERROR; }
uint32_t SampleDescriptionBox::RequestBox(uint32_t type, Box** out) { return Box::RequestBox(type, out); }
Mp4Status SampleDescriptionBox::Read() { return Skip(); }
