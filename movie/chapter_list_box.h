// "chpl": the Nero chapter list. Only the count is kept; every query reads
// the entries again from the box's private stream.
#ifndef NQMP4CORE_MOVIE_CHAPTER_LIST_BOX_H
#define NQMP4CORE_MOVIE_CHAPTER_LIST_BOX_H

#include "box/box.h"

class ChapterListBox : public FullBox {
 public:
  ChapterListBox();
  ~ChapterListBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  // Selects the chapter that contains `time` (the last one starting at or
  // before it, or the first), moves `step` chapters from it, clamped to the
  // list, and delivers that one like GetChapterByIndex.
  [[nodiscard]] virtual Mp4Status GetClosestChapter(uint64_t time, uint64_t* chapterTime, char* title,
                                                    uint32_t capacity, int32_t step);
  // The chapter at `index` (from 0). `title` may be nullptr; otherwise it
  // holds capacity + 1 bytes: at most `capacity` title bytes and a zero.
  // MP4_ERROR for an index outside the list; MP4_END_OF_FILE when the data
  // ends inside an entry up to the one asked for.
  [[nodiscard]] virtual Mp4Status GetChapterByIndex(int32_t index, uint64_t* chapterTime, char* title,
                                                    uint32_t capacity, uint32_t* titleLength);
  // Reads the entry at the private stream's position and leaves the stream
  // at the next one. MP4_END_OF_FILE (or the source's failure) when the entry
  // is cut off.
  [[nodiscard]] Mp4Status ReadNextEntry(uint64_t* time, char* title, uint32_t capacity, uint32_t* titleLength);

  uint32_t GetChapterCount() const { return chapter_count_; }

 private:
  // The two halves of ReadNextEntry: the start time, then the title length
  // and the title.
  [[nodiscard]] Mp4Status ReadEntryTime(uint64_t* time);
  [[nodiscard]] Mp4Status ReadEntryTitle(char* title, uint32_t capacity, uint32_t* titleLength);
  // MP4_END_OF_FILE unless `bytes` more lie inside the box (and the data).
  [[nodiscard]] Mp4Status Within(uint64_t bytes);

  // Offset of the first entry in the payload: reserved byte and count.
  static constexpr uint64_t kFirstEntry = 5;
  uint32_t chapter_count_ = 0;
};

#endif
