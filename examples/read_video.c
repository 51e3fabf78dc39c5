/*
 * read_video: the smallest useful consumer of nqmp4core. Opens a file, reads every sample of its
 * video track (the audio track when there is no video) and prints a summary.
 *
 *   read_video FILE|URL
 */
#include <inttypes.h>
#include <nqmp4core.h>
#include <stdio.h>
#include <stdlib.h>

/* The exit code is 2 for wrong usage, 1 when the file or track cannot be opened or reading ends
   early, and 0 when the loop ends with MP4_OK and as many samples were read as the track
   announces. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE|URL\n", argv[0]);
    return 2;
  }
  Mp4CoreFile* file = NULL;
  Mp4Status status = nqmp4corefile_open(argv[1], 0, &file);
  if (status != MP4_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], nqmp4_status_string(status));
    return 1;
  }
  uint32_t id = nqmp4corefile_get_video_trackid(file);
  const char* kind = "video";
  if (id == 0) {
    id = nqmp4corefile_get_audio_trackid(file);
    kind = "audio";
  }
  /* An id still 0 after both lookups skips the open, so a file without either track and a track
     that fails to open leave by the same NULL branch. */
  Mp4CoreTrack* track = id != 0 ? nqmp4coretrack_open(file, id) : NULL;
  if (track == NULL) {
    fprintf(stderr, "%s: no video or audio track with samples\n", argv[1]);
    nqmp4corefile_close(file);
    return 1;
  }

  uint32_t timescale = nqmp4coretrack_get_timescale(track);
  uint32_t count = nqmp4coretrack_get_sample_count(track);
  uint8_t* buffer = NULL;
  uint32_t capacity = 0;
  uint32_t samples = 0;
  uint64_t bytes = 0, first_dts = 0, last_dts = 0, max_cts = 0;
  for (;;) {
    /* Grow the buffer to the next sample, so that every sample comes in one piece. */
    uint32_t size = nqmp4coretrack_get_next_sample_size(track);
    if (size > capacity) {
      /* The result goes to a second pointer because a failed realloc leaves the old block
         allocated, and the free after the loop still needs its address. Sample sizes of 100, 80
         and 300 allocate twice. */
      uint8_t* bigger = realloc(buffer, size);
      if (bigger == NULL) {
        status = MP4_ERROR;
        break;
      }
      buffer = bigger;
      capacity = size;
    }
    Mp4CoreSample sample = {0};
    sample.buffer = buffer;
    status = nqmp4coretrack_get_next_sample(track, &sample, capacity);
    if (status == MP4_NO_MORE_SAMPLES) {
      status = MP4_OK;
      break;
    }
    /* This test comes before the status test because a complete sample can arrive together with a
       failure status, and it still counts. An incomplete one with MP4_OK is turned into MP4_ERROR
       so that the exit code shows it. */
    if (!(sample.flags & MP4_SAMPLE_LAST_PIECE)) {
      if (status == MP4_OK) status = MP4_ERROR;
      break;
    }
    /* The cast must come before the shift, as shifting a 32-bit value by 32 is undefined. High 1
       and low 5 give 4294967301. */
    uint64_t dts = ((uint64_t)sample.dts_high << 32) | sample.dts_low;
    uint64_t cts = ((uint64_t)sample.cts_high << 32) | sample.cts_low;
    if (samples == 0) first_dts = dts;
    last_dts = dts;
    /* Composition times need not rise in decoding order, so the largest is tracked instead of the
       last. */
    if (cts > max_cts) max_cts = cts;
    bytes += sample.size;
    ++samples;
    if (status != MP4_OK) break; /* the lookup of the following sample failed */
  }
  free(buffer);

  uint32_t type = nqmp4coretrack_get_sample_type(track);
  printf("%s: %s track %" PRIu32 " (\"%c%c%c%c\"), time scale %" PRIu32 "\n", argv[1], kind, id,
         (char)(type >> 24), (char)(type >> 16), (char)(type >> 8), (char)type, timescale);
  printf("  read %" PRIu32 " of %" PRIu32 " samples, %" PRIu64 " bytes, %" PRIu32 " random access points\n",
         samples, count, bytes, nqmp4coretrack_get_random_access_sample_count(track));
  /* A zero time scale would divide by zero. With 90000, a time of 180000 prints as 2.000 s. */
  if (timescale != 0) {
    printf("  decoding times %.3f s to %.3f s, last composition time %.3f s\n", (double)first_dts / timescale,
           (double)last_dts / timescale, (double)max_cts / timescale);
  }
  if (nqmp4corefile_get_video_width(file) != 0) {
    printf("  picture %" PRIu32 "x%" PRIu32 "\n", nqmp4corefile_get_video_width(file),
           nqmp4corefile_get_video_height(file));
  }
  nqmp4coretrack_close(track);
  nqmp4corefile_close(file);
  if (status != MP4_OK || samples != count) {
    fprintf(stderr, "%s: reading stopped: %s\n", argv[1], nqmp4_status_string(status));
    return 1;
  }
  return 0;
}
