#include "movie/movie_box.h"

#include "box/container.h"

MovieBox::MovieBox() : Box("mp4MovieBox") {}

MovieBox::~MovieBox() = default;

void MovieBox::Print() { Box::Print(); }

Mp4Status MovieBox::Read() {
  return nq::ReadChildren(*this, [](Box&, uint32_t) { return nq::kSkipChild; });
}
