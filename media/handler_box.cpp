/*
 * Reads the handler type from an "hdlr" box and turns it into a media type code by its position in
 * a fixed table. The code is not stored: Get looks it up again from the handler type on each
 * request.
 */
#include "media/handler_box.h"

namespace {

// Codes 1 to 14, in order; a handler type maps to its place in the table.
constexpr uint32_t kHandlerTypes[] = {
    FourCC("soun"), FourCC("vide"), FourCC("hint"), FourCC("odsm"), FourCC("crsm"),
    FourCC("sdsm"), FourCC("m7sm"), FourCC("ocsm"), FourCC("ipsm"), FourCC("mjsm"),
    FourCC("subp"), FourCC("subt"), FourCC("tmcd"), FourCC("text"),
};
// Ties the table's length to the last code, so adding a row without a matching code stops the
// build.
static_assert(sizeof kHandlerTypes / sizeof kHandlerTypes[0] == MEDIA_TYPE_TEXT, "one entry per code");

}  // namespace

MediaTypeCode MediaTypeOfHandler(uint32_t handler_type) {
  // The place is counted from 1: "soun" at index 0 gives 1, "text" at index 13 gives 14.
  for (uint32_t i = 0; i < sizeof kHandlerTypes / sizeof kHandlerTypes[0]; ++i)
    if (kHandlerTypes[i] == handler_type) return i + 1;
  return MEDIA_TYPE_OTHER;
}

HandlerBox::HandlerBox() : FullBox("mp4HandlerBox") {}

HandlerBox::~HandlerBox() = default;

void HandlerBox::Print() { FullBox::Print(); }

Mp4Status HandlerBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  if (key != PROP_MEDIA_TYPE) return MP4_ERROR;
  *static_cast<uint32_t*>(out) = MediaTypeOfHandler(handler_type_);
  return MP4_OK;
}

Mp4Status HandlerBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  uint32_t pre_defined;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&pre_defined));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&handler_type_));
  // Read only to move the stream on to the name.
  uint8_t reserved[12];
  NQ_RETURN_IF_FAILED(stream_->ReadBytes(sizeof reserved, reserved));
  // The name is not kept, whatever its length.
  return Skip();
}
