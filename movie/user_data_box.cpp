#include "movie/user_data_box.h"

#include "box/container.h"
#include "movie/chapter_list_box.h"

UserDataBox::UserDataBox() : Box("mp4UserDataBox") {}

UserDataBox::~UserDataBox() { delete chapter_list_; }

void UserDataBox::Print() {
  Box::Print();
  if (chapter_list_ != nullptr) chapter_list_->Print();
}

uint32_t UserDataBox::RequestBox(uint32_t type, Box** out) {
  return RequestInChildren(type, out, {chapter_list_});
}

Mp4Status UserDataBox::Read() {
  Mp4Status status = MP4_OK;
  const uint64_t payload_start = stream_->Tell();
  uint64_t offset = 0;
  Box scratch("base box");
  for (;;) {
    uint64_t position = stream_->Tell();
    if (InsideBox(position) == 0) break;
    if (BytesLeft() < 4) break;
    uint32_t word = 0;
    if (stream_->ReadU32(&word) != MP4_OK) break;
    if (word == FourCC("chpl")) {
      // The word is the type field of a chapter list whose header starts
      // four bytes earlier.
      status = stream_->Seek(position - 4);
      if (status != MP4_OK) break;
      uint32_t type = 0;
      status = scratch.ReadType(stream_, &type);
      if (status != MP4_OK) break;
      status = nq::ReadChildInto(chapter_list_, scratch);
      if (status != MP4_OK) break;
      // A chapter list that ends outside the user data, or too close to its
      // end for another type word, ends the search.
      if (InsideBox(stream_->Tell()) == 0 || BytesLeft() < 4) break;
    }
    // The search goes on one byte after the word just examined, whatever
    // position a chapter list's size left the stream at: a size of 4 or one
    // that points back would otherwise find the same list again forever.
    ++offset;
    status = stream_->Seek(payload_start + offset);
    if (status != MP4_OK) break;
  }
  (void)Skip();
  return status;
}
