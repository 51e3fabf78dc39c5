#include "movie/top_level_scan.h"

#include <cstdio>

#include "box/container.h"
#include "movie/file_type_box.h"
#include "movie/movie_box.h"

namespace {

// The file seen as a box of size 0 at offset 0, one that runs to the end of
// the data: the container loop then reads the top level as it reads any
// other container.
class FileBox : public Box {
 public:
  FileBox(NQfileStream* stream, const nq::ParseOptions& options) : Box("file") {
    stream_ = stream;
    stream_->Acquire();
    options_ = options;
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

void AddOpenNote(OpenNotes* notes, const char* text, uint32_t trackId) {
  if (notes->count >= OpenNotes::kMax) return;
  char* out = notes->text[notes->count++];
  if (trackId != 0) {
    (void)snprintf(out, OpenNotes::kLength, "track %u: %s", trackId, text);
  } else {
    (void)snprintf(out, OpenNotes::kLength, "%s", text);
  }
}

TopLevelScan::~TopLevelScan() {
  if (movie != nullptr) movie->Release();
  if (file_type != nullptr) file_type->Release();
}

Mp4Status do_mp4_open(NQfileStream* stream, const nq::ParseOptions& options, TopLevelScan* found) {
  NQ_RETURN_IF_FAILED(stream->Seek(0));
  FileBox top(stream, options);
  const bool tolerant = options.tolerant;
  bool movie_read = false;  // a "moov" was read whole
  bool stopped = false;     // the scan ended at the first fragment
  bool media_seen = false;  // an "mdat" was passed
  const bool fragments = options.fragments;
  uint64_t next_box = 0;  // where the box after the last header read begins
  uint64_t movie_end = 0;  // where the movie box ends, as its header says
  bool overrun = false;    // the movie's read went on past that end
  // A later "moov" or "ftyp" takes the place of an earlier one; the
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
          found->fragment_start = scratch.GetStartPosition();
          stopped = true;
          if (size >= scratch.GetHeaderSize()) return nq::kStopChildren;
        }
        AddOpenNote(&found->notes, kTrailingDamage, 0);
        return nq::kStopChildren;
      }
      if (type == FourCC("moof")) found->fragment_found = true;
      // With fragments the fragment index walks on from the first "moof"
      // (the scan would visit every one).
      if (fragments && type == FourCC("moof")) {
        found->fragment_start = scratch.GetStartPosition();
        stopped = true;
        return nq::kStopChildren;
      }
    }
    switch (type) {
      case FourCC("moov"): {
        Mp4Status read = nq::ReadChildInto(found->movie, scratch);
        movie_read = read == MP4_OK;
        found->movie_first = !media_seen;
        // A child claiming past the movie (or running to the end of the
        // data) leaves the stream beyond the movie's end, as far as the data
        // went at the time: the fragments are looked for from that end.
        overrun = false;
        if (movie_read && size != 0 && !scratch.EndWraps()) {
          movie_end = scratch.GetStartPosition() + size;
          overrun = stream->Tell() > movie_end;
        }
        return read;
      }
      case FourCC("ftyp"): return nq::ReadChildInto(found->file_type, scratch);
      case FourCC("mdat"):
        media_seen = true;
        return nq::kSkipChild;
      default: return nq::kSkipChild;
    }
  });
  // A header cut short after the movie (fewer than 8 bytes left): with
  // fragments, one still being written.
  if (tolerant && movie_read && status == MP4_END_OF_FILE && stream->LastError() == MP4_OK) {
    if (fragments && next_box != 0) {
      found->fragment_start = next_box;
      stopped = true;
    } else {
      AddOpenNote(&found->notes, kTrailingDamage, 0);
    }
    status = MP4_OK;
  }
  if (found->movie == nullptr) return MP4_NO_MOVIE;
  // A box read to the end of the data (a size of 0, also a child of the
  // movie's) leaves the stream at that end; what the data holds after it
  // lies inside that box, as the scan of a longer file would find. The
  // boxes after the movie begin where the last whole box ends.
  if (!stopped) found->fragment_start = next_box != 0 && stream->Tell() > next_box ? next_box : stream->Tell();
  if (fragments && overrun) found->fragment_start = movie_end;
  return status;
}
