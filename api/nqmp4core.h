/*
 * nqmp4core: a demultiplexer for ISO base media files (MP4, MOV, M4A, 3GP).
 *
 * This is the library's C interface. Every function is safe to call from C
 * and from C++; no exception crosses it. Handles are opaque.
 *
 * Conventions:
 *   - Functions that can fail return an Mp4Status; MP4_OK means success.
 *   - Names are zero-terminated UTF-8 strings: a local path or an
 *     "http://" or "https://" address.
 *   - Times are in units of the track's media time scale unless stated
 *     otherwise; chapter times are in units of 100 nanoseconds.
 *   - A file handle and its track handles are used by one thread at a time.
 *     Close every track handle before its file handle.
 */
#ifndef NQMP4CORE_H
#define NQMP4CORE_H

#include <stddef.h>
#include <stdint.h>

#include "nqmp4core_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a short English description of a status ("no movie box"). */
NQMP4_API const char* nqmp4_status_string(Mp4Status status);

/* ---- Handles ------------------------------------------------------------ */

typedef struct Mp4CoreFile Mp4CoreFile;
typedef struct Mp4CoreTrack Mp4CoreTrack;

/* One piece of a sample, filled by the reading functions. The caller owns
 * the record and sets `buffer` (or leaves it NULL to skip the bytes). */
typedef struct Mp4CoreSample {
  uint32_t size;        /* written: bytes delivered in this piece */
  void* buffer;         /* read: where the bytes go; NULL passes over them */
  uint32_t dts_low;     /* written: decoding time, less significant word */
  uint32_t dts_high;    /* written: decoding time, more significant word */
  uint32_t cts_low;     /* written: composition time, less significant word */
  uint32_t cts_high;    /* written: composition time, more significant word */
  uint32_t flags;       /* written: MP4_SAMPLE_* bits */
} Mp4CoreSample;

#define MP4_SAMPLE_FIRST_PIECE 1u /* the piece begins a sample */
#define MP4_SAMPLE_LAST_PIECE 2u  /* the piece ends the sample */
#define MP4_SAMPLE_START 8u       /* set together with MP4_SAMPLE_FIRST_PIECE */

/* ---- Files -------------------------------------------------------------- */

/* Opens a local path or an "http://" or "https://" address and reads its
 * box tree.
 * `arg` is passed on to the platform's open (0 is the usual value). On
 * MP4_OK, *file receives the handle; otherwise nothing is stored. */
NQMP4_API Mp4Status nqmp4corefile_open(const char* name, uint32_t arg, Mp4CoreFile** file);
/* Opens a caller's source; see Mp4ExternalSource. */
NQMP4_API Mp4Status nqmp4corefile_open_external(uintptr_t a, uintptr_t b, Mp4CoreFile** file);
/* Releases everything the handle holds. NULL is ignored. */
NQMP4_API void nqmp4corefile_close(Mp4CoreFile* file);
/* Walks the whole box tree (a diagnostic pass; prints nothing). */
NQMP4_API void nqmp4corefile_print(Mp4CoreFile* file);

/* Initial object descriptor bytes (owned by the file) and their count, or
 * NULL (size untouched) when the file has none. */
NQMP4_API const uint8_t* nqmp4corefile_get_iod(Mp4CoreFile* file, uint32_t* size);
/* Identifier of the video (audio) track with the most samples, or 0. */
NQMP4_API uint32_t nqmp4corefile_get_video_trackid(Mp4CoreFile* file);
NQMP4_API uint32_t nqmp4corefile_get_audio_trackid(Mp4CoreFile* file);
/* Number of tracks whose media type code is `type`. */
NQMP4_API uint32_t nqmp4corefile_count_tracks_of_type(Mp4CoreFile* file, MediaTypeCode type);
/* Identifier of the `ordinal`-th (from 1) track of the type, in file order. */
NQMP4_API Mp4Status nqmp4corefile_get_trackid_by_index_and_type(Mp4CoreFile* file, int32_t ordinal,
                                                                MediaTypeCode type, uint32_t* trackId);
/* Picture size of the video track's sample entry, or 0. */
NQMP4_API uint32_t nqmp4corefile_get_video_width(Mp4CoreFile* file);
NQMP4_API uint32_t nqmp4corefile_get_video_height(Mp4CoreFile* file);
/* Chapters ("chpl"). Times in units of 100 ns. `title` may be NULL; when
 * given it holds capacity + 1 bytes (the title is zero-terminated). `step`
 * 0 selects the chapter that contains `time`, -1 the one before, +1 the one
 * after, clamped to the first and last chapter. */
NQMP4_API Mp4Status nqmp4corefile_get_closest_chapter(Mp4CoreFile* file, uint64_t time, uint64_t* chapterTime,
                                                      char* title, uint32_t capacity, int32_t step);
NQMP4_API Mp4Status nqmp4corefile_get_chapter_by_index(Mp4CoreFile* file, int32_t index, uint64_t* chapterTime,
                                                       char* title, uint32_t capacity);
/* 1 when a compatible brand is one of the Nero brands, else 0. */
NQMP4_API uint32_t nqmp4corefile_is_nero_file(Mp4CoreFile* file);

/* ---- Tracks ------------------------------------------------------------- */

/* Opens the track with that identifier, or returns NULL. */
NQMP4_API Mp4CoreTrack* nqmp4coretrack_open(Mp4CoreFile* file, uint32_t trackId);
NQMP4_API void nqmp4coretrack_close(Mp4CoreTrack* track);
NQMP4_API void nqmp4coretrack_print(Mp4CoreTrack* track);

