/* The C interface compiles as C99 and works through the shared library. */
#include <stdio.h>
#include <string.h>

#include "api/nqmp4core.h"

static int failures = 0;

/* A failed check is counted and the test goes on, so one run reports several failures; code that
   needs a pointer must test it again itself. The do/while makes the macro one statement, usable
   under an if without braces. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

struct memory {
  const unsigned char* data;
  uint64_t size;
  uint64_t pos;
};

/* Gives a short count at the end of the data: with 28 bytes and pos 20, a request for 16 copies 8,
   and the next one returns 0. */
static int64_t mem_read(void* context, void* buffer, uint32_t size) {
  struct memory* m = (struct memory*)context;
  uint64_t left = m->size - m->pos;
  uint32_t n = left < size ? (uint32_t)left : size;
  memcpy(buffer, m->data + m->pos, n);
  m->pos += n;
  return (int64_t)n;
}

static int mem_seek(void* context, uint64_t position) {
  struct memory* m = (struct memory*)context;
  m->pos = position;
  return 0;
}

static int64_t mem_size(void* context) { return (int64_t)((struct memory*)context)->size; }

static const Mp4ExternalSource kOps = {mem_read, mem_seek, mem_size, NULL};

int main(int argc, char** argv) {
  /* "ftyp" with a Nero brand, then an empty "moov". */
  static const unsigned char file[] = {
      0, 0, 0, 20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0, 'n', 'd', 's', 'c',
      0, 0, 0, 8,  'm', 'o', 'o', 'v'};
  struct memory m = {file, sizeof file, 0};
  Mp4CoreFile* handle = NULL;
  Mp4Status status = nqmp4corefile_open_external((uintptr_t)&kOps, (uintptr_t)&m, &handle);
  CHECK(status == MP4_OK);
  CHECK(handle != NULL);
  nqmp4corefile_print(handle);
  nqmp4corefile_close(handle);

  handle = NULL;
  /* The first handle is closed, so its source can be changed in place. 20 is the whole "ftyp" box,
     so the data ends on a box boundary; pos goes back to 0 because the first open moved it. */
  m.size = 20; /* without the movie box */
  m.pos = 0;
  status = nqmp4corefile_open_external((uintptr_t)&kOps, (uintptr_t)&m, &handle);
  CHECK(status == MP4_NO_MOVIE);
  CHECK(handle == NULL);
  CHECK(strcmp(nqmp4_status_string(MP4_NO_MOVIE), "no movie box") == 0);

  status = nqmp4corefile_open("/nonexistent/file.mp4", 0, &handle);
  CHECK(status == MP4_ERROR);
  nqmp4corefile_close(NULL);

  {
    /* The network settings and counters, from C through the shared library. */
    Mp4HttpOptions options;
    Mp4HttpStats stats;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    CHECK(nqmp4_get_http_options(&options) == MP4_OK);
    /* Expects the default, so this must run before anything in the process sets the options. */
    CHECK(options.retries == 3);
    /* The struct still holds what the getter filled in, so the setter changes just these two
       settings. */
    options.retries = 1;
    options.ca_file = "/tmp/ca.pem";
    CHECK(nqmp4_set_http_options(&options) == MP4_OK);
    CHECK(nqmp4_get_http_options(&options) == MP4_OK);
    CHECK(options.retries == 1 && options.ca_file != NULL && strcmp(options.ca_file, "/tmp/ca.pem") == 0);
    CHECK(nqmp4_set_http_options(NULL) == MP4_OK);
    memset(&stats, 0, sizeof stats);
    stats.size = sizeof stats;
    CHECK(nqmp4corefile_get_http_stats(NULL, &stats) == MP4_ERROR);
    CHECK(strcmp(nqmp4_status_string(MP4_TLS_ERROR), "TLS certificate not verified") == 0);
    CHECK(nqmp4_last_network_error() != NULL);
  }

  /* The codec and timeline functions from C: an HEVC track with an edit list (B-frame delay). */
  CHECK(nqmp4coretrack_get_codec_info(NULL, NULL) == MP4_ERROR);
  CHECK(nqmp4coretrack_get_edit_count(NULL) == 0);
  /* The media folder is an optional argument; without it the track checks are skipped and the
     program can still pass. */
  if (argc > 1) {
    char path[4096];
    snprintf(path, sizeof path, "%s/hevc_aac.mp4", argv[1]);
    handle = NULL;
    CHECK(nqmp4corefile_open(path, 0, &handle) == MP4_OK);
    Mp4CoreTrack* track = handle != NULL ? nqmp4coretrack_open(handle, 1) : NULL;
    CHECK(track != NULL);
    if (track != NULL) {
      Mp4CodecInfo info;
      memset(&info, 0, sizeof info);
      info.size = sizeof info;
      CHECK(nqmp4coretrack_get_codec_info(track, &info) == MP4_OK);
      CHECK(strcmp(info.codecs, "hvc1.1.6.L30.90") == 0);
      /* An HEVC configuration record starts with version 1 and has 23 fixed bytes, so a larger
         size means parameter set arrays follow. */
      CHECK(info.config != NULL && info.config_size > 23 && info.config[0] == 1);
      Mp4Edit edit;
      CHECK(nqmp4coretrack_get_edit_count(track) == 1);
      CHECK(nqmp4coretrack_get_edit(track, 0, &edit) == MP4_OK && edit.media_time == 1024);
      Mp4SampleInfo sample;
      CHECK(nqmp4coretrack_get_sample_info(track, 0, &sample) == MP4_OK);
      /* The edit starts at media time 1024, so the first sample, delayed by that much for
         reordering, is presented at 0 and is not discarded. */
      CHECK(sample.pts == 0 && (sample.flags & MP4_INFO_SYNC) != 0 && (sample.flags & MP4_INFO_DISCARD) == 0);
      /* The track was opened from the file handle, so it is closed before it. */
      nqmp4coretrack_close(track);
    }
    nqmp4corefile_close(handle);
  }

  if (failures == 0) printf("c api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
