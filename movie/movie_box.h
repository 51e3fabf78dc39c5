// "moov": the root of the box tree below the top level.
#ifndef NQMP4CORE_MOVIE_MOVIE_BOX_H
#define NQMP4CORE_MOVIE_MOVIE_BOX_H

#include "box/box.h"

class MovieBox : public Box {
 public:
  MovieBox();
  ~MovieBox() override;

  void Print() override;
  [[nodiscard]] virtual Mp4Status Read();
};

#endif
