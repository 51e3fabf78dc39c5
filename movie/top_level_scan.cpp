#include "movie/top_level_scan.h"

#include <cstdio>

#include "api/handles.h"
#include "api/nqmp4core.h"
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

// Whether the header just read can be a box that the data holds whole.
bool WholeBox(Box& box, NQfileStream* stream) {
  uint64_t size = box.GetSize();
  if (size == 0 || box.EndWraps()) return true;
  if (size < box.GetHeaderSize()) return false;
  uint64_t total = 0;
  return !stream->GetSourceSize(&total) ||
         (box.GetStartPosition() <= total && size <= total - box.GetStartPosition());
}

constexpr const char* kTrailingDamage = "damaged data after the last whole box was passed over";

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
  NQ_RETURN_IF_FAILED(stream->Seek(0));
  FileBox top(stream);
  const uint32_t flags = stream->OpenFlags();
  const bool tolerant = (flags & MP4_OPEN_TOLERANT) != 0;
  bool movie_read = false;  // a "moov" was read whole
  bool stopped = false;     // the scan ended at the first fragment
  const bool fragments = (flags & MP4_OPEN_FRAGMENTS) != 0;
  uint64_t next_box = 0;  // where the box after the last header read begins
  // A later "moov" or "ftyp" takes the place of an earlier one; the handle's
  // reference to the earlier one is given back.
  Mp4Status status = nq::ReadChildren(top, [&](Box& scratch, uint32_t type) -> Mp4Status {
    uint64_t size = scratch.GetSize();
    if (size != 0 && !scratch.EndWraps()) next_box = scratch.GetStartPosition() + size;
    if (movie_read) {
      // Once the movie is read, damage after the last whole box (a size
      // that cannot be a box's, a box that runs past the end) hides nothing
      // a reader needs: a tolerant open ends the scan there. With fragments
      // a box the data cuts short is one still being written (the first
      // "moof" or a "sidx"): the fragment walk starts at it.
      if (tolerant && !WholeBox(scratch, stream)) {
        if (fragments) {
          file->fragmentStart = scratch.GetStartPosition();
          stopped = true;
          if (size >= scratch.GetHeaderSize()) return nq::kStopChildren;
        }
        AddOpenNote(file, kTrailingDamage, 0);
        return nq::kStopChildren;
      }
      // With fragments the fragment index walks on from the first "moof"
      // (the scan would visit every one).
      if (fragments && type == FourCC("moof")) {
        file->fragmentStart = scratch.GetStartPosition();
        stopped = true;
        return nq::kStopChildren;
      }
    }
    switch (type) {
      case FourCC("moov"): {
        Mp4Status read = nq::ReadChildInto(file->movie, scratch);
        movie_read = read == MP4_OK;
        return read;
      }
      case FourCC("ftyp"): return nq::ReadChildInto(file->fileType, scratch);
      default: return nq::kSkipChild;
    }
  });
  // A header cut short after the movie (fewer than 8 bytes left): with
  // fragments, one still being written.
  if (tolerant && movie_read && status == MP4_END_OF_FILE && stream->LastError() == MP4_OK) {
    if (fragments && next_box != 0) {
      file->fragmentStart = next_box;
      stopped = true;
    } else {
      AddOpenNote(file, kTrailingDamage, 0);
    }
    status = MP4_OK;
  }
  if (file->movie == nullptr) return MP4_NO_MOVIE;
  if (!stopped) file->fragmentStart = stream->Tell();
  return status;
}
