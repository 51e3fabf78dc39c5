// "moov": the root of the box tree below the top level, and the entry point
// of every file-level query.
#ifndef NQMP4CORE_MOVIE_MOVIE_BOX_H
#define NQMP4CORE_MOVIE_MOVIE_BOX_H

#include "box/box.h"

class MovieHeaderBox;
class TrackBox;
class UserDataBox;
class ObjectDescriptorBox;
class MetadataBox;

class MovieBox : public Box {
 public:
  static constexpr uint32_t kMaxTracks = 1024;

  MovieBox();
  ~MovieBox() override;

  void Print() override;
  // PROP_TRACK_COUNT; PROP_IOD_DATA and PROP_IOD_SIZE are passed to the
  // initial object descriptor (MP4_OK, nothing written, when there is none).
  Mp4Status Get(uint32_t key, void* out) override;
  // Itself, the movie header, the initial object descriptor, the user data.
  // The tracks are not searched.
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  // PROP_TRACK_INDEX: the track at that place in the file. Any other key:
  // among the tracks whose answer equals `value`, the one with the most
  // samples (the earliest on a tie); never a track without samples.
  TrackBox* GetTrack(uint32_t key, uint32_t value);

  uint32_t GetTrackCount() const { return track_count_; }
  MovieHeaderBox* GetMovieHeader() const { return movie_header_; }
  UserDataBox* GetUserData() const { return user_data_; }
  ObjectDescriptorBox* GetObjectDescriptor() const { return object_descriptor_; }
  MetadataBox* GetMetadata() const { return metadata_; }
  // Whether the movie has an "mvex" (its samples may continue in fragments),
  // and the duration of its "mehd" (movie time scale; 0 when absent).
  bool HasMovieExtends() const { return has_movie_extends_; }
  uint64_t GetFragmentDuration() const { return fragment_duration_; }

  // Tracks a tolerant open left out because they could not be read.
  struct DroppedTrack {
    uint32_t track_id;  // 0 when its header was not read either
    Mp4Status status;
  };
  static constexpr uint32_t kMaxDropped = 8;
  uint32_t GetDroppedCount() const { return dropped_count_; }
  DroppedTrack GetDropped(uint32_t i) const { return dropped_[i]; }

 private:
  uint32_t track_count_ = 0;
  MovieHeaderBox* movie_header_ = nullptr;
  TrackBox* tracks_[kMaxTracks] = {};
  UserDataBox* user_data_ = nullptr;
  ObjectDescriptorBox* object_descriptor_ = nullptr;
  MetadataBox* metadata_ = nullptr;  // a "meta" directly in the movie
  DroppedTrack dropped_[kMaxDropped] = {};
  uint32_t dropped_count_ = 0;   // kept, at most kMaxDropped
  uint32_t dropped_total_ = 0;   // all of them
  bool has_movie_extends_ = false;
  uint64_t fragment_duration_ = 0;
};

#endif
