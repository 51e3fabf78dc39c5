// Opening and closing files, and the status names.
#include "api/handles.h"
#include "api/nqmp4core.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "entry/sample_description_box.h"
#include "fragment/fragment_index.h"
#include "fragment/track_fragments.h"
#include "media/media_box.h"
#include "media/media_information_box.h"
#include "movie/track_box.h"
#include "sample/sample_table_box.h"

#include "movie/file_type_box.h"
#include "movie/movie_box.h"
#include "movie/top_level_scan.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_http.h"
#include "platform/nq_memory.h"
#include "platform/nq_string.h"

namespace {

// The memory comes from NQMalloc, which runs no constructor, so fields are set by hand. The movie,
// file type and fragment pointers must be null before the open goes on, because
// nqmp4corefile_close tests them to see how far a failed open got.
Mp4CoreFile* NewHandle() {
  auto* file = static_cast<Mp4CoreFile*>(NQMalloc(sizeof(Mp4CoreFile)));
  if (file == nullptr) return nullptr;
  file->stream = nullptr;
  file->movie = nullptr;
  file->fileType = nullptr;
  file->tags = nullptr;
  file->chapterTrack = nullptr;
  file->openFlags = 0;
  file->fragments = nullptr;
  file->noteCount = 0;
  file->fragmentStart = 0;
  file->fragmentFound = false;
  file->movieFirst = false;
  file->stream = new NQfileStream();
  if (file->stream == nullptr) {
    nqmp4corefile_close(file);
    return nullptr;
  }
  return file;
}

// A bit outside this mask makes FlagsOf refuse the options, so a new flag has to be covered here
// before callers can pass it.
constexpr uint32_t kKnownOpenFlags = MP4_OPEN_PLAYER;
// The size of the first release of Mp4OpenOptions.
constexpr uint32_t kFirstOptionsSize = 8;

Mp4Status FlagsOf(const Mp4OpenOptions* options, uint32_t* flags) {
  *flags = 0;
  // No options means no flags, the same as the plain open calls.
  if (options == nullptr) return MP4_OK;
  // An unknown bit is refused and not ignored, so that a caller is not given a file opened without
  // something it asked for. A size of 4 fails, while 8 or more passes: a longer record is
  // accepted, and only its flags are read here.
  if (options->size < kFirstOptionsSize || (options->flags & ~kKnownOpenFlags) != 0) return MP4_ERROR;
  *flags = options->flags;
  return MP4_OK;
}

// The fragment index of a movie just read. No fragment is walked yet: the
// walk goes as far as the questions asked need (reading in order walks on a
// fragment at a time; a count or a seek by time walks them all), so that
// the open costs what the strict one does, also over HTTP.
Mp4Status IndexFragments(Mp4CoreFile* file) {
  auto* index = new (std::nothrow) FragmentIndex();
  if (index == nullptr) return MP4_ERROR;
  // The handle takes the index before Init runs, so that when Init fails, the close in Finish
  // deletes it. Init needs the movie and the fragment start, which ScanInto must have stored by
  // then.
  file->fragments = index;
  return index->Init(file->stream, file->movie, (file->openFlags & MP4_OPEN_SIGNED_CTTS) != 0, file->fragmentStart);
}

// Turns the public flag bits into the parser's own options. Fragments and signed offsets are read
// from the same flags again when the index is made, so both sides agree.
nq::ParseOptions ParseOptionsOf(uint32_t flags) {
  nq::ParseOptions options;
  options.tolerant = (flags & MP4_OPEN_TOLERANT) != 0;
  options.signed_composition_offsets = (flags & MP4_OPEN_SIGNED_CTTS) != 0;
  options.fragments = (flags & MP4_OPEN_FRAGMENTS) != 0;
  return options;
}

// The reasons a tolerant open dropped tracks, as notes.
void NoteDroppedTracks(MovieBox* movie, OpenNotes* notes) {
  for (uint32_t i = 0; i < movie->GetDroppedCount(); ++i) {
    MovieBox::DroppedTrack dropped = movie->GetDropped(i);
    // The fixed words take 29 characters and the longest status name 28, so the note fits with its
    // zero. Longer text would be cut by snprintf, not overrun.
    char text[80];
    (void)snprintf(text, sizeof text, "dropped, it cannot be read (%s)", nqmp4_status_string(dropped.status));
    AddOpenNote(notes, text, dropped.track_id);
  }
}

// Tracks a tolerant open kept without their decoder configuration.
void NoteConfigurationsPassedOver(MovieBox* movie, OpenNotes* notes) {
  for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
    TrackBox* track = movie->GetTrack(PROP_TRACK_INDEX, i);
    // Each step down to the sample descriptions may answer null, which carries through to the last
    // pointer; such a track is passed by without a note.
    MediaBox* media = track != nullptr ? track->GetMedia() : nullptr;
    MediaInformationBox* information = media != nullptr ? media->GetMediaInformation() : nullptr;
    SampleTableBox* table = information != nullptr ? information->GetSampleTable() : nullptr;
    SampleDescriptionBox* descriptions = table != nullptr ? table->GetSampleDescriptions() : nullptr;
    if (descriptions == nullptr) continue;
    Mp4Status status = descriptions->GetPassedOverConfiguration();
    // MP4_OK means that no configuration was passed over, so there is nothing to tell about this
    // track.
    if (status == MP4_OK) continue;
    // Starts at 0 because the result of Get is dropped: the note is still added when the track ID
    // cannot be had.
    uint32_t id = 0;
    (void)track->Get(PROP_TRACK_ID, &id);
    // The words around the status take 56 characters: with "unexpected end of data" (22) that
    // makes 78, which just fits with the zero. A longer status name gets the end of the note cut
    // off.
    char text[80];
    (void)snprintf(text, sizeof text, "its \"avcC\" cannot be read (%s), kept without configuration",
                   nqmp4_status_string(status));
    AddOpenNote(notes, text, id);
  }
}

