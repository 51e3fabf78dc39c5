// The file-level questions a player asks before it opens tracks. They work
// on the box tree read during the open and do not change it.
#include "api/handles.h"
#include "api/nqmp4core.h"
#include "fragment/fragment_index.h"
#include "fragment/track_fragments.h"
#include "movie/chapter_list_box.h"
#include "movie/file_type_box.h"
#include "movie/movie_box.h"
#include "movie/track_box.h"
#include "movie/user_data_box.h"

namespace {

// The first word a track writes for `key`; 0 when it cannot answer.
uint32_t TrackWord(TrackBox* track, uint32_t key) {
  // Room for the widest answer; only the first word is wanted.
  alignas(8) uint32_t answer[8] = {};
  (void)track->Get(key, answer);
  return answer[0];
}

// The track of the type with the most samples counting its fragment samples
// as estimated (the earliest on a tie); with MP4_OPEN_EMPTY_TRACKS also one without any.
TrackBox* PlayerTrackOfType(Mp4CoreFile* file, MediaTypeCode type) {
  TrackBox* chosen = nullptr;
  uint64_t best = 0;
  for (uint32_t i = 0; i < file->movie->GetTrackCount(); ++i) {
    TrackBox* track = file->movie->GetTrack(PROP_TRACK_INDEX, i);
    if (TrackWord(track, PROP_MEDIA_TYPE) != type) continue;
    uint64_t samples = TrackWord(track, PROP_SAMPLE_COUNT);
    TrackFragments* fragments =
        file->fragments != nullptr ? file->fragments->Track(TrackWord(track, PROP_TRACK_ID)) : nullptr;
    // Estimated, so that choosing a track walks no more than the first
    // fragments (exact once every fragment has been walked).
    bool exact = false;
    if (fragments != nullptr) samples += file->fragments->EstimateSamples(fragments, &exact);
    bool empty_ok = (file->openFlags & MP4_OPEN_EMPTY_TRACKS) != 0 && chosen == nullptr;
    if (samples > best || (samples == 0 && empty_ok)) {
      best = samples;
      chosen = track;
    }
  }
  return chosen;
}

// A handle an open function returned always has a movie; a NULL one has
// nothing to answer.
bool HasMovie(const Mp4CoreFile* file) { return file != nullptr && file->movie != nullptr; }

uint32_t TrackWordOfType(Mp4CoreFile* file, MediaTypeCode type, uint32_t key) {
  if (!HasMovie(file)) return 0;
  TrackBox* track = (file->openFlags & (MP4_OPEN_FRAGMENTS | MP4_OPEN_EMPTY_TRACKS)) != 0
                        ? PlayerTrackOfType(file, type)
                        : file->movie->GetTrack(PROP_MEDIA_TYPE, type);
  return track != nullptr ? TrackWord(track, key) : 0;
}

// The chapter list of the movie's user data, through its owners.
ChapterListBox* FindChapterList(Mp4CoreFile* file) {
  if (!HasMovie(file)) return nullptr;
  UserDataBox* user_data = file->movie->GetUserData();
  return user_data != nullptr ? user_data->GetChapterList() : nullptr;
}

uint32_t TrackCount(Mp4CoreFile* file) {
  if (!HasMovie(file)) return 0;
  uint32_t count = 0;
  (void)file->movie->Get(PROP_TRACK_COUNT, &count);
  return count;
}

}  // namespace

extern "C" {

const uint8_t* nqmp4corefile_get_iod(Mp4CoreFile* file, uint32_t* size) {
  if (!HasMovie(file)) return nullptr;
  const uint8_t* data = nullptr;
  (void)file->movie->Get(PROP_IOD_DATA, &data);
  // As with a track's decoder configuration, a caller may skip the size.
  if (data != nullptr && size != nullptr) (void)file->movie->Get(PROP_IOD_SIZE, size);
  return data;
}

uint32_t nqmp4corefile_get_video_trackid(Mp4CoreFile* file) {
  return TrackWordOfType(file, MEDIA_TYPE_VIDEO, PROP_TRACK_ID);
}

uint32_t nqmp4corefile_get_audio_trackid(Mp4CoreFile* file) {
  return TrackWordOfType(file, MEDIA_TYPE_AUDIO, PROP_TRACK_ID);
}

uint32_t nqmp4corefile_count_tracks_of_type(Mp4CoreFile* file, MediaTypeCode type) {
  uint32_t count = TrackCount(file);
  uint32_t matches = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TrackBox* track = file->movie->GetTrack(PROP_TRACK_INDEX, i);
    if (track != nullptr && TrackWord(track, PROP_MEDIA_TYPE) == type) ++matches;
  }
  return matches;
}

Mp4Status nqmp4corefile_get_trackid_by_index_and_type(Mp4CoreFile* file, int32_t ordinal, MediaTypeCode type,
                                                      uint32_t* trackId) {
  if (ordinal <= 0 || trackId == nullptr) return MP4_ERROR;
  uint32_t count = TrackCount(file);
  int32_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    TrackBox* track = file->movie->GetTrack(PROP_TRACK_INDEX, i);
    if (track == nullptr || TrackWord(track, PROP_MEDIA_TYPE) != type) continue;
    if (++seen == ordinal) {
      *trackId = TrackWord(track, PROP_TRACK_ID);
      return MP4_OK;
    }
  }
  return MP4_ERROR;
}

uint32_t nqmp4corefile_get_video_width(Mp4CoreFile* file) {
  return TrackWordOfType(file, MEDIA_TYPE_VIDEO, PROP_WIDTH);
}

uint32_t nqmp4corefile_get_video_height(Mp4CoreFile* file) {
  return TrackWordOfType(file, MEDIA_TYPE_VIDEO, PROP_HEIGHT);
}

Mp4Status nqmp4corefile_get_closest_chapter(Mp4CoreFile* file, uint64_t time, uint64_t* chapterTime, char* title,
                                            uint32_t capacity, int32_t step) {
  if (chapterTime == nullptr) return MP4_ERROR;
  ChapterListBox* chapters = FindChapterList(file);
  if (chapters == nullptr) return MP4_ERROR;
  return chapters->GetClosestChapter(time, chapterTime, title, capacity, step);
}

Mp4Status nqmp4corefile_get_chapter_by_index(Mp4CoreFile* file, int32_t index, uint64_t* chapterTime, char* title,
                                             uint32_t capacity) {
  if (chapterTime == nullptr) return MP4_ERROR;
  ChapterListBox* chapters = FindChapterList(file);
  if (chapters == nullptr) return MP4_ERROR;
  uint32_t length = 0;
  return chapters->GetChapterByIndex(index, chapterTime, title, capacity, &length);
}

uint32_t nqmp4corefile_is_nero_file(Mp4CoreFile* file) {
  return file != nullptr && file->fileType != nullptr ? file->fileType->isNero() : 0;
}

}  // extern "C"
