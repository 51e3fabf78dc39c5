// "udta": user data. Only the chapter list is looked for, by searching the
// payload byte by byte for its type, so it is found at any depth.
#ifndef NQMP4CORE_MOVIE_USER_DATA_BOX_H
#define NQMP4CORE_MOVIE_USER_DATA_BOX_H

#include "box/box.h"

class ChapterListBox;

class UserDataBox : public Box {
 public:
  UserDataBox();
  ~UserDataBox() override;

  void Print() override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  ChapterListBox* GetChapterList() const { return chapter_list_; }

 private:
  ChapterListBox* chapter_list_ = nullptr;
};

#endif
