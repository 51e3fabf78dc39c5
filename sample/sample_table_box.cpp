// Placeholder until the sample tables are read: the children are skipped.
#include "sample/sample_table_box.h"

#include "box/container.h"

SampleTableBox::SampleTableBox() : Box("mp4SampleTableBox") {}
SampleTableBox::~SampleTableBox() = default;
void SampleTableBox::Print() { Box::Print(); }
uint32_t SampleTableBox::Set(uint32_t key, uint32_t value) {
  if (key == PROP_MEDIA_TYPE) media_type_ = value;
  return 0;
}
Mp4Status SampleTableBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  (void)key;
  return MP4_ERROR;
}
uint32_t SampleTableBox::RequestBox(uint32_t type, Box** out) { return Box::RequestBox(type, out); }
Mp4Status SampleTableBox::Read() {
  return nq::ReadChildren(*this, [](Box&, uint32_t) { return nq::kSkipChild; });
}
Mp4Status SampleTableBox::GetSample(uint32_t, tagBoxSample*) { return MP4_ERROR; }
Mp4Status SampleTableBox::GetSampleIndexWithCTS(uint64_t, uint32_t*, uint32_t*) { return MP4_ERROR; }
Mp4Status SampleTableBox::GetRandomAccessIndexWithSampleIndex(uint32_t, uint32_t*) { return MP4_ERROR; }
