#include "movie/chapter_list_box.h"

ChapterListBox::ChapterListBox() : FullBox("mp4ChapterListBox") {}

ChapterListBox::~ChapterListBox() = default;

void ChapterListBox::Print() {
  FullBox::Print();
  if (GoToPosition(kFirstEntry) != MP4_OK) return;
  for (uint32_t i = 0; i < chapter_count_; ++i) {
    uint64_t time = 0;
    uint32_t length = 0;
    // The count is untrusted: stop at the end of the data.
    if (ReadNextEntry(&time, nullptr, 0, &length) != MP4_OK) break;
    (void)(time / 10000000);  // seconds
  }
}

Mp4Status ChapterListBox::Read() {
  NQ_RETURN_IF_FAILED(FullBox::Read());
  uint8_t reserved;
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&reserved));
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&chapter_count_));
  return SwitchToPrivateStream();
}

// An entry's fields end with the box: bytes after it belong to the next box
// (a count claiming more entries than the box holds is untrusted).
Mp4Status ChapterListBox::Within(uint64_t bytes) { return BytesLeft() < bytes ? MP4_END_OF_FILE : MP4_OK; }

Mp4Status ChapterListBox::ReadEntryTime(uint64_t* time) {
  NQ_RETURN_IF_FAILED(Within(version_ == 1 ? 8 : 4));
  if (version_ == 1) return stream_->ReadU64(time);
  uint32_t start = 0;
  NQ_RETURN_IF_FAILED(stream_->ReadU32(&start));
  *time = start;
  return MP4_OK;
}

Mp4Status ChapterListBox::ReadEntryTitle(char* title, uint32_t capacity, uint32_t* titleLength) {
  *titleLength = 0;
  if (title != nullptr) title[0] = '\0';
  uint8_t length = 0;
  NQ_RETURN_IF_FAILED(Within(1));
  NQ_RETURN_IF_FAILED(stream_->ReadU8(&length));
  NQ_RETURN_IF_FAILED(Within(length));
  uint32_t stored = 0;
  if (title != nullptr) {
    stored = length < capacity ? length : capacity;
    Mp4Status status = stream_->ReadBytes(stored, title);
    if (status != MP4_OK) {
      title[0] = '\0';
      return status;
    }
    title[stored] = '\0';
  }
  // The rest of the title is read rather than sought over, so that an entry
  // cut off by the end of the data is reported instead of delivered.
  uint8_t rest[255];
  NQ_RETURN_IF_FAILED(stream_->ReadBytes(length - stored, rest));
  *titleLength = stored;
  return MP4_OK;
}

Mp4Status ChapterListBox::ReadNextEntry(uint64_t* time, char* title, uint32_t capacity, uint32_t* titleLength) {
  *titleLength = 0;
  if (title != nullptr) title[0] = '\0';
  NQ_RETURN_IF_FAILED(ReadEntryTime(time));
  return ReadEntryTitle(title, capacity, titleLength);
}

Mp4Status ChapterListBox::GetChapterByIndex(int32_t index, uint64_t* chapterTime, char* title, uint32_t capacity,
                                            uint32_t* titleLength) {
  if (!(index < static_cast<int32_t>(chapter_count_))) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(GoToPosition(kFirstEntry));
  for (uint32_t i = 0; i < chapter_count_; ++i) {
    // Entries after a cut-off one would be read from the wrong place.
    NQ_RETURN_IF_FAILED(ReadNextEntry(chapterTime, title, capacity, titleLength));
    if (static_cast<int64_t>(i) == index) return MP4_OK;
  }
  return MP4_ERROR;
}

Mp4Status ChapterListBox::GetClosestChapter(uint64_t time, uint64_t* chapterTime, char* title, uint32_t capacity,
                                            int32_t step) {
  NQ_RETURN_IF_FAILED(GoToPosition(kFirstEntry));
  int64_t chosen = 0;
  for (uint32_t i = 0; i < chapter_count_; ++i) {
    uint64_t entry_time = 0;
    uint32_t length = 0;
    // An entry cut off by the end of the data is not taken as a chapter: a
    // search that needs it has no answer. Once its time is known to lie
    // past `time`, the rest of it is not needed.
    NQ_RETURN_IF_FAILED(ReadEntryTime(&entry_time));
    if (entry_time > time) break;
    NQ_RETURN_IF_FAILED(ReadEntryTitle(nullptr, capacity, &length));
    chosen = i;
  }
  int64_t target = chosen + step;
  if (target < 0) {
    target = 0;
  } else if (target >= static_cast<int64_t>(chapter_count_)) {
    target = static_cast<int64_t>(chapter_count_) - 1;
  }
  uint32_t length = 0;
  return GetChapterByIndex(static_cast<int32_t>(target), chapterTime, title, capacity, &length);
}