// Reads the top level and keeps what it found in the handle.
Mp4Status ScanInto(Mp4CoreFile* file) {
  TopLevelScan found;
  Mp4Status status = do_mp4_open(file->stream, ParseOptionsOf(file->openFlags), &found);
  // These notes are drawn from the movie's own lists, so they are added only once it has been read
  // in full, and before the notes are copied to the handle below.
  if (status == MP4_OK && found.movie != nullptr) {
    NoteDroppedTracks(found.movie, &found.notes);
    if ((file->openFlags & MP4_OPEN_TOLERANT) != 0) NoteConfigurationsPassedOver(found.movie, &found.notes);
  }
  // The movie is kept also when its read failed: the close gives it back.
  file->movie = found.movie;
  // Ownership moves to the handle: each pointer is cleared in the local result once taken, which
  // leaves one owner to release the box.
  found.movie = nullptr;
  file->fileType = found.file_type;
  found.file_type = nullptr;
  file->fragmentStart = found.fragment_start;
  file->fragmentFound = found.fragment_found;
  file->movieFirst = found.movie_first;
  static_assert(OpenNotes::kMax == Mp4CoreFile::kMaxNotes && OpenNotes::kLength == sizeof(file->notes[0]),
                "the handle keeps every note the scan makes");
  // The notes are copied because the scan result is local and ends with this function. This also
  // happens after a failed scan.
  file->noteCount = found.notes.count;
  for (uint32_t i = 0; i < found.notes.count; ++i) memcpy(file->notes[i], found.notes.text[i], OpenNotes::kLength);
  return status;
}

// The common end of each open, which takes over the handle whatever the status: it either goes to
// the caller through out or is closed here. On failure out is not written.
Mp4Status Finish(Mp4CoreFile* file, Mp4Status status, Mp4CoreFile** out, uint32_t flags = 0) {
  // Set before the next two steps, since both read the flags from the handle.
  file->openFlags = flags;
  if (status == MP4_OK) status = ScanInto(file);
  if (status == MP4_OK && (flags & MP4_OPEN_FRAGMENTS) != 0) status = IndexFragments(file);
  // A source failure (a network error, say) is the real cause of whatever
  // the reads then reported.
  if (status != MP4_OK && file->stream->LastError() != MP4_OK) status = file->stream->LastError();
  // The source's error has to be fetched before this point, because the close releases the stream
  // that holds it.
  if (status != MP4_OK) {
    nqmp4corefile_close(file);
    return status;
  }
  *out = file;
  return MP4_OK;
}

}  // namespace

