// The tag and chapter functions. What they need beyond the box tree (the
// table of tags and their values, the chapter track) is made on the first
// call and kept with the file handle.
#include <new>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "movie/chapter_list_box.h"
#include "movie/chapter_track.h"
#include "movie/movie_box.h"
#include "movie/movie_header_box.h"
#include "movie/tag_table.h"
#include "movie/user_data_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"

namespace {

template <class T, class... Args>
T* Make(Args&&... args) {
  void* memory = NQMalloc(sizeof(T));
  return memory != nullptr ? new (memory) T(static_cast<Args&&>(args)...) : nullptr;
}

template <class T>
void Destroy(T* object) {
  if (object == nullptr) return;
  object->~T();
  NQFree(object);
}

TagTable* Tags(Mp4CoreFile* file) {
  if (file == nullptr || file->movie == nullptr) return nullptr;
  if (file->tags == nullptr) {
    TagTable* table = Make<TagTable>();
    if (table == nullptr) return nullptr;
    // A table that ran out of memory is not kept: the next call tries again.
    if (!table->Build(file->movie)) {
      Destroy(table);
      return nullptr;
    }
    file->tags = table;
  }
  return file->tags;
}

ChapterTrack* Chapters(Mp4CoreFile* file) {
  if (file == nullptr || file->movie == nullptr) return nullptr;
  if (file->chapterTrack == nullptr) file->chapterTrack = Make<ChapterTrack>(file->movie);
  return file->chapterTrack;
}

// The chapter list when it holds chapters.
ChapterListBox* ChapterList(Mp4CoreFile* file) {
  if (file == nullptr || file->movie == nullptr || file->movie->GetUserData() == nullptr) return nullptr;
  ChapterListBox* list = file->movie->GetUserData()->GetChapterList();
  return list != nullptr && list->GetChapterCount() > 0 ? list : nullptr;
}

// The stored count, bounded by the entries the box can hold (a time and a
// length byte each); a box running to the end of the data has no bound of
// its own.
uint32_t ListCount(ChapterListBox* list) {
  const uint32_t count = list->GetChapterCount();
  const uint64_t size = list->GetSize();
  const uint64_t header = list->GetHeaderSize() + uint64_t{5};
  if (size == 0 || list->EndWraps()) return count;
  const uint64_t fit = size > header ? (size - header) / (list->GetVersion() == 1 ? 9 : 5) : 0;
  return fit < count ? static_cast<uint32_t>(fit) : count;
}

uint64_t MovieEnd(Mp4CoreFile* file) {
  MovieHeaderBox* header = file->movie->GetMovieHeader();
  return header != nullptr ? UnitsToHundredNs(header->GetDuration(), header->GetTimescale()) : 0;
}

}  // namespace

void ReleaseMetadata(Mp4CoreFile* file) {
  Destroy(file->tags);
  file->tags = nullptr;
  Destroy(file->chapterTrack);
  file->chapterTrack = nullptr;
}

extern "C" {

uint32_t nqmp4corefile_get_tag_count(Mp4CoreFile* file) {
  TagTable* tags = Tags(file);
  return tags != nullptr ? tags->Count() : 0;
}

Mp4Status nqmp4corefile_get_tag(Mp4CoreFile* file, uint32_t index, Mp4Tag* tag) {
  TagTable* tags = Tags(file);
  if (tags == nullptr || tag == nullptr) return MP4_ERROR;
  const char* key = nullptr;
  uint32_t type = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  NQ_RETURN_IF_FAILED(tags->Get(index, file->stream, &key, &type, &data, &size));
  tag->key = key;
  tag->type = type;
  tag->data = data;
  tag->size = size;
  return MP4_OK;
}

uint32_t nqmp4corefile_get_chapter_count(Mp4CoreFile* file) {
  if (ChapterListBox* list = ChapterList(file)) return ListCount(list);
  ChapterTrack* track = Chapters(file);
  return track != nullptr ? track->Count() : 0;
}

Mp4Status nqmp4corefile_get_chapter(Mp4CoreFile* file, uint32_t index, uint64_t* start, uint64_t* end, char* title,
                                    uint32_t capacity) {
  if (file == nullptr || file->movie == nullptr || start == nullptr || end == nullptr) return MP4_ERROR;
  ChapterTrack* track = Chapters(file);
  ChapterListBox* list = ChapterList(file);
  if (list == nullptr) {
    if (track == nullptr) return MP4_ERROR;
    return track->Get(index, file->stream, start, end, title, capacity);
  }
  const uint32_t count = ListCount(list);
  if (index >= count || index > INT32_MAX - 1) return MP4_ERROR;
  uint64_t begin = 0;
  uint32_t length = 0;
  NQ_RETURN_IF_FAILED(list->GetChapterByIndex(static_cast<int32_t>(index), &begin, title, capacity, &length));
  uint64_t finish = 0;
  // A list cut off after this chapter ends with it.
  Mp4Status next = index + 1 < count ? list->GetChapterByIndex(static_cast<int32_t>(index + 1), &finish, nullptr, 0,
                                                               &length)
                                     : MP4_END_OF_FILE;
  if (next != MP4_OK && next != MP4_END_OF_FILE) return next;
  if (next != MP4_OK) {
    // A chapter track beside the list tells where the chapters end; the
    // movie's duration may run past the last of them.
    finish = track != nullptr && track->Found() ? track->End() : MovieEnd(file);
  }
  *start = begin;
  *end = finish < begin ? begin : finish;
  return MP4_OK;
}

}  // extern "C"