/* Delivers the next piece (at most `capacity` bytes) of the current sample;
 * moves to the next sample once the piece ends it. */
NQMP4_API Mp4Status nqmp4coretrack_get_next_sample(Mp4CoreTrack* track, Mp4CoreSample* sample, uint32_t capacity);
/* As get_next_sample, but a completed sample moves the handle to the next
 * (previous) random access point. */
NQMP4_API Mp4Status nqmp4coretrack_get_next_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                                uint32_t capacity);
NQMP4_API Mp4Status nqmp4coretrack_get_prev_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                                uint32_t capacity);
NQMP4_API Mp4Status nqmp4coretrack_seekto_sample(Mp4CoreTrack* track, uint32_t index);
/* Moves to the random access point whose composition time is nearest `time`
 * and stores that composition time through `actual`. */
NQMP4_API Mp4Status nqmp4coretrack_seekto_CTS(Mp4CoreTrack* track, uint64_t time, uint64_t* actual);
NQMP4_API uint32_t nqmp4coretrack_is_random_seekable(Mp4CoreTrack* track);
NQMP4_API uint32_t nqmp4coretrack_get_sample_count(Mp4CoreTrack* track);
NQMP4_API uint32_t nqmp4coretrack_get_next_sample_size(Mp4CoreTrack* track);
NQMP4_API Mp4Status nqmp4coretrack_get_next_sample_position_in_file(Mp4CoreTrack* track, uint64_t* position);
NQMP4_API uint32_t nqmp4coretrack_get_random_access_sample_count(Mp4CoreTrack* track);

NQMP4_API MediaTypeCode nqmp4coretrack_get_media_type(Mp4CoreTrack* track);
NQMP4_API uint32_t nqmp4coretrack_get_trackid(Mp4CoreTrack* track);
NQMP4_API uint32_t nqmp4coretrack_get_timescale(Mp4CoreTrack* track);
NQMP4_API uint64_t nqmp4coretrack_get_duration(Mp4CoreTrack* track);
/* Four-character code of the first sample entry ('a' << 24 | 'v' << 16 ...). */
NQMP4_API uint32_t nqmp4coretrack_get_sample_type(Mp4CoreTrack* track);
NQMP4_API uint32_t nqmp4coretrack_is_esd_with_descriptor(Mp4CoreTrack* track);
/* Decoder configuration bytes (owned by the file) and their count. */
NQMP4_API const uint8_t* nqmp4coretrack_get_ESD(Mp4CoreTrack* track, uint32_t* size);
NQMP4_API Mp4Status nqmp4coretrack_get_h264_LengthSize(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_h264_level(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_h264_profile(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_sample_rate(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_channel_count(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_bit_per_sample(Mp4CoreTrack* track, uint32_t* out);
/* Track header width and height, 16.16 fixed point as stored. */
NQMP4_API Mp4Status nqmp4coretrack_get_track_width(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_height(Mp4CoreTrack* track, uint32_t* out);
/* Total bytes of the track's samples and their number. */
NQMP4_API Mp4Status nqmp4coretrack_get_track_size(Mp4CoreTrack* track, uint32_t* total, uint32_t* count);

/* ---- Network sources ---------------------------------------------------- */

/* Settings of the "http://" and "https://" sources. Each open takes a copy of
 * the settings in force, so changing them (from any thread) affects only the
 * opens that follow. */
typedef struct Mp4HttpOptions {
  uint32_t size;                /* sizeof(Mp4HttpOptions) */
  uint32_t connect_timeout_ms;  /* default 10000 */
  uint32_t stall_timeout_ms;    /* default 15000 */
  uint32_t retries;             /* transient failures retried per request, default 3; 0 = none */
  const char* ca_file;          /* NULL = the system store; copied by the call */
  const char* ca_path;          /* NULL = the system store; copied by the call */
} Mp4HttpOptions;

/* Stores the settings in force. `options->size` must be set by the caller.
 * The strings stay valid until the next call of this function on the same
 * thread. */
NQMP4_API Mp4Status nqmp4_get_http_options(Mp4HttpOptions* options);
/* Sets the settings of the opens that follow; NULL restores the defaults. A
 * timeout of 0 selects its default; an empty string counts as NULL. Peer and
 * host name verification of https:// are always on. */
NQMP4_API Mp4Status nqmp4_set_http_options(const Mp4HttpOptions* options);

/* Traffic of a file opened by address, since its open. */
typedef struct Mp4HttpStats {
  uint32_t size;                /* sizeof(Mp4HttpStats) */
  uint64_t requests, bytes, retries, connections;
} Mp4HttpStats;

/* `stats->size` must be set by the caller. MP4_ERROR for a local file or a
 * caller's source. */
NQMP4_API Mp4Status nqmp4corefile_get_http_stats(Mp4CoreFile* file, Mp4HttpStats* stats);

/* The cause of the most recent failure of a network source on the calling
 * thread, in a few words ("certificate not trusted", "connection refused",
 * "HTTP 503 after 3 retries"), or "" when there was none. Never holds the
 * address or its user name and password. Valid until the next call into the
 * library on this thread. */
NQMP4_API const char* nqmp4_last_network_error(void);

#ifdef __cplusplus
}
#endif

#endif /* NQMP4CORE_H */