extern "C" {

namespace {

// Callers must not use the handle's parts after Finish fails. The status starts as an error, so a
// fetchOpen that gives no handle ends as a failed open without a branch of its own.
Mp4Status OpenNamed(const char* name, uint32_t arg, uint32_t flags, Mp4CoreFile** out) {
  if (out == nullptr || name == nullptr) return MP4_ERROR;
  Mp4CoreFile* file = NewHandle();
  if (file == nullptr) return MP4_ERROR;
  // The converted name serves for the address test and for fetchOpen; a local file is opened by
  // the name as the caller gave it. The comparison answers nonzero for a match, unlike strncmp,
  // and 7 and 8 are the lengths of the two prefixes.
  char* ascii = NQnonAsciiToAscii(name);
  Mp4Status status = MP4_ERROR;
  if (ascii == nullptr) {
    status = MP4_ERROR;
  } else if (NQNCompareAsciiCaseInsensitively(ascii, "http://", 7) != 0 ||
             NQNCompareAsciiCaseInsensitively(ascii, "https://", 8) != 0) {
    void* handle = fetchOpen(ascii, 0x20);
    if (handle != nullptr) status = file->stream->OpenWithOps(handle, arg, 1, &httpFileOps);
  } else {
    status = file->stream->Open(name, arg, 1);
  }
  NQFree(ascii);
  return Finish(file, status, out, flags);
}

// Both values go to the stream as they are, with no check here. From there on the open runs the
// same way as for a named file.
Mp4Status OpenExternal(uintptr_t a, uintptr_t b, uint32_t flags, Mp4CoreFile** out) {
  if (out == nullptr) return MP4_ERROR;
  Mp4CoreFile* file = NewHandle();
  if (file == nullptr) return MP4_ERROR;
  Mp4Status status = file->stream->OpenExternal(a, b, 1);
  return Finish(file, status, out, flags);
}

}  // namespace

Mp4Status nqmp4corefile_open(const char* name, uint32_t arg, Mp4CoreFile** out) {
  return OpenNamed(name, arg, 0, out);
}

Mp4Status nqmp4corefile_open_external(uintptr_t a, uintptr_t b, Mp4CoreFile** out) {
  return OpenExternal(a, b, 0, out);
}

Mp4Status nqmp4corefile_open_with_options(const char* name, const Mp4OpenOptions* options, Mp4CoreFile** out) {
  uint32_t flags = 0;
  // Bad options end the call before a handle is made or the name is looked at.
  NQ_RETURN_IF_FAILED(FlagsOf(options, &flags));
  return OpenNamed(name, 0, flags, out);
}

Mp4Status nqmp4corefile_open_external_with_options(uintptr_t a, uintptr_t b, const Mp4OpenOptions* options,
                                                   Mp4CoreFile** out) {
  uint32_t flags = 0;
  NQ_RETURN_IF_FAILED(FlagsOf(options, &flags));
  return OpenExternal(a, b, flags, out);
}

// Works only for a file opened with MP4_OPEN_FRAGMENTS, since otherwise there is no index. The
// source is refreshed before the walk, so that the walk runs on the refreshed source.
Mp4Status nqmp4corefile_refresh(Mp4CoreFile* file) {
  if (file == nullptr || file->fragments == nullptr) return MP4_ERROR;
  file->stream->Source()->Refresh();
  Mp4Status status = file->fragments->Walk();
  // A walk may report success although the source failed under it; the source's error is then
  // returned instead. A failure of the walk itself keeps its own status.
  if (status == MP4_OK && file->stream->LastError() != MP4_OK) status = file->stream->LastError();
  return status;
}

Mp4Status nqmp4corefile_refresh_with_state(Mp4CoreFile* file, uint32_t* state) {
  if (file == nullptr || file->fragments == nullptr || state == nullptr) return MP4_ERROR;
  Mp4Status status = nqmp4corefile_refresh(file);
  // The state is written also when the refresh failed, so a caller can look at both.
  switch (file->fragments->State()) {
    case FragmentIndex::kAtEnd: *state = MP4_REFRESH_AT_END; break;
    case FragmentIndex::kWaiting: *state = MP4_REFRESH_WAITING; break;
    case FragmentIndex::kDamaged: *state = MP4_REFRESH_DAMAGED; break;
  }
  return status;
}

Mp4Status nqmp4corefile_get_fragment_info(Mp4CoreFile* file, uint32_t trackId, uint32_t* fragments,
                                          uint32_t* samples) {
  if (file == nullptr || file->fragments == nullptr || fragments == nullptr || samples == nullptr) return MP4_ERROR;
  // Track ID 0 asks for the whole file: the fragment count comes from the index, and the samples
  // are added up over the movie's tracks. Two tracks with 120 and 200 samples in fragments give
  // 320.
  if (trackId == 0) {
    *fragments = file->fragments->FragmentCount();
    *samples = 0;
    for (uint32_t i = 0; i < file->movie->GetTrackCount(); ++i) {
      uint32_t id = 0;
      (void)file->movie->GetTrack(PROP_TRACK_INDEX, i)->Get(PROP_TRACK_ID, &id);
      TrackFragments* track = file->fragments->Track(id);
      // A track the index does not know adds nothing here, while asking for it by its ID is an
      // error that leaves both results unwritten.
      if (track != nullptr) *samples += track->SampleCount();
    }
    return MP4_OK;
  }
  TrackFragments* track = file->fragments->Track(trackId);
  if (track == nullptr) return MP4_ERROR;
  *fragments = track->FragmentCount();
  *samples = track->SampleCount();
  return MP4_OK;
}

const char* nqmp4corefile_get_open_note(Mp4CoreFile* file, uint32_t index) {
  if (file == nullptr) return nullptr;
  // The handle's notes come first and those of the fragments follow: with 2 in the handle, index 3
  // asks the index for note 1. Later walks therefore do not shift the numbers of the notes from
  // the open. The text returned here lies in the handle and ends with it.
  if (index < file->noteCount) return file->notes[index];
  // What the walks of the fragments found, once they have found it.
  if (file->fragments != nullptr) return file->fragments->NoteAt(index - file->noteCount);
  return nullptr;
}

// Also serves opens that stopped halfway, hence the null tests. The fragment index was given the
// stream and the movie, so it goes before them, and the stream is released after the boxes. The
// index came from new and is deleted; the handle came from NQMalloc and goes back through NQFree.
void nqmp4corefile_close(Mp4CoreFile* file) {
  if (file == nullptr) return;
  ReleaseMetadata(file);
  delete file->fragments;
  if (file->movie != nullptr) file->movie->Release();
  if (file->fileType != nullptr) file->fileType->Release();
  if (file->stream != nullptr) file->stream->Release();
  NQFree(file);
}

void nqmp4corefile_print(Mp4CoreFile* file) {
  if (file == nullptr) return;
  if (file->fileType != nullptr) file->fileType->Print();
  if (file->movie != nullptr) file->movie->Print();
}

// The texts are literals, so callers may keep them and must not free them. They also go into the
// 80-byte open notes, where a long new name would be cut.
const char* nqmp4_status_string(Mp4Status status) {
  switch (status) {
    case MP4_OK: return "ok";
    case MP4_ERROR: return "error";
    case MP4_END_OF_FILE: return "unexpected end of data";
    case MP4_NO_MOVIE: return "no movie box";
    case MP4_NO_MORE_SAMPLES: return "no more samples";
    case MP4_NETWORK_ERROR: return "network error";
    case MP4_HTTP_ERROR: return "HTTP error status";
    case MP4_TIMEOUT: return "timed out";
    case MP4_TLS_ERROR: return "TLS certificate not verified";
    case MP4_NEED_MORE_DATA: return "more data needed";
    default: return "unknown status";
  }
}

}  // extern "C"
