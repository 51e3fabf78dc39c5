/*
 * nqmp4core: the status values, media type codes and source callbacks that
 * the whole library shares. Included by nqmp4core.h; the library's own lower
 * layers include this header alone.
 */
#ifndef NQMP4CORE_TYPES_H
#define NQMP4CORE_TYPES_H

#include <stdint.h>

/* Marks the exported functions. The library is built with hidden
 * visibility, so these are the only symbols its shared library exports. */
#if defined(_WIN32)
#define NQMP4_API
#elif defined(__GNUC__)
#define NQMP4_API __attribute__((visibility("default")))
#else
#define NQMP4_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status values ------------------------------------------------------ */

typedef uint32_t Mp4Status;

#define MP4_OK 6u               /* success */
#define MP4_ERROR 9u            /* failure without a more specific cause */
#define MP4_END_OF_FILE 47u     /* a read delivered fewer bytes than asked */
#define MP4_NO_MOVIE 87u        /* the file holds no movie box */
#define MP4_NO_MORE_SAMPLES 88u /* no further sample or random access point */
/* Failures of a network source (an "http://" or "https://" address). */
#define MP4_NETWORK_ERROR 100u  /* name lookup or connection failed, body cut short */
#define MP4_HTTP_ERROR 101u     /* the server answered with an error status */
#define MP4_TIMEOUT 102u        /* the connection stalled past its timeout */
#define MP4_TLS_ERROR 103u      /* the server's certificate did not verify (https://) */
/* A stream of pushed segments (nqmp4_stream_*, nqmp4core.h). */
#define MP4_NEED_MORE_DATA 104u /* the next sample is not complete yet: append more */

/* ---- Media type codes (derived from the track's handler type) ----------- */

typedef uint32_t MediaTypeCode;

#define MEDIA_TYPE_OTHER 0u
#define MEDIA_TYPE_AUDIO 1u               /* "soun" */
#define MEDIA_TYPE_VIDEO 2u               /* "vide" */
#define MEDIA_TYPE_HINT 3u                /* "hint" */
#define MEDIA_TYPE_OBJECT_DESCRIPTOR 4u   /* "odsm" */
#define MEDIA_TYPE_CLOCK_REFERENCE 5u     /* "crsm" */
#define MEDIA_TYPE_SCENE_DESCRIPTION 6u   /* "sdsm" */
#define MEDIA_TYPE_MPEG7 7u               /* "m7sm" */
#define MEDIA_TYPE_OBJECT_CONTENT_INFO 8u /* "ocsm" */
#define MEDIA_TYPE_IPMP 9u                /* "ipsm" */
#define MEDIA_TYPE_MPEGJ 10u              /* "mjsm" */
#define MEDIA_TYPE_SUBPICTURE 11u         /* "subp" */
#define MEDIA_TYPE_SUBTITLE 12u           /* "subt" */
#define MEDIA_TYPE_TIMECODE 13u           /* "tmcd" */
#define MEDIA_TYPE_TEXT 14u               /* "text" */

/* ---- Metadata value types (Mp4Tag.type, nqmp4core.h) ------------------- */

#define MP4_TAG_TEXT 1u    /* UTF-8, `size` bytes, followed by a zero byte not counted */
#define MP4_TAG_INTEGER 2u /* an int64_t in the machine's byte order, size 8, aligned */
#define MP4_TAG_JPEG 3u    /* a cover picture's bytes as stored */
#define MP4_TAG_PNG 4u
#define MP4_TAG_BINARY 5u  /* any other value, its bytes as stored */

/* ---- A player's own source ---------------------------------------------- */

/*
 * nqmp4corefile_open_external(a, b, &file) opens a source that the caller
 * supplies: `a` is the address of an Mp4ExternalSource (caller-owned; it must
 * stay valid until the file is closed, a static table is typical) and `b` is
 * the caller's context pointer, handed back to every callback. Pass both as
 * (uintptr_t) values.
 *
 * The library may call the callbacks from any of its functions on that file
 * handle, always from the calling thread.
 */
typedef struct Mp4ExternalSource {
  /* Read up to `size` bytes at the current position into `buffer`. Return
   * the number of bytes read (0 at the end of the data) or -1 on failure. A
   * short count before the end is allowed; the library asks again. */
  int64_t (*read)(void* context, void* buffer, uint32_t size);
  /* Move to the absolute position. Return 0 on success, -1 on failure. */
  int (*seek)(void* context, uint64_t position);
  /* Total size in bytes, or -1 when unknown. May be NULL (unknown). */
  int64_t (*size)(void* context);
  /* Called once when the last user of the source is gone. May be NULL. */
  void (*close)(void* context);
} Mp4ExternalSource;

#ifdef __cplusplus
}
#endif

#endif /* NQMP4CORE_TYPES_H */
