// "mdia": the media header, the handler and the media information of a
// track. Derives the track's media type code from the handler and hands it
// to the media information box before that box is read.
#ifndef NQMP4CORE_MEDIA_MEDIA_BOX_H
#define NQMP4CORE_MEDIA_MEDIA_BOX_H

#include "box/box.h"

class MediaHeaderBox;
class HandlerBox;
class MediaInformationBox;

class MediaBox : public Box {
 public:
  MediaBox();
  ~MediaBox() override;

  void Print() override;
  // Writes a zero word first. Answers PROP_MEDIA_TYPE; PROP_TIMESCALE and
  // PROP_DURATION go to the media header, PROP_ESD, PROP_SAMPLE_COUNT,
  // PROP_WIDTH, PROP_HEIGHT and PROP_RANDOM_ACCESS_COUNT to the media
  // information (MP4_OK also without the child).
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  uint32_t GetMediaTypeCode() const { return media_type_; }
  MediaHeaderBox* GetMediaHeader() const { return media_header_; }
  HandlerBox* GetHandler() const { return handler_; }
  MediaInformationBox* GetMediaInformation() const { return media_information_; }

 private:
  uint32_t media_type_ = MEDIA_TYPE_OTHER;
  MediaHeaderBox* media_header_ = nullptr;
  HandlerBox* handler_ = nullptr;
  MediaInformationBox* media_information_ = nullptr;
};

#endif
