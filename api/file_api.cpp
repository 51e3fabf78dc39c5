// Opening and closing files, and the status names.
#include "api/handles.h"
#include "api/nqmp4core.h"

#include "movie/file_type_box.h"
#include "movie/movie_box.h"
#include "movie/top_level_scan.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_http.h"
#include "platform/nq_memory.h"
#include "platform/nq_string.h"

namespace {

Mp4CoreFile* NewHandle() {
  auto* file = static_cast<Mp4CoreFile*>(NQMalloc(sizeof(Mp4CoreFile)));
  if (file == nullptr) return nullptr;
  file->stream = nullptr;
  file->movie = nullptr;
  file->fileType = nullptr;
  file->stream = new NQfileStream();
  if (file->stream == nullptr) {
    nqmp4corefile_close(file);
    return nullptr;
  }
  return file;
}

Mp4Status Finish(Mp4CoreFile* file, Mp4Status status, Mp4CoreFile** out) {
  if (status == MP4_OK) status = do_mp4_open(file);
  // A source failure (a network error, say) is the real cause of whatever
  // the reads then reported.
  if (status != MP4_OK && file->stream->LastError() != MP4_OK) status = file->stream->LastError();
  if (status != MP4_OK) {
    nqmp4corefile_close(file);
    return status;
  }
  *out = file;
  return MP4_OK;
}

}  // namespace

extern "C" {

Mp4Status nqmp4corefile_open(const char* name, uint32_t arg, Mp4CoreFile** out) {
  if (out == nullptr || name == nullptr) return MP4_ERROR;
  Mp4CoreFile* file = NewHandle();
  if (file == nullptr) return MP4_ERROR;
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
  return Finish(file, status, out);
}

Mp4Status nqmp4corefile_open_external(uintptr_t a, uintptr_t b, Mp4CoreFile** out) {
  if (out == nullptr) return MP4_ERROR;
  Mp4CoreFile* file = NewHandle();
  if (file == nullptr) return MP4_ERROR;
  Mp4Status status = file->stream->OpenExternal(a, b, 1);
  return Finish(file, status, out);
}

void nqmp4corefile_close(Mp4CoreFile* file) {
  if (file == nullptr) return;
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
    default: return "unknown status";
  }
}

}  // extern "C"
