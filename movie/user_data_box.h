// "udta": user data. The chapter list is looked for by searching the payload
// byte by byte for its type, so it is found at any depth. The children are
// also walked as boxes for the metadata: QuickTime "©xxx" strings and a
// "meta" item list.
#ifndef NQMP4CORE_MOVIE_USER_DATA_BOX_H
#define NQMP4CORE_MOVIE_USER_DATA_BOX_H

#include "box/box.h"
#include "movie/tag_item.h"

class ChapterListBox;
class MetadataBox;

class UserDataBox : public Box {
 public:
  UserDataBox();
  ~UserDataBox() override;

  void Print() override;
  uint32_t RequestBox(uint32_t type, Box** out) override;
  [[nodiscard]] virtual Mp4Status Read();

  ChapterListBox* GetChapterList() const { return chapter_list_; }
  // The metadata items in file order: each "©xxx" string, and the items of
  // the first "meta" at their place. Damaged ones are left out.
  TagItemList& GetTags() { return tags_; }

 private:
  // The walk over the children for the metadata; never fails.
  void ReadMetadata();

  ChapterListBox* chapter_list_ = nullptr;
  MetadataBox* metadata_ = nullptr;
  TagItemList tags_;
};

#endif
