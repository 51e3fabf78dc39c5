// Sample entries: the base class, the visual and audio families, and the
// hint and MPEG entries that stand on their own.
#ifndef NQMP4CORE_ENTRY_SAMPLE_ENTRY_H
#define NQMP4CORE_ENTRY_SAMPLE_ENTRY_H

#include <cstdint>

#include "box/box.h"

class ESDBox;

class SampleEntry : public Box {
 public:
  SampleEntry();
  explicit SampleEntry(const char* name);
  ~SampleEntry() override;

  void Print() override;
  // Reads the 6 reserved bytes and the data reference index.
  [[nodiscard]] virtual Mp4Status Read();
  // Fills the decoder configuration record from ConfigurationBox(); both
  // words 0 for an entry without configuration.
  virtual void GetESD(tag_esd* record);

  uint16_t GetDataReferenceIndex() const { return data_reference_index_; }

 protected:
  // Whether a box header (8 bytes) still fits in the entry where the stream
  // stands: a child box is looked for only there, never in the box that
  // follows the entry.
  bool HeaderFits();
  // Moves the stream to the end of the entry when that lies ahead, so that
  // the next entry or table is read from its own start.
  void FinishAtEnd();
  // Reads whatever box follows as the descriptor box into `esd` ("esds" in a
  // well-formed entry; its type is not examined), bounded by the entry. An
  // entry without room for a child (a QuickTime "jpeg", a "gpmd") holds no
  // descriptor: `esd` stays none and the box after it belongs to the sample
  // table.
  [[nodiscard]] Mp4Status ReadDescriptorChild(ESDBox*& esd);
  // The child whose PROP_CONFIG_SIZE and PROP_CONFIG_DATA GetESD reports
  // ("esds", "avcC"); none in the base class.
  virtual Box* ConfigurationBox() const { return nullptr; }

  uint16_t data_reference_index_ = 0;
};

// ISO/IEC 14496-12 visual sample entry (QuickTime image description).
class VisualSampleEntry : public SampleEntry {
 public:
  VisualSampleEntry();
  explicit VisualSampleEntry(const char* name);
  ~VisualSampleEntry() override;

  void Print() override;
  // PROP_WIDTH, PROP_HEIGHT; clears the first word of `out` for every key.
  Mp4Status Get(uint32_t key, void* out) override;
  // Reads the visual fields; the stream stops where the child boxes begin.
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetVersion() const { return version_; }
  uint32_t GetVendor() const { return vendor_; }
  uint16_t GetWidth() const { return width_; }
  uint16_t GetHeight() const { return height_; }
  uint32_t GetHorizontalResolution() const { return horizontal_resolution_; }
  uint32_t GetVerticalResolution() const { return vertical_resolution_; }
  const uint8_t* GetCompressorName() const { return compressor_name_; }
  uint16_t GetDepth() const { return depth_; }
  uint16_t GetFrameCount() const { return frame_count_; }

 protected:
  uint16_t version_ = 0;
  uint16_t revision_level_ = 0;
  uint32_t vendor_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  uint32_t horizontal_resolution_ = 0x00480000;  // 72 dpi
  uint32_t vertical_resolution_ = 0x00480000;
  uint8_t compressor_name_[32] = {};
  uint16_t depth_ = 24;
  uint32_t temporal_quality_ = 0;
  uint32_t spatial_quality_ = 0;
  uint32_t data_size_ = 0;
  uint16_t frame_count_ = 0;
  uint16_t colour_table_id_ = 0;
};

// ISO/IEC 14496-12 audio sample entry and the QuickTime sound description of
// versions 0 to 2.
class AudioSampleEntry : public SampleEntry {
 public:
  AudioSampleEntry();
  explicit AudioSampleEntry(const char* name);
  ~AudioSampleEntry() override;

  void Print() override;
  // PROP_SAMPLE_RATE, PROP_CHANNEL_COUNT, PROP_SAMPLE_SIZE_BITS; clears the
  // first word of `out` for every key.
  Mp4Status Get(uint32_t key, void* out) override;
  // Reads the audio fields (and those of version 1, or passes over those of
  // version 2); the stream stops where the child boxes begin.
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetVersion() const { return version_; }
  uint16_t GetChannelCount() const { return channel_count_; }
  uint16_t GetSampleSize() const { return sample_size_; }
  uint16_t GetSampleRateInteger() const { return sample_rate_integer_; }
  uint16_t GetSampleRateFraction() const { return sample_rate_fraction_; }
  uint16_t GetCompressionId() const { return compression_id_; }
  uint32_t GetSamplesPerPacket() const { return samples_per_packet_; }
  uint32_t GetBytesPerPacket() const { return bytes_per_packet_; }
  uint32_t GetBytesPerFrame() const { return bytes_per_frame_; }
  uint32_t GetBytesPerSample() const { return bytes_per_sample_; }

 protected:
  uint16_t version_ = 0;
  uint16_t revision_level_ = 0;
  uint32_t vendor_ = 0;
  uint16_t channel_count_ = 2;
  uint16_t sample_size_ = 16;
  uint16_t sample_rate_integer_ = 0;
  uint16_t sample_rate_fraction_ = 0;
  uint16_t compression_id_ = 0;
  uint16_t packet_size_ = 0;
  uint32_t samples_per_packet_ = 0;
  uint32_t bytes_per_packet_ = 0;
  uint32_t bytes_per_frame_ = 0;
  uint32_t bytes_per_sample_ = 0;
};

// Hint track entry: only the data reference index is kept.
class HintSampleEntry : public SampleEntry {
 public:
  HintSampleEntry();
  ~HintSampleEntry() override;

  void Print() override;
  // Reads the common fields, then moves to the end of the entry.
  [[nodiscard]] Mp4Status Read() override;
};

// "mp4s" and every entry type of an unlisted media type: the box after the
// common fields is read as the descriptor box, whatever its type, when one
// fits in the entry.
class MpegSampleEntry : public SampleEntry {
 public:
  MpegSampleEntry();
  ~MpegSampleEntry() override;

  void Print() override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] Mp4Status Read() override;

  ESDBox* GetESDBox() const { return esd_; }

 private:
  Box* ConfigurationBox() const override;

  ESDBox* esd_ = nullptr;  // owned
};

#endif
