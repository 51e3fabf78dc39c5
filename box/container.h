// The child loop that every container box runs, and the one step that
// creates a known child, puts it in its field and reads it. A container
// supplies only its dispatch: which types it knows and where each goes.
#ifndef NQMP4CORE_BOX_CONTAINER_H
#define NQMP4CORE_BOX_CONTAINER_H

#include "box/box.h"

namespace nq {

// Results a dispatch may give besides a status: the child is not one the
// container knows (skip it whole), or the child was read and the loop ends.
// Neither is a valid Mp4Status value.
constexpr Mp4Status kSkipChild = 0;
constexpr Mp4Status kStopChildren = 1;

// Reads children while the stream position lies inside `container` (with
// `header_room` > 0: while the position `header_room` bytes further on still
// does, so that a child is looked for only where a whole header can be). For
// each header, `dispatch(scratch, type)` reads the child it knows (returning
// its status), or returns kSkipChild. The loop never repositions after a
// child: each child's Read leaves the stream at its own end. The first status
// other than MP4_OK ends the loop and is returned; with no child at all the
// result is `initial`. Each header is read into a scratch box that carries
// the container's parse options, so that every child made from it does.
template <class Dispatch>
[[nodiscard]] Mp4Status ReadChildren(Box& container, Dispatch&& dispatch, Mp4Status initial = MP4_OK,
                                     uint32_t header_room = 0) {
  Mp4Status status = initial;
  Box scratch;
  scratch.SetOptions(container.Options());
  NQfileStream* stream = container.GetStream();
  if (stream == nullptr) return MP4_ERROR;
  while (container.InsideBox(stream->Tell() + header_room) != 0) {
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

// Puts `child` (just created; nullptr when memory ran out) in `field`, giving
// up the field's reference to a child that an earlier box of the same type
// left there, hands it the header and parse options in `scratch`, calls
// `before_read` on it and reads it. Every field holds one reference: for a child owned alone that
// destroys it, for one shared (a descriptor that a "wave" box also holds) it
// leaves the other holder's.
template <class T, class U, class BeforeRead>
[[nodiscard]] Mp4Status ReadNewChild(T*& field, U* child, Box& scratch, BeforeRead&& before_read) {
  if (child == nullptr) return MP4_ERROR;
  if (field != nullptr) field->Release();
  field = child;
  child->Init(&scratch);
  before_read(child);
  return child->Read();
}

// The same for a child of class T, created here.
template <class T, class BeforeRead>
[[nodiscard]] Mp4Status ReadChildInto(T*& field, Box& scratch, BeforeRead&& before_read) {
  return ReadNewChild(field, new T(), scratch, before_read);
}

template <class T>
[[nodiscard]] Mp4Status ReadChildInto(T*& field, Box& scratch) {
  return ReadChildInto(field, scratch, [](T*) {});
}

}  // namespace nq

#endif
