// "hdlr": the handler type that says what kind of media a track carries, and
// the media type code derived from it.
#ifndef NQMP4CORE_MEDIA_HANDLER_BOX_H
#define NQMP4CORE_MEDIA_HANDLER_BOX_H

#include "box/box.h"

// The media type code of a handler type (exact, case-sensitive match);
// MEDIA_TYPE_OTHER for a type outside the table.
MediaTypeCode MediaTypeOfHandler(uint32_t handler_type);

class HandlerBox : public FullBox {
 public:
  HandlerBox();
  ~HandlerBox() override;

  void Print() override;
  // Writes a zero word first. PROP_MEDIA_TYPE: the media type code.
  Mp4Status Get(uint32_t key, void* out) override;
  [[nodiscard]] Mp4Status Read() override;

  uint32_t GetHandlerType() const { return handler_type_; }

 private:
  uint32_t handler_type_ = 0;
};

#endif
