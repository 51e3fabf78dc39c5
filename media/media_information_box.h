// "minf": the media-type header, the data information and the sample table
// of a track. Hands the track's media type code on to the sample table
// before reading it, and forwards the sample-table keys to it.
#ifndef NQMP4CORE_MEDIA_MEDIA_INFORMATION_BOX_H
#define NQMP4CORE_MEDIA_MEDIA_INFORMATION_BOX_H

#include "box/box.h"

class VideoMediaHeaderBox;
class SoundMediaHeaderBox;
class HintMediaHeaderBox;
class Mpeg4MediaHeaderBox;
class BaseMediaHeaderBox;
class DataInformationBox;
class BaseMediaInformationBox;
class SampleTableBox;

class MediaInformationBox : public Box {
 public:
  MediaInformationBox();
  ~MediaInformationBox() override;

  void Print() override;
  // PROP_MEDIA_TYPE stores the code for the sample table; returns 0.
  uint32_t Set(uint32_t key, uint32_t value) override;
  // Writes a zero word first. PROP_ESD, PROP_SAMPLE_COUNT, PROP_WIDTH,
  // PROP_HEIGHT, PROP_RANDOM_ACCESS_COUNT go to the sample table (MP4_OK even
  // without one); every other key is MP4_ERROR.
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  uint32_t GetMediaTypeCode() const { return media_type_; }
  VideoMediaHeaderBox* GetVideoMediaHeader() const { return video_header_; }
  SoundMediaHeaderBox* GetSoundMediaHeader() const { return sound_header_; }
  HintMediaHeaderBox* GetHintMediaHeader() const { return hint_header_; }
  Mpeg4MediaHeaderBox* GetNullMediaHeader() const { return null_header_; }
  BaseMediaHeaderBox* GetBaseMediaHeader() const { return base_header_; }
  DataInformationBox* GetDataInformation() const { return data_information_; }
  BaseMediaInformationBox* GetBaseMediaInformation() const { return base_information_; }
  SampleTableBox* GetSampleTable() const { return sample_table_; }

 private:
  uint32_t media_type_ = 0;
  VideoMediaHeaderBox* video_header_ = nullptr;
  SoundMediaHeaderBox* sound_header_ = nullptr;
  HintMediaHeaderBox* hint_header_ = nullptr;
  Mpeg4MediaHeaderBox* null_header_ = nullptr;
  BaseMediaHeaderBox* base_header_ = nullptr;
  DataInformationBox* data_information_ = nullptr;
  BaseMediaInformationBox* base_information_ = nullptr;
  SampleTableBox* sample_table_ = nullptr;
};

#endif
