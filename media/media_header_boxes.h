// The media-type headers inside "minf": "vmhd", "smhd", "hmhd", "nmhd", and
// QuickTime's "gmhd" with its "gmin". Read and kept; no query answers from
// them (they are reachable as boxes through RequestBox).
#ifndef NQMP4CORE_MEDIA_MEDIA_HEADER_BOXES_H
#define NQMP4CORE_MEDIA_MEDIA_HEADER_BOXES_H

#include "box/box.h"

class VideoMediaHeaderBox : public FullBox {
 public:
  VideoMediaHeaderBox();
  ~VideoMediaHeaderBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetGraphicsMode() const { return graphics_mode_; }
  const uint16_t* GetOpColor() const { return op_color_; }

 private:
  uint16_t graphics_mode_ = 0;
  uint16_t op_color_[3] = {};  // red, green, blue
};

class SoundMediaHeaderBox : public FullBox {
 public:
  SoundMediaHeaderBox();
  ~SoundMediaHeaderBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetBalance() const { return balance_; }

 private:
  uint16_t balance_ = 0;
};

class HintMediaHeaderBox : public FullBox {
 public:
  HintMediaHeaderBox();
  ~HintMediaHeaderBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetMaxPduSize() const { return max_pdu_size_; }
  uint16_t GetAvgPduSize() const { return avg_pdu_size_; }
  uint32_t GetMaxBitrate() const { return max_bitrate_; }
  uint32_t GetAvgBitrate() const { return avg_bitrate_; }

 private:
  uint16_t max_pdu_size_ = 0;
  uint16_t avg_pdu_size_ = 0;
  uint32_t max_bitrate_ = 0;
  uint32_t avg_bitrate_ = 0;
};

// "nmhd": nothing beyond version and flags.
class Mpeg4MediaHeaderBox : public FullBox {
 public:
  Mpeg4MediaHeaderBox();
  ~Mpeg4MediaHeaderBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;
};

// "gmhd" reads nothing: the stream stays inside it, so the media
// information box's loop reads the boxes nested in it ("gmin", QuickTime's
// "text" or "tmcd") as its own children.
class BaseMediaHeaderBox : public Box {
 public:
  BaseMediaHeaderBox();
  ~BaseMediaHeaderBox() override;
  void Print() override;
  [[nodiscard]] virtual Mp4Status Read();
};

class BaseMediaInformationBox : public FullBox {
 public:
  BaseMediaInformationBox();
  ~BaseMediaInformationBox() override;
  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetGraphicsMode() const { return graphics_mode_; }
  const uint16_t* GetOpColor() const { return op_color_; }
  uint16_t GetBalance() const { return balance_; }

 private:
  uint16_t graphics_mode_ = 0;
  uint16_t op_color_[3] = {};
  uint16_t balance_ = 0;
};

#endif
