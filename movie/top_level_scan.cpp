#include "movie/top_level_scan.h"

#include "api/handles.h"
#include "box/container.h"
#include "movie/file_type_box.h"
#include "movie/movie_box.h"

namespace {

// A later "moov" or "ftyp" takes the place of an earlier one; the handle's
// reference to the earlier one is given back.
template <class T>
Mp4Status ReadTopLevel(T*& field, Box& scratch) {
  T* box = new T();
  if (box == nullptr) return MP4_ERROR;
  if (field != nullptr) field->Release();
  field = box;
  box->Init(&scratch);
  return box->Read();
}

}  // namespace

Mp4Status do_mp4_open(Mp4CoreFile* file) {
  NQfileStream* stream = file->stream;
  Mp4Status status = stream->Seek(0);
  if (status != MP4_OK) return status;
  Box scratch;
  while (stream->IsEOF() == 0) {
    uint32_t type = 0;
    status = scratch.ReadType(stream, &type);
    if (status != MP4_OK) break;
    scratch.Print();
    if (type == FourCC("moov")) {
      status = ReadTopLevel(file->movie, scratch);
    } else if (type == FourCC("ftyp")) {
      status = ReadTopLevel(file->fileType, scratch);
    } else {
      status = scratch.Skip();
    }
    if (status != MP4_OK) break;
  }
  if (file->movie == nullptr) return MP4_NO_MOVIE;
  return status;
}
