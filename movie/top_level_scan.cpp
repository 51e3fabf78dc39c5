#include "movie/top_level_scan.h"

#include "api/handles.h"
#include "box/container.h"
#include "movie/file_type_box.h"
#include "movie/movie_box.h"

namespace {

// The file seen as a box of size 0 at offset 0, one that runs to the end of
// the data: the container loop then reads the top level as it reads any
// other container.
class FileBox : public Box {
 public:
  explicit FileBox(NQfileStream* stream) : Box("file") {
    stream_ = stream;
    stream_->Acquire();
  }
};

}  // namespace

Mp4Status do_mp4_open(Mp4CoreFile* file) {
  NQfileStream* stream = file->stream;
  NQ_RETURN_IF_FAILED(stream->Seek(0));
  FileBox top(stream);
  // A later "moov" or "ftyp" takes the place of an earlier one; the handle's
  // reference to the earlier one is given back.
  Mp4Status status = nq::ReadChildren(top, [file](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("moov"): return nq::ReadChildInto(file->movie, scratch);
      case FourCC("ftyp"): return nq::ReadChildInto(file->fileType, scratch);
      default: return nq::kSkipChild;
    }
  });
  if (file->movie == nullptr) return MP4_NO_MOVIE;
  return status;
}
