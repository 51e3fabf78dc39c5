/*
 * Collects track identifiers in two levels: the outer box keeps one child per accepted reference
 * kind, and each child fills its own array of identifiers. A lookup goes from the kind to a child,
 * then by a 1-based index into that child's array.
 */
#include "media/track_reference_box.h"

#include "box/container.h"

TrackReferenceTypeBox::TrackReferenceTypeBox() : Box("mp4TrackReferenceTypeBox") {}

TrackReferenceTypeBox::~TrackReferenceTypeBox() = default;

void TrackReferenceTypeBox::Print() { Box::Print(); }

Mp4Status TrackReferenceTypeBox::Read() {
  while (InsideBox(stream_->Tell()) != 0) {
    uint32_t id = 0;
    NQ_RETURN_IF_FAILED(stream_->ReadU32(&id));
    // Identifiers beyond the table are read and dropped, so the stream still
    // ends where it would.
    if (id_count_ < kMaxIds) track_ids_[id_count_++] = id;
  }
  return MP4_OK;
}

uint32_t TrackReferenceTypeBox::GetRef(uint16_t index) {
  // With three identifiers, index 3 reads slot 2, while 0 and 4 answer 0; index 0 would otherwise
  // reach before the array.
  if (index == 0 || index > id_count_) return 0;
  return track_ids_[index - 1];
}

TrackReferenceBox::TrackReferenceBox() : Box("mp4TrackReferenceBox") {}

TrackReferenceBox::~TrackReferenceBox() {
  for (uint32_t i = 0; i < type_box_count_; ++i) delete type_boxes_[i];
}

void TrackReferenceBox::Print() {
  Box::Print();
  for (uint32_t i = 0; i < type_box_count_; ++i) type_boxes_[i]->Print();
}

Mp4Status TrackReferenceBox::Read() {
  return nq::ReadChildren(*this, [this](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("hint"):
      case FourCC("dpnd"):
      case FourCC("ipir"):
      case FourCC("mpod"):
      case FourCC("sync"): {
        // A full table passes later reference boxes over.
        if (type_box_count_ >= kMaxTypeBoxes) return nq::kSkipChild;
        TrackReferenceTypeBox* box = nullptr;
        Mp4Status status = nq::ReadChildInto(box, scratch);
        // Stored even when the read failed, so that the destructor frees it.
        if (box != nullptr) type_boxes_[type_box_count_++] = box;
        return status;
      }
      default:
        return nq::kSkipChild;
    }
  });
}

uint32_t TrackReferenceBox::GetRef(uint32_t type, uint16_t index) {
  // The search ends at the first child of this type, even if its answer is 0 and a later one holds
  // more.
  for (uint32_t i = 0; i < type_box_count_; ++i)
    if (type_boxes_[i]->GetType() == type) return type_boxes_[i]->GetRef(index);
  return 0;
}
