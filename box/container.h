// The child loop that every container box runs, and the step that reads one
// known child into its field. A container supplies only its dispatch: which
// types it knows and where each goes.
#ifndef NQMP4CORE_BOX_CONTAINER_H
#define NQMP4CORE_BOX_CONTAINER_H

#include "box/box.h"

namespace nq {

// Results a dispatch may give besides a status: the child is not one the
// container knows (skip it whole), or the child was read and the loop ends.
// Neither is a valid Mp4Status value.
constexpr Mp4Status kSkipChild = 0;
constexpr Mp4Status kStopChildren = 1;

// Reads children while the stream position lies inside `container`. For each
// header, `dispatch(scratch, type)` reads the child it knows (returning its
// status), or returns kSkipChild. The loop never repositions after a child:
// each child's Read leaves the stream at its own end. The first status other
// than MP4_OK ends the loop and is returned; with no child at all the result
// is `initial`.
template <class Dispatch>
[[nodiscard]] Mp4Status ReadChildren(Box& container, Dispatch&& dispatch, Mp4Status initial = MP4_OK) {
  Mp4Status status = initial;
  Box scratch;
  NQfileStream* stream = container.GetStream();
  if (stream == nullptr) return MP4_ERROR;
  while (container.InsideBox(stream->Tell()) != 0) {
    uint32_t type = 0;
    status = scratch.ReadType(stream, &type);
    if (status != MP4_OK) break;
    status = dispatch(scratch, type);
    if (status == kStopChildren) {
      status = MP4_OK;
      break;
    }
    if (status == kSkipChild) {
      scratch.Print();
      status = scratch.Skip();
    }
    if (status != MP4_OK) break;
  }
  return status;
}

// Creates a T for the header in `scratch`, puts it in `field` (destroying a
// child that an earlier box of the same type left there), calls `before_read`
// on it and reads it.
template <class T, class BeforeRead>
[[nodiscard]] Mp4Status ReadChildInto(T*& field, Box& scratch, BeforeRead&& before_read) {
  T* child = new T();
  if (child == nullptr) return MP4_ERROR;
  delete field;
  field = child;
  child->Init(&scratch);
  before_read(child);
  return child->Read();
}

template <class T>
[[nodiscard]] Mp4Status ReadChildInto(T*& field, Box& scratch) {
  return ReadChildInto(field, scratch, [](T*) {});
}

}  // namespace nq

#endif
