// "avcC" (ISO/IEC 14496-15) and the "avc1" sample entry that holds it. The
// parameter sets are handed out as one H.264 Annex B buffer: 00 00 00 01
// before each sequence parameter set, then before each picture parameter set.
#ifndef NQMP4CORE_ENTRY_AVC_CONFIGURATION_BOX_H
#define NQMP4CORE_ENTRY_AVC_CONFIGURATION_BOX_H

#include <cstdint>

#include "entry/sample_entry.h"

class AVCConfigurationBox : public Box {
 public:
  AVCConfigurationBox();
  ~AVCConfigurationBox() override;

  void Print() override;
  // PROP_CONFIG_DATA, PROP_CONFIG_SIZE, PROP_AVC_LENGTH_SIZE, PROP_AVC_LEVEL,
  // PROP_AVC_PROFILE; nothing written for other keys.
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // Measures the parameter sets, then copies them into the buffer. Bytes
  // after the last picture parameter set are not read.
  [[nodiscard]] virtual Mp4Status Read();

  uint8_t GetConfigurationVersion() const { return configuration_version_; }
  uint8_t GetProfile() const { return profile_; }
  uint8_t GetProfileCompatibility() const { return profile_compatibility_; }
  uint8_t GetLevel() const { return level_; }
  uint8_t GetLengthSize() const { return length_size_; }
  uint8_t GetSequenceParameterSetCount() const { return sps_count_; }
  uint8_t GetPictureParameterSetCount() const { return pps_count_; }
  uint32_t GetConfigurationSize() const { return configuration_size_; }
  const uint8_t* GetConfiguration() const { return configuration_; }

 private:
  // One pass over both lists from the current position: measures when
  // `buffer` is nullptr, else copies into it (`capacity` bytes).
  [[nodiscard]] Mp4Status Pass(uint8_t* buffer, uint32_t capacity, uint64_t limit, uint32_t* total);

  uint8_t configuration_version_ = 0;
  uint8_t profile_ = 0;
  uint8_t profile_compatibility_ = 0;
  uint8_t level_ = 0;
  uint8_t length_size_ = 0;
  uint8_t sps_count_ = 0;
  uint8_t pps_count_ = 0;
  uint32_t configuration_size_ = 0;
  uint8_t* configuration_ = nullptr;  // NQMalloc; nullptr when the size is 0
};

class AVCSampleEntry : public VisualSampleEntry {
 public:
  AVCSampleEntry();
  ~AVCSampleEntry() override;

  void Print() override;
  // The entry itself, then the configuration box.
  uint32_t RequestBox(uint32_t type, Box** out) override;
  // The visual fields, the children up to "avcC", then the end of the entry.
  [[nodiscard]] Mp4Status Read() override;

  AVCConfigurationBox* GetConfigurationBox() const { return configuration_box_; }
  // MP4_OK, or the status of an "avcC" that a tolerant open passed over
  // (the entry then holds no configuration box).
  Mp4Status GetPassedOverStatus() const { return configuration_status_; }

 private:
  Box* ConfigurationBox() const override;

  AVCConfigurationBox* configuration_box_ = nullptr;  // owned
  Mp4Status configuration_status_ = MP4_OK;
};

#endif
