// "cprt": a copyright notice. Only its language code is read.
#ifndef NQMP4CORE_MOVIE_COPYRIGHT_BOX_H
#define NQMP4CORE_MOVIE_COPYRIGHT_BOX_H

#include "box/box.h"

class CopyrightBox : public FullBox {
 public:
  CopyrightBox();
  ~CopyrightBox() override;

  void Print() override;
  [[nodiscard]] Mp4Status Read() override;

  uint16_t GetLanguage() const { return language_; }

 private:
  uint16_t language_ = 0;  // packed, as stored
};

#endif
