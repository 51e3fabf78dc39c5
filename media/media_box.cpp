/*
 * Reads the children of an "mdia" box and answers property requests from them. The media
 * information needs the media type code before it is read, and that code comes from the handler.
 * When the handler comes first, the children are read in one pass. When the media information
 * comes first, it is set up and skipped, then read once the handler has supplied the code. The box
 * owns its three children.
 */
#include "media/media_box.h"

#include "box/container.h"
#include "media/handler_box.h"
#include "media/media_header_box.h"
#include "media/media_information_box.h"

MediaBox::MediaBox() : Box("mp4MediaBox") {}

MediaBox::~MediaBox() {
  delete media_header_;
  delete handler_;
  delete media_information_;
}

void MediaBox::Print() {
  Box::Print();
  if (media_header_ != nullptr) media_header_->Print();
  if (handler_ != nullptr) handler_->Print();
  if (media_information_ != nullptr) media_information_->Print();
}

Mp4Status MediaBox::Get(uint32_t key, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  switch (key) {
    case PROP_MEDIA_TYPE:
      *static_cast<uint32_t*>(out) = media_type_;
      return MP4_OK;
    case PROP_TIMESCALE:
    case PROP_DURATION:
      // The child's status is dropped. A duration takes two words, so the caller's buffer must
      // have room for both.
      if (media_header_ != nullptr) (void)media_header_->Get(key, out);
      return MP4_OK;
    case PROP_ESD:
    case PROP_SAMPLE_COUNT:
    case PROP_WIDTH:
    case PROP_HEIGHT:
    case PROP_RANDOM_ACCESS_COUNT:
      if (media_information_ != nullptr) (void)media_information_->Get(key, out);
      return MP4_OK;
    default:
      return MP4_ERROR;
  }
}

uint32_t MediaBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {media_header_, handler_, media_information_});
}

Mp4Status MediaBox::Read() {
  // Set while a "minf" met before any "hdlr" waits for the media type code.
  bool deferred = false;
  return nq::ReadChildren(*this, [this, &deferred](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("mdhd"):
        return nq::ReadChildInto(media_header_, scratch);
      case FourCC("hdlr"): {
        NQ_RETURN_IF_FAILED(nq::ReadChildInto(handler_, scratch));
        (void)handler_->Get(PROP_MEDIA_TYPE, &media_type_);
        if (!deferred) return MP4_OK;
        // Go back and read the media information now that its code is known;
        // whatever follows the handler is not read.
        NQ_RETURN_IF_FAILED(media_information_->InitReadPos());
        (void)media_information_->Set(PROP_MEDIA_TYPE, media_type_);
        NQ_RETURN_IF_FAILED(media_information_->Read());
        // Reading the media information moved the stream back to an earlier child, so continuing
        // the loop from there would meet the handler again. Move past this whole box and end the
        // loop instead.
        NQ_RETURN_IF_FAILED(Skip());
        return nq::kStopChildren;
      }
      case FourCC("minf"): {
        // Tests the pointer, not the code: MEDIA_TYPE_OTHER is both the initial value and the
        // result for an unknown handler type.
        if (handler_ != nullptr) {
          return nq::ReadChildInto(media_information_, scratch, [this](MediaInformationBox* info) {
            (void)info->Set(PROP_MEDIA_TYPE, media_type_);
          });
        }
        auto* info = new MediaInformationBox();
        if (info == nullptr) return MP4_ERROR;
        // A second "minf" ahead of the handler replaces the first one.
        delete media_information_;
        media_information_ = info;
        // The header was already consumed into the scratch box, so the new box is set up from
        // that.
        info->Init(&scratch);
        deferred = true;
        // Steps over the payload to reach the handler; if none follows, the box stays present but
        // unread.
        return info->Skip();
      }
      default:
        return nq::kSkipChild;
    }
  });
}
