// "tref": the identifiers of the tracks this track refers to, per kind of
// reference ("hint", "dpnd", "ipir", "mpod", "sync"), in fixed tables.
#ifndef NQMP4CORE_MEDIA_TRACK_REFERENCE_BOX_H
#define NQMP4CORE_MEDIA_TRACK_REFERENCE_BOX_H

#include "box/box.h"

class TrackReferenceTypeBox : public Box {
 public:
  static constexpr uint32_t kMaxIds = 1024;

  TrackReferenceTypeBox();
  ~TrackReferenceTypeBox() override;
  void Print() override;
  [[nodiscard]] virtual Mp4Status Read();

  // The identifier at `index`, counted from 1; 0 outside 1..count.
  uint32_t GetRef(uint16_t index);
  uint32_t GetIdCount() const { return id_count_; }

 private:
  uint32_t id_count_ = 0;
  uint32_t track_ids_[kMaxIds] = {};
};

class TrackReferenceBox : public Box {
 public:
  static constexpr uint32_t kMaxTypeBoxes = 1024;

  TrackReferenceBox();
  ~TrackReferenceBox() override;
  void Print() override;
  [[nodiscard]] virtual Mp4Status Read();

  // The first reference box of `type` answers; 0 when there is none.
  uint32_t GetRef(uint32_t type, uint16_t index);
  uint32_t GetTypeBoxCount() const { return type_box_count_; }
  TrackReferenceTypeBox* GetTypeBox(uint32_t slot) const {
    return slot < type_box_count_ ? type_boxes_[slot] : nullptr;
  }

 private:
  uint32_t type_box_count_ = 0;
  TrackReferenceTypeBox* type_boxes_[kMaxTypeBoxes] = {};
};

#endif
