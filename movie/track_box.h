// "trak": one track. Answers the track identifier from its header and passes
// the media, timing and sample-table keys on to its media box.
#ifndef NQMP4CORE_MOVIE_TRACK_BOX_H
#define NQMP4CORE_MOVIE_TRACK_BOX_H

#include "box/box.h"

class TrackHeaderBox;
class EditBox;
class UserDataBox;
class TrackReferenceBox;
class MediaBox;

class TrackBox : public Box {
 public:
  TrackBox();
  ~TrackBox() override;

  void Print() override;
  // Writes a zero word first, for every key. Forwarded keys answer MP4_OK
  // whatever the child says, also when the child is absent.
  Mp4Status Get(uint32_t key, void* out) override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  TrackHeaderBox* GetTrackHeader() const { return track_header_; }
  EditBox* GetEdit() const { return edit_; }
  UserDataBox* GetUserData() const { return user_data_; }
  TrackReferenceBox* GetTrackReference() const { return track_reference_; }
  MediaBox* GetMedia() const { return media_; }

 private:
  TrackHeaderBox* track_header_ = nullptr;
  EditBox* edit_ = nullptr;
  UserDataBox* user_data_ = nullptr;
  TrackReferenceBox* track_reference_ = nullptr;
  MediaBox* media_ = nullptr;
};

#endif
