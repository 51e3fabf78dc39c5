/*
 * Sorts the children of a "minf" box into one owned pointer per kind and answers box and property
 * queries through them. Read() fills the pointers as the child loop meets each type; Print(),
 * RequestBox() and Get() then work with whatever was found. Set() has to deliver the media type
 * before Read(), since it is copied into the sample table only while that child is being read.
 */
#include "media/media_information_box.h"

#include "box/container.h"
#include "media/data_reference_box.h"
#include "media/media_header_boxes.h"
#include "sample/sample_table_box.h"

MediaInformationBox::MediaInformationBox() : Box("mp4MediaInformationBox") {}

MediaInformationBox::~MediaInformationBox() {
  // The member classes are only forward-declared in this class's header, so the includes above are
  // needed for their destructors to run here.
  delete video_header_;
  delete sound_header_;
  delete hint_header_;
  delete null_header_;
  delete base_header_;
  delete data_information_;
  delete base_information_;
  delete sample_table_;
}

void MediaInformationBox::Print() {
  Box::Print();
  Box* children[] = {video_header_, sound_header_,     hint_header_,      null_header_,
                     base_header_,  data_information_, base_information_, sample_table_};
  for (Box* child : children)
    if (child != nullptr) child->Print();
}

uint32_t MediaInformationBox::Set(uint32_t key, uint32_t value) {
  if (key == PROP_MEDIA_TYPE) media_type_ = value;
  return 0;
}

Mp4Status MediaInformationBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  switch (key) {
    case PROP_ESD:
    case PROP_SAMPLE_COUNT:
    case PROP_WIDTH:
    case PROP_HEIGHT:
    case PROP_RANDOM_ACCESS_COUNT:
      // The sample table's status is dropped, so a missing table, or one that writes nothing,
      // shows up as the zero word together with MP4_OK.
      if (sample_table_ != nullptr) (void)sample_table_->Get(key, out);
      return MP4_OK;
    default: return MP4_ERROR;
  }
}

uint32_t MediaInformationBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {video_header_, sound_header_, hint_header_, null_header_, base_header_, data_information_, base_information_, sample_table_});
}

Mp4Status MediaInformationBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("vmhd"): return nq::ReadChildInto(video_header_, scratch);
      case FourCC("smhd"): return nq::ReadChildInto(sound_header_, scratch);
      case FourCC("hmhd"): return nq::ReadChildInto(hint_header_, scratch);
      case FourCC("nmhd"): return nq::ReadChildInto(null_header_, scratch);
      case FourCC("gmhd"): return nq::ReadChildInto(base_header_, scratch);
      case FourCC("dinf"): return nq::ReadChildInto(data_information_, scratch);
      case FourCC("gmin"): return nq::ReadChildInto(base_information_, scratch);
      case FourCC("stbl"):
        return nq::ReadChildInto(sample_table_, scratch, [this](SampleTableBox* table) {
          (void)table->Set(PROP_MEDIA_TYPE, media_type_);
        });
      default: return nq::kSkipChild;
    }
  });
}
