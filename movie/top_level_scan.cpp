#include "movie/top_level_scan.h"

#include <cstdio>

#include "api/handles.h"
#include "api/nqmp4core.h"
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

// Whether the header just read can be a box that the data holds whole.
bool WholeBox(Box& box, NQfileStream* stream) {
  uint64_t size = box.GetSize();
  if (size == 0 || box.EndWraps()) return true;
  if (size < box.GetHeaderSize()) return false;
  uint64_t total = 0;
  return !stream->GetSourceSize(&total) ||
         (box.GetStartPosition() <= total && size <= total - box.GetStartPosition());
}

}  // namespace

void AddOpenNote(Mp4CoreFile* file, const char* text, uint32_t trackId) {
  if (file->noteCount >= Mp4CoreFile::kMaxNotes) return;
  char* out = file->notes[file->noteCount++];
  size_t room = sizeof(file->notes[0]);
  if (trackId != 0) {
    (void)snprintf(out, room, "track %u: %s", trackId, text);
  } else {
    (void)snprintf(out, room, "%s", text);
  }
}

Mp4Status do_mp4_open(Mp4CoreFile* file) {
  NQfileStream* stream = file->stream;
  bool tolerant = (stream->OpenFlags() & MP4_OPEN_TOLERANT) != 0;
  Mp4Status status = stream->Seek(0);
  if (status != MP4_OK) return status;
  Box scratch;
  while (stream->IsEOF() == 0) {
    uint32_t type = 0;
    status = scratch.ReadType(stream, &type);
    // Once the movie is read, damage after the last whole box (a partial
    // header, a size that cannot be a box's, a box that runs past the end)
    // hides nothing a reader needs: a tolerant open ends the scan there.
    if (tolerant && file->movie != nullptr && stream->LastError() == MP4_OK &&
        (status == MP4_END_OF_FILE || (status == MP4_OK && !WholeBox(scratch, stream)))) {
      AddOpenNote(file, "damaged data after the last whole box was passed over", 0);
      status = MP4_OK;
      break;
    }
    if (status != MP4_OK) break;
    // With fragments, the movie is read before them: the fragment index
    // walks on from the first "moof" (the scan would visit every one).
    if ((stream->OpenFlags() & MP4_OPEN_FRAGMENTS) != 0 && file->movie != nullptr && type == FourCC("moof")) {
      file->fragmentStart = scratch.GetStartPosition();
      return MP4_OK;
    }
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
  file->fragmentStart = stream->Tell();
  return status;
}
