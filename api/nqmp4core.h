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
 *   - Sample numbers and random access point numbers count from 0; track
 *     identifiers are those of the file ("tkhd"), which start at 1.
 *   - A NULL handle, or NULL in place of a pointer argument, never crashes:
 *     a function that returns a status returns MP4_ERROR, one that returns
 *     a count, a code or an identifier returns 0, one that returns a pointer
 *     returns NULL, unless its comment allows NULL for that argument.
 *   - Pointers a function hands out, and how long they live:
 *       until the file handle is closed: get_iod, get_ESD, get_open_note,
 *         an Mp4Tag's key and data (also after later refreshes, which only
 *         add notes);
 *       until the track handle is closed: Mp4CodecInfo's config and annexb;
 *       static: nqmp4_status_string;
 *       until the next call into the library on the same thread:
 *         nqmp4_last_network_error; until the next nqmp4_get_http_options on
 *         the same thread: the strings it stores.
 *     A function documented below with another lifetime says so there.
 *   - A file handle and its track handles are used by one thread at a time;
 *     different file handles may be used on different threads at once.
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

/* Returns a short English description of a status ("no movie box"), or
 * "unknown status"; never NULL. The string is static. */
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

/* What the record holds when a reading function (get_next_sample,
 * get_next_random_access_point, get_prev_random_access_point) returns:
 *   - MP4_OK: one piece, with its size, times and flags, its bytes in
 *     buffer.
 *   - another status with MP4_SAMPLE_LAST_PIECE in flags: the piece that
 *     ends the current sample was delivered whole, as with MP4_OK; the
 *     status is that of what came after it (the lookup of the following
 *     sample, or MP4_NO_MORE_SAMPLES from a random access step with no point
 *     further). Keep the piece; the next call goes on from there.
 *   - another status with flags 0: nothing was delivered (size 0, the times
 *     as they were, the bytes in buffer undefined) and the handle has not
 *     moved: the same call may be made again.
 * So a caller that reuses one record never sees the flags of an earlier
 * piece again. */

/* ---- Files -------------------------------------------------------------- */

/* Opens a local path or an "http://" or "https://" address (UTF-8; the
 * scheme compared without regard to case) and reads its whole box tree
 * below "moov".
 * `arg` is handed unchanged to the platform's stream open, for platforms
 * whose open takes flags; this library's own stream ignores it: pass 0.
 * On MP4_OK, *file receives the handle, to be given back with
 * nqmp4corefile_close; otherwise nothing is stored and the status says why
 * (MP4_NO_MOVIE: no "moov"; MP4_END_OF_FILE: the file ends inside a box;
 * MP4_NETWORK_ERROR, MP4_HTTP_ERROR, MP4_TIMEOUT, MP4_TLS_ERROR: the network
 * source failed, see nqmp4_last_network_error; MP4_ERROR: no such file, out
 * of memory, NULL name or file). */
NQMP4_API Mp4Status nqmp4corefile_open(const char* name, uint32_t arg, Mp4CoreFile** file);
/* Opens a caller's source: `a` is the address of an Mp4ExternalSource, `b`
 * the context handed to its callbacks (see Mp4ExternalSource). Results as
 * for nqmp4corefile_open; MP4_ERROR when `a` is 0 or lacks read or seek.
 * The source's close callback runs exactly once when the library took the
 * source: at nqmp4corefile_close, or before this returns when the open fails
 * after taking it (not an MP4 file, a read failure). It does not run when
 * the call is refused before that (`file` NULL, `a` 0 or without read or
 * seek, options refused by the _with_options form, memory running out
 * before the source is taken): the context is then still the caller's. */
NQMP4_API Mp4Status nqmp4corefile_open_external(uintptr_t a, uintptr_t b, Mp4CoreFile** file);
/* Releases everything the handle holds. NULL is ignored. Close the file's
 * track handles first. */
NQMP4_API void nqmp4corefile_close(Mp4CoreFile* file);
/* Walks the whole box tree (a diagnostic pass; prints nothing). */
NQMP4_API void nqmp4corefile_print(Mp4CoreFile* file);

/* The initial object descriptor ("iods"): its bytes as stored, and their
 * count through `size`, or NULL (size untouched) when the file has none.
 * `size` may be NULL. */
NQMP4_API const uint8_t* nqmp4corefile_get_iod(Mp4CoreFile* file, uint32_t* size);
/* Identifier of the video (audio) track: among the tracks of that type the
 * one with the most samples, the first on a tie, never one without
 * samples; 0 when there is none. With MP4_OPEN_FRAGMENTS a track's fragment
 * samples are counted exactly only once every fragment has been walked (a
 * sample count asked, say); before that they are estimated from the
 * fragments walked so far (at least the track's first) and the number of
 * fragments the file's index ("sidx" or "mfra") lists, or the bytes the
 * fragments span, so that the choice walks no further. */
NQMP4_API uint32_t nqmp4corefile_get_video_trackid(Mp4CoreFile* file);
NQMP4_API uint32_t nqmp4corefile_get_audio_trackid(Mp4CoreFile* file);
/* Number of tracks whose media type code is `type` (MEDIA_TYPE_*), tracks
 * without samples included. */
NQMP4_API uint32_t nqmp4corefile_count_tracks_of_type(Mp4CoreFile* file, MediaTypeCode type);
/* Identifier of the `ordinal`-th (from 1) track of the type, in file order,
 * through *trackId; MP4_ERROR (*trackId untouched) when the file holds
 * fewer such tracks or `ordinal` is below 1. */
NQMP4_API Mp4Status nqmp4corefile_get_trackid_by_index_and_type(Mp4CoreFile* file, int32_t ordinal,
                                                                MediaTypeCode type, uint32_t* trackId);
/* Picture size in pixels that the video track's sample entry states (not
 * the track header's), or 0 without a video track. */
NQMP4_API uint32_t nqmp4corefile_get_video_width(Mp4CoreFile* file);
NQMP4_API uint32_t nqmp4corefile_get_video_height(Mp4CoreFile* file);
/* Chapters, from the movie's chapter list ("chpl" in the movie's "udta").
 * Times in units of 100 ns. `title` may be NULL; when given it holds
 * capacity + 1 bytes and receives the title, cut to `capacity` bytes and
 * zero-terminated. `chapterTime` must not be NULL.
 * get_closest_chapter: `step` 0 selects the chapter that contains `time`
 * (the last one starting at or before it, else the first), -1 the one
 * before, +1 the one after, clamped to the first and last chapter.
 * get_chapter_by_index: the chapter `index` (from 0).
 * Both return MP4_ERROR when the movie has no chapter list or no such
 * chapter, and MP4_END_OF_FILE when the list is cut short. */
NQMP4_API Mp4Status nqmp4corefile_get_closest_chapter(Mp4CoreFile* file, uint64_t time, uint64_t* chapterTime,
                                                      char* title, uint32_t capacity, int32_t step);
NQMP4_API Mp4Status nqmp4corefile_get_chapter_by_index(Mp4CoreFile* file, int32_t index, uint64_t* chapterTime,
                                                       char* title, uint32_t capacity);
/* 1 when a compatible brand of "ftyp" is one of the Nero brands, else 0. */
NQMP4_API uint32_t nqmp4corefile_is_nero_file(Mp4CoreFile* file);

/* ---- The movie's facts -------------------------------------------------- */

/* What the file says of the movie as a whole. The caller sets `size` to
 * sizeof(Mp4MovieInfo); fields beyond it are left alone, so later fields
 * can follow without breaking older callers. */
typedef struct Mp4MovieInfo {
  uint32_t size;                  /* sizeof(Mp4MovieInfo), set by the caller */
  uint32_t timescale;             /* the movie header's */
  uint64_t duration;              /* movie time scale: "mvhd", else "mehd", else the end of the longest
                                     track's presentation; never the all-ones "unknown" value */
  uint64_t creation_time, modification_time; /* seconds since 1904-01-01 as stored, 0 when absent */
  char major_brand[5]; uint32_t minor_version;
  uint32_t brand_count; char brands[16][5];   /* compatible brands, at most 16 */
  uint32_t flags;                 /* MP4_MOVIE_FRAGMENTED 1, MP4_MOVIE_MOOV_FIRST 2 (before the media data) */
} Mp4MovieInfo;
#define MP4_MOVIE_FRAGMENTED 1u
#define MP4_MOVIE_MOOV_FIRST 2u
/* Fills `info` (up to info->size bytes) for a file opened from any source.
 * duration: the movie header's unless it is 0 or all ones ("unknown" in
 * either version); then the movie extends header's ("mehd"); then the
 * latest end of a track's presentation, rescaled to the movie time scale:
 * the media duration (with MP4_OPEN_FRAGMENTS counting the fragment samples,
 * every complete fragment being walked), or with an edit list the empty
 * edits before its first edit with media plus what that edit shows (no more
 * than the media after its media_time); 0 when nothing says it. A movie
 * with fragments opened with MP4_OPEN_FRAGMENTS lasts at least to that
 * latest end (the headers may speak for the "moov" samples alone). The brands
 * are those of "ftyp" ("" and 0 without one; four characters each, a zero
 * byte after). MP4_MOVIE_FRAGMENTED: the movie has an "mvex" or a movie
 * fragment followed it; MP4_MOVIE_MOOV_FIRST: no "mdat" comes before the
 * movie. MP4_ERROR for a NULL file or info, or a size below 4. */
NQMP4_API Mp4Status nqmp4corefile_get_movie_info(Mp4CoreFile* file, Mp4MovieInfo* info);

/* ---- Tracks ------------------------------------------------------------- */

/* Opens the track with that identifier, standing at sample 0, or returns
 * NULL when the file has no such track or memory runs out. Several handles
 * may be open on one track, each with its own position. */
NQMP4_API Mp4CoreTrack* nqmp4coretrack_open(Mp4CoreFile* file, uint32_t trackId);
/* Frees the handle. NULL is ignored. */
NQMP4_API void nqmp4coretrack_close(Mp4CoreTrack* track);
/* Looks up every sample of the track (a diagnostic pass; prints nothing;
 * the handle's position is not changed). */
NQMP4_API void nqmp4coretrack_print(Mp4CoreTrack* track);

/* Delivers the next piece of the current sample: at most `capacity` bytes
 * into sample->buffer, with the sample's times and the MP4_SAMPLE_* flags;
 * once the piece ends the sample, moves to the next sample. MP4_OK, also
 * for the last sample; MP4_NO_MORE_SAMPLES once every sample is delivered;
 * a read failure leaves the handle where it was, so the same piece can be
 * asked again; a failure to look up the following sample is returned with
 * the piece that ended the current one. A call that delivers nothing sets
 * sample->flags and sample->size to 0 (the times are left alone). */
NQMP4_API Mp4Status nqmp4coretrack_get_next_sample(Mp4CoreTrack* track, Mp4CoreSample* sample, uint32_t capacity);
/* As get_next_sample, but once the piece ends the sample the handle moves
 * to the next (previous) random access point instead of the next sample.
 * When there is none further (earlier) the piece is delivered all the same,
 * the handle stays at that sample and MP4_NO_MORE_SAMPLES is returned. The
 * step starts from the random access point that a seek or these functions
 * set last; get_next_sample does not move it. */
NQMP4_API Mp4Status nqmp4coretrack_get_next_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                                uint32_t capacity);
NQMP4_API Mp4Status nqmp4coretrack_get_prev_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                                uint32_t capacity);
/* Moves to sample `index`, counted from 0 (the first sample is 0, the last
 * sample count - 1), discarding the rest of a sample partly delivered. The
 * sample need not be a random access point; the random access point nearest
 * it by sample number becomes the one the random access functions step
 * from. MP4_ERROR (the handle unchanged) when `index` is not below the
 * sample count. */
NQMP4_API Mp4Status nqmp4coretrack_seekto_sample(Mp4CoreTrack* track, uint32_t index);
/* Moves to the random access point whose composition time is nearest
 * `time` (media time scale; the earlier one on a tie), before or after it,
 * and stores that composition time through `actual`, which may be NULL. */
NQMP4_API Mp4Status nqmp4coretrack_seekto_CTS(Mp4CoreTrack* track, uint64_t time, uint64_t* actual);
/* 1 when every sample is a random access point (the track has no sync
 * sample table, "stss"), else 0. */
NQMP4_API uint32_t nqmp4coretrack_is_random_seekable(Mp4CoreTrack* track);
/* Number of samples of the track. */
NQMP4_API uint32_t nqmp4coretrack_get_sample_count(Mp4CoreTrack* track);
/* Bytes of the current sample not yet delivered (the whole sample before
 * its first piece); 0 after the last sample. */
NQMP4_API uint32_t nqmp4coretrack_get_next_sample_size(Mp4CoreTrack* track);
/* The file position (from the start of the file) of the next byte that the
 * reading functions deliver: the start of the current sample, or of its
 * undelivered rest while it is delivered in pieces. After the last sample it
 * still gives the position of the last piece delivered. A player that reads
 * the bytes itself reads get_next_sample_size bytes from there. MP4_OK. */
NQMP4_API Mp4Status nqmp4coretrack_get_next_sample_position_in_file(Mp4CoreTrack* track, uint64_t* position);
/* Number of random access points: the entries of the sync sample table
 * ("stss"), or the sample count when the track has none (every sample is
 * one). The random access functions step through this many points. */
NQMP4_API uint32_t nqmp4coretrack_get_random_access_sample_count(Mp4CoreTrack* track);

/* Media type code of the track (MEDIA_TYPE_*), from its handler type. */
NQMP4_API MediaTypeCode nqmp4coretrack_get_media_type(Mp4CoreTrack* track);
/* The track identifier ("tkhd"). */
NQMP4_API uint32_t nqmp4coretrack_get_trackid(Mp4CoreTrack* track);
/* Units per second of the track's times ("mdhd"). */
NQMP4_API uint32_t nqmp4coretrack_get_timescale(Mp4CoreTrack* track);
/* Duration of the media in units of the time scale ("mdhd"). */
NQMP4_API uint64_t nqmp4coretrack_get_duration(Mp4CoreTrack* track);
/* Four-character code of the first sample entry ('a' << 24 | 'v' << 16 ...),
 * or 0 when the track has none. */
NQMP4_API uint32_t nqmp4coretrack_get_sample_type(Mp4CoreTrack* track);
/* 0 when the sample entry type is "avc1" or "jpeg", else 1 (also for a
 * track without sample entries; 0 for a NULL handle). It tells a player how
 * to take the bytes of get_ESD: 1, an MPEG-4 ES_Descriptor (ISO/IEC 14496-1)
 * to parse; 0, no descriptor ("avc1": H.264 parameter sets). */
NQMP4_API uint32_t nqmp4coretrack_is_esd_with_descriptor(Mp4CoreTrack* track);
/* Decoder configuration bytes (owned by the file) and their count through
 * `size`, which may be NULL: for "avc1" the sequence and picture parameter
 * sets of "avcC", each behind a 00 00 00 01 start code; for "mp4a", "mp4v"
 * and "mp4s" the ES_Descriptor of "esds". NULL and 0 when the track has
 * none. */
NQMP4_API const uint8_t* nqmp4coretrack_get_ESD(Mp4CoreTrack* track, uint32_t* size);
/* H.264 values of the track's "avcC": the size in bytes (1 to 4) of the
 * NAL unit length fields, the level and the profile indication. MP4_ERROR
 * with 0 on a track without an AVC configuration. */
NQMP4_API Mp4Status nqmp4coretrack_get_h264_LengthSize(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_h264_level(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_h264_profile(Mp4CoreTrack* track, uint32_t* out);
/* Audio values of the first audio sample entry: sample rate in Hz (the
 * integer part), channel count and bits per sample. *out is set to 0 first;
 * MP4_ERROR when no sample entry is an audio entry. */
NQMP4_API Mp4Status nqmp4coretrack_get_track_sample_rate(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_channel_count(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_bit_per_sample(Mp4CoreTrack* track, uint32_t* out);
/* Track header width and height, 16.16 fixed point as stored; MP4_ERROR
 * (*out untouched) when the track has no header. */
NQMP4_API Mp4Status nqmp4coretrack_get_track_width(Mp4CoreTrack* track, uint32_t* out);
NQMP4_API Mp4Status nqmp4coretrack_get_track_height(Mp4CoreTrack* track, uint32_t* out);
/* Total bytes of the track's samples and their number. Both are set to 0
 * first; MP4_ERROR when the sizes are not in an "stsz" table (none, or
 * "stz2") or the total does not fit in 32 bits; the status of a size that
 * cannot be read. */
NQMP4_API Mp4Status nqmp4coretrack_get_track_size(Mp4CoreTrack* track, uint32_t* total, uint32_t* count);

/* ---- Open options ------------------------------------------------------ */

/* What an open with options reads beyond the strict open. `size` is
 * sizeof(Mp4OpenOptions) as the caller was built, so that the structure can
 * grow; `flags` holds MP4_OPEN_* bits. */
typedef struct Mp4OpenOptions {
  uint32_t size;  /* sizeof(Mp4OpenOptions): lets the structure grow */
  uint32_t flags; /* MP4_OPEN_* bits */
} Mp4OpenOptions;

#define MP4_OPEN_FRAGMENTS 0x01u    /* samples of movie fragments belong to their tracks */
#define MP4_OPEN_TOLERANT 0x02u     /* damage outside the movie box or inside one track does not fail the open;
                                       compact sample sizes ("stz2", 4, 8 or 16 bits) are read */
#define MP4_OPEN_SIGNED_CTTS 0x04u  /* version-0 composition offsets of 2^31 and above are negative */
#define MP4_OPEN_EMPTY_TRACKS 0x08u /* nqmp4coretrack_open also opens a track without samples */
#define MP4_OPEN_PLAYER 0x0Fu       /* all of the above: what a player wants */

/* As nqmp4corefile_open (with `arg` 0), with options. NULL options or flags
 * 0 open exactly as nqmp4corefile_open does. MP4_ERROR for a flag bit not
 * defined above, a `size` below 8, a NULL name or a NULL `file`. With
 * MP4_OPEN_FRAGMENTS the fragments are indexed as far as the questions
 * asked need: reading in order walks on one fragment at a time, a sample
 * count, a duration, a seek by time or random access stepping walks every
 * complete fragment once. */
NQMP4_API Mp4Status nqmp4corefile_open_with_options(const char* name, const Mp4OpenOptions* options,
                                                    Mp4CoreFile** file);
/* As nqmp4corefile_open_external, with options (see above); NULL options
 * open as nqmp4corefile_open_external does, a NULL `file` is MP4_ERROR. */
NQMP4_API Mp4Status nqmp4corefile_open_external_with_options(uintptr_t a, uintptr_t b, const Mp4OpenOptions* options,
                                                             Mp4CoreFile** file);
/* Indexes the movie fragments completed since the open or the last refresh
 * of a file opened with MP4_OPEN_FRAGMENTS (a recording still being
 * written); a fragment not yet complete is left for a later refresh. Open
 * track handles see the new samples. MP4_ERROR for a NULL file or one
 * opened without the flag. */
NQMP4_API Mp4Status nqmp4corefile_refresh(Mp4CoreFile* file);
/* Where the fragment walk stands after a refresh. A box cut by the end of
 * the data is one still being written, never damage: a fragment (or the
 * first "moof" or "sidx" after the movie) that an open or a refresh found
 * cut short is indexed by a later refresh once it is whole, and a refresh
 * of unchanged data adds nothing. After any sequence of growth and
 * refreshes every answer (sample counts, each sample's info and bytes)
 * equals that of a fresh open of the same bytes. What a refresh may change
 * of a sample already known:
 * - the duration nqmp4coretrack_get_sample_info gives the last fragment
 *   sample of a track (the last of its last run): its own, from its entry
 *   or the defaults, until a later run of the track is indexed; then the
 *   distance from its decoding time to that run's first sample (its own
 *   still when that run's decoding time lies before it). The last sample
 *   of every other run has that distance already;
 * - a sample of a run without per-sample sizes is refused (MP4_END_OF_FILE)
 *   while the data does not hold the whole run, and readable once it does.
 * The sample count, the random access points and the track's duration
 * grow with the new fragments; nothing else of a known sample changes. */
#define MP4_REFRESH_AT_END 0u  /* every complete fragment is indexed; the data ends at a box boundary */
#define MP4_REFRESH_WAITING 1u /* the data ends inside a box still being written: poll again */
#define MP4_REFRESH_DAMAGED 2u /* the walk stopped at data that is not a box: growth will not help */
/* Like nqmp4corefile_refresh, and says where the fragment walk stands
 * (MP4_REFRESH_*) in `*state`. Also valid right after an open with
 * MP4_OPEN_FRAGMENTS (no new data: the state of the open's walk). A box
 * that runs to the end of the data (size 0, an "mdat" whose size a writer
 * has not written yet) counts as AT_END; a "moof" whose size is still 0 as
 * WAITING. MP4_ERROR for a NULL file or `state`, or a file opened without
 * MP4_OPEN_FRAGMENTS (`*state` is then left as it was). */
NQMP4_API Mp4Status nqmp4corefile_refresh_with_state(Mp4CoreFile* file, uint32_t* state);
/* Facts of the fragments a file opened with MP4_OPEN_FRAGMENTS holds (every
 * complete fragment is walked first): the number of movie fragments (for a
 * track, those holding its samples) and of the samples they give track
 * `trackId` (0: every track). MP4_ERROR without the flag, for a track the
 * movie does not have, or a NULL argument. */
NQMP4_API Mp4Status nqmp4corefile_get_fragment_info(Mp4CoreFile* file, uint32_t trackId, uint32_t* fragments,
                                                    uint32_t* samples);
/* Why the open with MP4_OPEN_TOLERANT passed over something (a dropped
 * track, a track kept without its unreadable "avcC", damage after the
 * movie) or what a walk of the fragments found
 * damaged: the `index`-th reason (from 0) as a zero-terminated string owned
 * by the file, or NULL (also for a NULL file). */
NQMP4_API const char* nqmp4corefile_get_open_note(Mp4CoreFile* file, uint32_t index);

/* ---- Metadata and chapters of either kind ------------------------------ */

/* One metadata item of the movie. */
typedef struct Mp4Tag {
  const char* key;      /* "title", "artist", "album", "album_artist", "genre", "date", "comment",
                           "composer", "encoder", "copyright", "track", "disc", "cover", "location", "make",
                           "model", "creation_time", ... ; or the item's own four-character code or key name */
  uint32_t type;        /* MP4_TAG_TEXT (UTF-8), MP4_TAG_INTEGER, MP4_TAG_JPEG, MP4_TAG_PNG, MP4_TAG_BINARY */
  const uint8_t* data;  /* valid until the file is closed */
  uint32_t size;
} Mp4Tag;

/* The MP4_TAG_* value types are in nqmp4core_types.h. */

/* Number of metadata items of the movie: the iTunes-style items of
 * "moov"/"udta"/"meta"/"ilst" (freeform "----" items named by their "name",
 * "trkn"/"disk" as "N/M" text), the QuickTime "©xxx" strings of "udta", its
 * 3GPP strings ("titl", "perf", "albm", ...; "loci" as ISO 6709 text), and
 * the "mdta" items of a "meta" with a "keys" list (Apple's
 * "com.apple.quicktime." keys by their short names). A later item with the
 * key of an earlier one is not counted (every "cover" is); damaged items are
 * left out. 0 without metadata. */
NQMP4_API uint32_t nqmp4corefile_get_tag_count(Mp4CoreFile* file);
/* Fills *tag with item `index` (from 0). The value is read from the file
 * the first time it is asked for; text is converted to UTF-8 (from UTF-16 or
 * Mac Roman where so stored). MP4_ERROR when `index` is not below the count
 * or `tag` is NULL; the read's status (MP4_END_OF_FILE, a source failure)
 * when the value cannot be read, *tag then untouched. */
NQMP4_API Mp4Status nqmp4corefile_get_tag(Mp4CoreFile* file, uint32_t index, Mp4Tag* tag);
/* Number of chapters: those of the chapter list ("chpl") when it holds any,
 * otherwise the samples of the QuickTime chapter track (the text track that
 * a "tref"/"chap" reference names); 0 when there are none. */
NQMP4_API uint32_t nqmp4corefile_get_chapter_count(Mp4CoreFile* file);
/* Chapter `index` (from 0) of the kind get_chapter_count counts: *start and
 * *end in 100 ns units, the end being the next chapter's start, or for the
 * last chapter (and one after which the list is cut off) the end of the
 * chapter track when there is one, else the movie's duration ("mvhd"),
 * never before the start. `title` may be NULL;
 * when given it holds capacity + 1 bytes and receives the title as UTF-8,
 * cut to at most `capacity` bytes (a chapter track's titles at a character
 * boundary) and zero-terminated. MP4_ERROR when `start` or `end` is NULL or
 * there is no such chapter; MP4_END_OF_FILE (or a source failure) when the
 * entries or the sample cannot be read. */
NQMP4_API Mp4Status nqmp4corefile_get_chapter(Mp4CoreFile* file, uint32_t index, uint64_t* start, uint64_t* end,
                                              char* title, uint32_t capacity);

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

/* ---- Failures in words -------------------------------------------------- */

/* Says in a short English sentence why the open (or a read) of `name`
 * failed with `status`, for a message that a person reads: the tool and the
 * bindings use it so that each says the same for the same failure. Call it
 * right after the failure, on the same thread.
 * - A local path is looked at as the open does it: "no such file",
 *   "permission denied", "is a directory", "not a regular file", "the file
 *   is empty", or "cannot read the file: " and the system's words.
 * - An address that failed with a network status gives the network source's
 *   cause (nqmp4_last_network_error: "connection refused", "certificate not
 *   trusted", "HTTP 404", "HTTP 503 after 3 retries", "no data for 15000
 *   ms", ...); "addresses are not supported (built without libcurl)" from a
 *   library without a network source.
 * - Otherwise the status: "not an MP4 file (no movie box)", "the file ends
 *   inside a box (truncated?)", "the connection stalled (timed out)", "no
 *   error" for MP4_OK, or "cannot read the file (<nqmp4_status_string>)".
 * The sentences begin with those fixed words, so that a caller may map them
 * to its own error codes. The address itself, and with it a user name and
 * password, is never part of the sentence. `name` may be NULL (the status
 * alone speaks). The sentence goes into `buffer`, cut to capacity - 1 bytes
 * and zero-terminated; 256 bytes always hold it whole. MP4_OK, or MP4_ERROR
 * (nothing written) for a NULL buffer or a capacity of 0. */
NQMP4_API Mp4Status nqmp4_describe_error(const char* name, Mp4Status status, char* buffer, uint32_t capacity);

/* ---- Codec information, per-sample facts and edit lists ---------------- */

/* The decoder configuration of a track's first sample entry, with the
 * facts a player needs to pick and set up a decoder. The caller sets `size`
 * to sizeof(Mp4CodecInfo); fields beyond it are left alone, so later fields
 * can follow without breaking older callers. */
typedef struct Mp4CodecInfo {
  uint32_t size;                 /* set by the caller: sizeof(Mp4CodecInfo) */
  char entry_type[5];            /* the sample entry's type, e.g. "avc1", "encv" */
  char format[5];                /* the coded format: the entry type, or for a protected entry the original ("frma") */
  char codecs[64];               /* RFC 6381 codecs string: "avc1.64001F", "hvc1.1.6.L93.B0", "mp4a.40.2",
                                    "av01.0.04M.08", "vp09.00.10.08", "opus", "fLaC", "ac-3", "ec-3", ... ; "" if unknown */
  uint32_t width, height;        /* video: the sample entry's picture size */
  uint32_t sample_rate, channels, bits_per_sample; /* audio: from the decoder configuration where it says them */
  const uint8_t* config; uint32_t config_size;     /* the decoder configuration as stored (the payload of avcC, hvcC,
                                    av1C, vpcC, vvcC, dOps, dfLa, dac3, dec3, alac, damr after any version/flags
                                    word, or the ES descriptor's DecoderSpecificInfo: for avcC, hvcC, av1C
                                    and AAC what ffprobe shows as extradata); valid until the track closes */
  const uint8_t* annexb; uint32_t annexb_size;     /* AVC and HEVC: the parameter sets behind start codes */
  uint32_t nal_length_size;      /* AVC, HEVC and VVC */
  char scheme[5];                /* protection scheme of a protected entry ("cenc", "cbcs"), else "" */
  /* Filled when `size` covers them: */
  uint32_t profile;              /* AVC profile_idc, HEVC general_profile_idc, AV1 seq_profile, VP8/VP9
                                    profile, AAC audio object type, MPEG-4 Visual profile and level */
  uint32_t level;                /* AVC level_idc, HEVC general_level_idc, AV1 seq_level_idx_0, VP9 level */
  uint32_t tier;                 /* HEVC general_tier_flag, AV1 seq_tier_0 */
  uint32_t bit_depth;            /* video: luma bit depth where the configuration says it */
  uint32_t object_type;          /* MPEG-4 objectTypeIndication of an ES descriptor ("esds"), else 0 */
  char colour_type[5];           /* "colr": "nclx", "nclc", "rICC", "prof", or "" */
  uint32_t colour_primaries, transfer_characteristics, matrix_coefficients, full_range;
  uint32_t pixel_aspect_h, pixel_aspect_v;          /* "pasp", 0 when absent */
  uint32_t buffer_size, max_bitrate, avg_bitrate;   /* "btrt" or the ES descriptor, 0 when absent */
  /* Dolby Vision ("dvcC", "dvvC" or "dvwC" in the video entry), all 0 and
     dv_codecs "" without one. dv_codecs is the Dolby Vision name with
     two-digit profile and level, "dvh1.08.07": a Dolby Vision entry's own
     type, or for a backward-compatible entry the name players give it (hvc1:
     dvh1, hev1: dvhe, avc1: dva1, avc3: dvav, av01: dav1); codecs stays the
     base layer's. */
  uint32_t dv_version_major, dv_version_minor, dv_profile, dv_level;
  uint32_t dv_rpu_present, dv_el_present, dv_bl_present, dv_bl_signal_compatibility_id;
  char dv_codecs[32];
  /* "mdcv", as stored: primaries (three x/y pairs) and white point in units
     of 0.00002, luminance in units of 0.0001 cd/m2. */
  uint32_t has_mdcv;
  uint32_t mdcv_primary_x[3], mdcv_primary_y[3], mdcv_white_x, mdcv_white_y;
  uint32_t mdcv_max_luminance, mdcv_min_luminance;
  uint32_t has_clli, max_cll, max_fall;             /* "clli", cd/m2 */
  /* Video: the mean frame rate, sample count x media time scale / decoding
     time from the first sample to the end of the last, reduced; 0/0 for
     other tracks and for fewer than 2 samples. */
  uint32_t frame_rate_num, frame_rate_den;
  char language[8];              /* "elng" as stored (cut to 7 bytes), else the "mdhd" code as three
                                    letters ("und", "eng"); "" for a Macintosh language code */
  char handler_name[64];         /* "hdlr" name, UTF-8, cut at 63 bytes on a character boundary;
                                    a QuickTime counted string without its count byte */
  /* Audio PCM ("ipcm", "fpcm", "lpcm", "twos", "sowt", "in24", "in32",
     "fl32", "fl64", "raw "): pcm_format MP4_PCM_INT or MP4_PCM_FLOAT (else
     MP4_PCM_NONE), bits per sample and the byte order ("pcmC" format flags,
     the "lpcm" format flags, "enda" in a QuickTime "wave", "sowt" little,
     "twos" big). bits_per_sample above says the same size for these. */
  uint32_t pcm_format, pcm_sample_size, pcm_little_endian;
  /* The ES descriptor's ("esds") DecoderConfigDescriptor streamType (6 bits:
     4 visual, 5 audio, ...), else 0. */
  uint32_t es_stream_type;
} Mp4CodecInfo;
#define MP4_PCM_NONE  0u
#define MP4_PCM_INT   1u
#define MP4_PCM_FLOAT 2u
/* Fills `info` (up to info->size bytes) from the track's first sample
 * entry. MP4_OK when the entry was read, even if its configuration is of a
 * kind the library does not know (codecs is then ""); a configuration box
 * that is malformed gives its status (MP4_ERROR or MP4_END_OF_FILE) and no
 * configuration, with the entry's other fields filled. A track that an open
 * with MP4_OPEN_TOLERANT kept although its "avcC" cannot be read (a stub
 * without parameter sets, which then come in band) gives that status with
 * codecs naming the format alone ("avc1"). MP4_ERROR for a NULL track or
 * info, or a size below 4. */
NQMP4_API Mp4Status nqmp4coretrack_get_codec_info(Mp4CoreTrack* track, Mp4CodecInfo* info);

/* ---- Display facts, text cues and captions ----------------------------- */

/* How a track's pictures are shown, and the spatial audio of an audio
 * track. The caller sets `size` to sizeof(Mp4Display); fields beyond it are
 * left alone. */
typedef struct Mp4Display {
  uint32_t size;            /* sizeof(Mp4Display), set by the caller */
  int32_t  matrix[9];       /* "tkhd" as stored (16.16 and 2.30 fixed point) */
  int32_t  rotation;        /* degrees clockwise the picture must be turned to show upright: 0, 90,
                               180, 270 (ffprobe's displaymatrix rotation negated, modulo 360; the N of
                               GStreamer's "rotate-N" image-orientation) */
  uint32_t flip;            /* 1: mirrored horizontally before the rotation */
  uint32_t projection;      /* 0 none, 1 equirectangular, 2 cubemap, 3 mesh ("sv3d"/"proj") */
  uint32_t stereo;          /* 0 mono, 1 top-bottom, 2 left-right, 3 two views (MV-HEVC "vexu") ("st3d") */
  uint32_t ambisonic_order, ambisonic_channels;   /* "SA3D", 0 when absent */
} Mp4Display;
/* Fills `display` (up to display->size bytes) for any track with a header.
 * rotation and flip come from the signs of the matrix's a, b, c, d: the four
 * rotations (a = d = 0 or b = c = 0, whatever the scale) and their mirrored
 * forms (a negative determinant); any other matrix (a shear, an angle that
 * is not a multiple of 90 degrees) gives rotation 0 and flip 0, the matrix
 * being there for a caller that applies it whole. projection and stereo
 * come from the first sample entry of a video track: "sv3d" holding "proj"
 * with "equi", "cbmp" or "mshp"; "st3d" with stereo mode 0, 1 or 2 (another
 * mode counts as 0); when "st3d" says mono or is absent, a "vexu" whose
 * "eyes"/"stri" has both eye views gives 3. The ambisonic fields come from
 * "SA3D" in the first sample entry of an audio track. A display box that is
 * cut short or malformed is left out (its fields 0) and its status returned
 * (MP4_END_OF_FILE or MP4_ERROR) with every other field filled; MP4_OK
 * otherwise, also for tracks of other kinds (only the matrix, rotation and
 * flip then). MP4_ERROR for a NULL argument, a size below 4, or a track
 * without "tkhd". */
NQMP4_API Mp4Status nqmp4coretrack_get_display(Mp4CoreTrack* track, Mp4Display* display);

/* One timed text cue. */
typedef struct Mp4TextCue {
  uint32_t size;            /* sizeof(Mp4TextCue), set by the caller */
  int64_t  start, end;      /* presentation time, track time scale */
  const char* text; uint32_t text_size;          /* UTF-8; WebVTT payload, or TTML document for "stpp" */
  const char* settings; uint32_t settings_size;  /* WebVTT cue settings ("sttg"), "" otherwise */
  const char* id; uint32_t id_size;              /* WebVTT cue id ("iden") */
} Mp4TextCue;
/* The cues of sample `index` of a text track ("tx3g", "wvtt", "stpp", QuickTime "text", "sbtt", "stxt"):
 * *count cues written up to capacity (call with capacity 0 to count); an empty sample has none.
 * Pointers valid until the next call on this track handle.
 * The records are cues[0].size bytes apart (at least sizeof(Mp4TextCue));
 * each written record keeps that size. Every string is followed by a zero
 * byte that its size does not count. start is the sample's presentation
 * time (Mp4SampleInfo.pts, after the edit list), end start + its duration;
 * every cue of a sample spans the whole sample. "tx3g" and "text": a
 * 16-bit length and that many bytes of text (UTF-16 behind a byte order
 * mark is converted; the style boxes after the text are not read), no cue
 * for length 0; "wvtt": one cue per "vttc" box ("payl", "sttg", "iden"),
 * none for "vtte"; "stpp": one cue holding the whole sample (the TTML
 * document); "sbtt", "stxt": one cue holding the whole sample. With more
 * cues than `capacity`, the first `capacity` are written and *count says
 * how many there are; `cues` may be NULL when capacity is 0. MP4_OK, also
 * for an empty sample (*count 0). MP4_ERROR (*count 0) for a NULL track or
 * count, a track whose first sample entry is none of the text kinds above
 * (asking a video track for cues is a caller's mistake), an index not below
 * the sample count, a record size too small, or a sample above 16 MiB;
 * MP4_END_OF_FILE (*count 0) when a length or box in the sample runs past
 * its end; the read's status when the sample cannot be read. */
NQMP4_API Mp4Status nqmp4coretrack_get_cues(Mp4CoreTrack* track, uint32_t index, Mp4TextCue* cues,
                                            uint32_t capacity, uint32_t* count);
/* CEA-608/708 cc_data triples (cc_valid/cc_type byte and two data bytes) of video sample `index`, from
 * H.264/HEVC SEI user_data_registered_itu_t_t35 ("GA94"), and the samples of "c608"/"c708" tracks.
 * `cc_data` receives up to `capacity` triples (3 * capacity bytes) in the
 * order of the sample; *count is the number of triples the sample holds,
 * also when more than fit (cc_data may then be NULL with capacity 0).
 * Video: the SEI NAL units (H.264 type 6, HEVC prefix SEI 39) of "avc1",
 * "avc3", "hvc1" and "hev1" samples (also behind "encv" with that original
 * format), after the emulation prevention bytes are removed; messages of
 * payload type 4 with country code 0xB5, provider 0x0031, "GA94" and
 * user_data_type_code 3 whose process_cc_data_flag is set give their
 * cc_count triples as stored, valid or not. A video track of another format
 * has no captions here: MP4_OK with *count 0, so that a player may ask of
 * every video sample. "c608": each "cdat" (field 1) and "cdt2" (field 2)
 * byte pair becomes a triple 0xFC or 0xFD (valid, cc_type 0 or 1) and the
 * pair; "c708": the same for "cdat"/"cdt2", and the cc_data section of a
 * "ccdp" caption distribution packet as stored. A NAL unit, SEI message or
 * box that runs past its container ends the walk: the triples found before
 * it are kept and MP4_END_OF_FILE returned. MP4_ERROR (*count 0) for a NULL
 * track or count, a track that is neither video nor "c608"/"c708", an index
 * not below the sample count, an AVC or HEVC track without a readable
 * configuration (no NAL unit length size), or a sample above 16 MiB; the
 * read's status when the sample cannot be read. */
NQMP4_API Mp4Status nqmp4coretrack_get_captions(Mp4CoreTrack* track, uint32_t index, uint8_t* cc_data,
                                                uint32_t capacity, uint32_t* count);

typedef struct Mp4SampleInfo {
  uint64_t dts;       /* decoding time, media time scale */
  uint64_t cts;       /* composition time as get_next_sample reports it */
  int64_t  pts;       /* presentation time after the edit list, media time scale; may be negative */
  uint64_t position;  /* file offset of the sample's bytes */
  uint32_t size;
  uint32_t duration;  /* decoding duration */
  uint32_t flags;     /* MP4_INFO_SYNC, MP4_INFO_DISCARD (decode it, do not present it) */
} Mp4SampleInfo;
#define MP4_INFO_SYNC    1u
#define MP4_INFO_DISCARD 2u
/* The facts of sample `index` (from 0, as seekto_sample counts), answered
 * from the tables without moving the track's reading position. Reading
 * every sample in order costs about one table entry per table and sample.
 * The edit list's first edit with media (media_time not -1) sets the
 * presentation: pts = cts - its media_time + the empty edits before it (in
 * media units), and MP4_INFO_DISCARD marks the samples that end at or before
 * its media_time or begin at or after its end (a sample across the start is
 * presented; trimming it is the decoder's job). Later edits are listed by
 * get_edit but not applied. Composition offsets are taken as signed for pts,
 * also in a version-0 "ctts". Without an edit list pts = cts. MP4_ERROR for
 * a NULL argument or an index not below the sample count; a table that
 * cannot be read gives its status. */
NQMP4_API Mp4Status nqmp4coretrack_get_sample_info(Mp4CoreTrack* track, uint32_t index, Mp4SampleInfo* info);

typedef struct Mp4Edit {
  uint64_t segment_duration;  /* movie time scale */
  int64_t  media_time;        /* media time scale; -1 for an empty edit */
  int32_t  media_rate;        /* 16.16 fixed point */
} Mp4Edit;
/* Number of entries of the track's edit list; 0 without one or for NULL. */
NQMP4_API uint32_t nqmp4coretrack_get_edit_count(Mp4CoreTrack* track);
/* Entry `index` (from 0) of the edit list; MP4_ERROR beyond it or for a
 * NULL argument. */
NQMP4_API Mp4Status nqmp4coretrack_get_edit(Mp4CoreTrack* track, uint32_t index, Mp4Edit* edit);
/* The movie header's time scale (the unit of segment_duration); 0 for NULL. */
NQMP4_API uint32_t nqmp4corefile_get_movie_timescale(Mp4CoreFile* file);

/* ---- The fragment index a file carries ("sidx", "mfra") --------------- */

/* One entry of a track's fragment index, as the file's index says it. */
typedef struct Mp4IndexEntry {
  uint64_t time, duration;   /* track time scale (the referenced track's): for "sidx" the earliest
                                presentation time of the fragment and its duration; for "tfra" the
                                composition time of its first sync sample, and the distance to the
                                next entry's (0 for the last entry) */
  uint64_t offset; uint32_t size;  /* the fragment's "moof" (or the first box of its segment) and the
                                bytes up to the next entry ("sidx": the referenced size) */
  uint32_t flags;            /* MP4_INDEX_STARTS_WITH_SAP */
} Mp4IndexEntry;
#define MP4_INDEX_STARTS_WITH_SAP 1u /* the fragment begins with a random access point */
/* Number of entries the file's fragment index holds for track `track_id`,
 * of a file opened with MP4_OPEN_FRAGMENTS: from its "sidx" boxes (one for
 * the file, one per segment, or a hierarchy: every media reference in
 * order), or without any from the "tfra" of the "mfra" found through the
 * "mfro" in the file's last 16 bytes (one entry per fragment). Read at the
 * first call of these functions (or of get_video_trackid and
 * get_audio_trackid); a fragment is not walked for it. An index that points
 * outside the file, out of order, or at something other than a fragment
 * (checked at its first and last entries) is left out with an open note:
 * 0 then, and 0 for a NULL file, a file without an index or opened without
 * the flag, or a track the index does not list. */
NQMP4_API uint32_t nqmp4corefile_get_index_entry_count(Mp4CoreFile* file, uint32_t track_id);
/* Entry `index` (from 0) of that index. MP4_ERROR for a NULL argument or an
 * index not below the count. */
NQMP4_API Mp4Status nqmp4corefile_get_index_entry(Mp4CoreFile* file, uint32_t track_id, uint32_t index,
                                                  Mp4IndexEntry* entry);

/* ---- Seeking on the presentation timeline, positions, 64-bit sizes ----- */

#define MP4_SEEK_SYNC_BEFORE  0u  /* the sync sample presented at or before time (default) */
#define MP4_SEEK_SYNC_AFTER   1u  /* the first sync sample presented at or after time */
#define MP4_SEEK_SYNC_NEAREST 2u  /* whichever of the two is nearer in presentation time */
#define MP4_SEEK_EXACT        3u  /* the sample whose presentation interval holds time, sync or not */
/* Moves to a sample chosen by presentation time and stores its index (from
 * 0, as get_sample_info counts) through `index`: the next get_next_sample
 * delivers it, and the random access functions step on from the random
 * access point nearest it by sample number (itself for a sync sample).
 * `time` is on the presentation timeline (the pts of get_sample_info) in the
 * track's time scale. Samples are taken in presentation order; a sample's
 * presentation interval runs from its pts to the next presented pts.
 * Edges, so that a player always gets an answer: a time before the first
 * sync sample gives the first one for SYNC_BEFORE, after the last one the
 * last for SYNC_AFTER; SYNC_NEAREST takes the earlier on a tie; EXACT gives
 * the first presented sample before it and the last presented after the
 * end. Times outside the edit list's window are taken at its edges, and a
 * sample the edit list discards is not chosen while a kept one qualifies.
 * A track without any sync sample answers the sync modes as EXACT. EXACT
 * looks at 32 samples either side in decoding order for reordering. No
 * pass over all samples: binary searches over the tables, and over movie
 * fragments only as far as the time needs (the first sync question reads
 * the sync sample table once).
 * MP4_ERROR for a NULL argument or an unknown mode; MP4_NO_MORE_SAMPLES for
 * a track without samples (the handle unchanged); a table that cannot be
 * read gives its status. */
NQMP4_API Mp4Status nqmp4coretrack_seek_to_time(Mp4CoreTrack* track, int64_t time, uint32_t mode, uint32_t* index);
/* As get_track_size, without its 32-bit limit: the total in 64 bits and the
 * sample count. Both are set to 0 first; MP4_ERROR for a NULL argument, a
 * track without sample tables, or a total larger than the file (a count the
 * data cannot hold); the status of a size that cannot be read. */
NQMP4_API Mp4Status nqmp4coretrack_get_track_size64(Mp4CoreTrack* track, uint64_t* total, uint32_t* count);
/* The index (from 0, as get_sample_info counts) of the sample the next
 * get_next_sample delivers: after seekto_CTS, seekto_sample, seek_to_time,
 * random access steps and reads; the sample count after the last one.
 * MP4_ERROR for a NULL argument. */
NQMP4_API Mp4Status nqmp4coretrack_get_position(Mp4CoreTrack* track, uint32_t* index);

/* ---- Segments pushed one by one: the stream interface ------------------ */

/* A demultiplexer that is fed bytes instead of reading a file: DASH, HLS
 * (fMP4) and CMAF deliver an initialisation segment ("ftyp", "moov") and then
 * media segments ("styp", "sidx", "moof", "mdat", "emsg", ...), one response
 * at a time. A stream is used by one thread at a time.
 *
 * What a stream holds: the last "moov" (and the "ftyp" right before it), at
 * most one "moof" waiting for its "mdat", the header of the box under way,
 * the facts of the samples announced and not yet taken, and of the media
 * bytes only those that such samples need. A box the stream holds whole
 * ("ftyp", "moov", "moof") larger than the stream's limit (64 MiB unless
 * nqmp4_stream_set_limit says otherwise) is refused with MP4_ERROR.
 *
 * Failures of nqmp4_stream_append (MP4_ERROR for data that is not a box, a
 * box past the limit, a "moof" whose samples lie outside the "mdat" after
 * it, memory running out; MP4_NO_MOVIE for an "mdat" or "moof" before any
 * "moov": a file whose "moov" comes after its media data cannot be read in
 * push order; a failure to read the "moov") stay: every later append
 * returns the same status until nqmp4_stream_reset. The samples already
 * complete can still be taken. */
typedef struct Mp4Stream Mp4Stream;

/* Makes a stream. `options` may be NULL; its flags (MP4_OPEN_TOLERANT,
 * MP4_OPEN_SIGNED_CTTS; the others are implied or make no difference) apply
 * to every "moov" and "moof" read. MP4_ERROR for a NULL `stream`, a flag bit
 * not defined or a size below 8, or when memory runs out. */
NQMP4_API Mp4Status nqmp4_stream_open(const Mp4OpenOptions* options, Mp4Stream** stream);
/* Releases everything the stream holds. NULL is ignored. */
NQMP4_API void nqmp4_stream_close(Mp4Stream* stream);
/* Sets the largest box the stream holds whole (default 64 MiB), from the
 * next box on. MP4_ERROR for a NULL stream or 0. */
NQMP4_API Mp4Status nqmp4_stream_set_limit(Mp4Stream* stream, uint64_t bytes);
/* Takes the next bytes in stream order, cut anywhere: init segments, media
 * segments, pieces of either, or a whole progressive file whose "moov"
 * comes first (its samples then come, in file order, as the bytes of their
 * "mdat" arrive). The library copies what it still needs. `data` may be
 * NULL when `size` is 0. MP4_OK, or a failure as described above; MP4_ERROR
 * after nqmp4_stream_end (until a reset). */
NQMP4_API Mp4Status nqmp4_stream_append(Mp4Stream* stream, const uint8_t* data, size_t size);
/* No more bytes come. MP4_END_OF_FILE when the data ends inside a box (an
 * "mdat" of size 0, which runs to the end, excepted) or a "moof" has had no
 * "mdat"; the failure that stopped the appends; else MP4_OK. */
NQMP4_API Mp4Status nqmp4_stream_end(Mp4Stream* stream);
/* Forgets partial data: the next append starts at a box boundary (a seek, a
 * discontinuity, a switch to another representation). The samples not yet
 * complete are dropped (those complete stay to be taken), so is a failure
 * of the appends and the end. Tracks and their configuration stay until a
 * new init segment replaces them. The decoding time does not carry over: a
 * fragment without "tfdt" after a reset starts at 0. The samples of a
 * progressive file are placed from its tables only while its bytes come
 * from its start without a reset. MP4_ERROR for a NULL stream. */
NQMP4_API Mp4Status nqmp4_stream_reset(Mp4Stream* stream);
/* Drops the samples of track `track_id` whose decoding time (track time
 * scale) is before `dts` from what the stream still holds, with the bytes
 * only they needed. MP4_ERROR for a NULL stream or a track the current init
 * segment does not have. */
NQMP4_API Mp4Status nqmp4_stream_evict_before(Mp4Stream* stream, uint32_t track_id, uint64_t dts);
/* Number of tracks of the current init segment ("moov"); 0 before one, or
 * for NULL. */
NQMP4_API uint32_t nqmp4_stream_get_track_count(Mp4Stream* stream);
/* Track `index` (from 0, in "moov" order): its identifier, media type code
 * (MEDIA_TYPE_*) and time scale; each output may be NULL. MP4_ERROR for a
 * NULL stream or an index not below the count. */
NQMP4_API Mp4Status nqmp4_stream_get_track(Mp4Stream* stream, uint32_t index, uint32_t* track_id,
                                           MediaTypeCode* type, uint32_t* timescale);
/* As nqmp4coretrack_get_codec_info for the track of the current init
 * segment; the bytes it points at stay valid until a new init segment
 * replaces the tracks or the stream is closed. MP4_ERROR for a NULL argument
 * or a track the init segment does not have. */
NQMP4_API Mp4Status nqmp4_stream_get_codec_info(Mp4Stream* stream, uint32_t track_id, Mp4CodecInfo* info);

typedef struct Mp4StreamSample {
  uint32_t size;          /* sizeof(Mp4StreamSample), set by the caller */
  uint32_t track_id;
  uint64_t dts, cts;      /* track time scale */
  int64_t pts;            /* after the init segment's edit list, as nqmp4coretrack_get_sample_info gives it */
  uint32_t duration, sample_size;
  uint32_t flags;         /* MP4_INFO_SYNC, MP4_INFO_DISCARD, MP4_STREAM_NEW_INIT */
  uint64_t segment;       /* ordinal of the media segment ("moof") it came from, from 0; 0 for the
                             samples of a progressive file */
} Mp4StreamSample;
/* The first sample of a track after an init segment that changed the
 * track's configuration (its sample entry's codec facts, decoder
 * configuration or time scale), or that added the track. */
#define MP4_STREAM_NEW_INIT 0x100u

/* The next sample in stream order: the order of the runs in the segments
 * (of the samples' positions for a progressive file). With `buffer` NULL
 * the record is filled and nothing is consumed; with a buffer of at least
 * sample_size bytes the bytes are copied there and the sample is consumed.
 * MP4_ERROR (nothing consumed, the record filled) when `capacity` is below
 * sample_size; MP4_ERROR for a NULL stream or sample or a sample->size below
 * sizeof(Mp4StreamSample). MP4_NEED_MORE_DATA until the sample's bytes have
 * arrived; after nqmp4_stream_end, MP4_END_OF_FILE for a sample whose bytes
 * never came and MP4_NO_MORE_SAMPLES when none is left. */
NQMP4_API Mp4Status nqmp4_stream_next_sample(Mp4Stream* stream, Mp4StreamSample* sample, uint8_t* buffer,
                                             uint32_t capacity);
/* ---- Common Encryption ------------------------------------------------- */

/* What a protected track's first sample entry says ("sinf"): the scheme,
 * the coded format, and the track encryption defaults ("tenc", or PIFF's
 * track encryption box), as stored. The caller sets `size` to
 * sizeof(Mp4Protection); fields beyond it are left alone. */
typedef struct Mp4Protection {
  uint32_t size;               /* sizeof(Mp4Protection), set by the caller */
  char     scheme[5];          /* "cenc", "cbcs", "cens", "cbc1", or "piff" (the PIFF 1.1 boxes) */
  uint32_t scheme_version;
  char     original_format[5]; /* "frma" */
  uint8_t  default_is_protected, default_iv_size;   /* "tenc" */
  uint8_t  default_kid[16];
  uint8_t  default_crypt_byte_block, default_skip_byte_block;  /* pattern ("cbcs", "cens") */
  uint8_t  default_constant_iv_size, default_constant_iv[16];
} Mp4Protection;
/* Fills `protection` (up to protection->size bytes) from the track's first
 * sample entry. MP4_OK for a protected track (an entry with "sinf" and
 * "frma"; the "tenc" fields are 0 when it has none); MP4_ERROR for one that
 * is not, a NULL argument or a size below 4; MP4_END_OF_FILE when "tenc"
 * is cut short (scheme and format are filled). PIFF's box gives
 * default_is_protected 1 for a non-zero algorithm. */
NQMP4_API Mp4Status nqmp4coretrack_get_protection(Mp4CoreTrack* track, Mp4Protection* protection);

/* One "pssh" box. The caller sets `size` to sizeof(Mp4Pssh). */
typedef struct Mp4Pssh {
  uint32_t size;               /* sizeof(Mp4Pssh), set by the caller */
  uint8_t  system_id[16];
  uint32_t kid_count; const uint8_t* kids;        /* kid_count x 16 bytes (version 1); NULL when 0 */
  uint32_t data_size; const uint8_t* data;        /* the system's own data; NULL when 0 */
  uint32_t box_size;  const uint8_t* box;         /* the whole "pssh" box, as a license request needs it */
} Mp4Pssh;
/* The number of "pssh" boxes: those of the "moov" and, once the fragment
 * walk has read them (files opened with MP4_OPEN_FRAGMENTS), those of the
 * "moof" boxes; the count grows as fragments are read. 0 for NULL. */
NQMP4_API uint32_t  nqmp4corefile_get_pssh_count(Mp4CoreFile* file);
/* Box `index` (from 0) in file order: the movie's first, then the
 * fragments'. Its bytes are read at the first call and stay valid until the
 * file closes. MP4_ERROR for an index not below the count, a NULL argument,
 * a size below 4 or a box over 1 MiB; MP4_END_OF_FILE when a count or size
 * inside the box runs past it (box and box_size are still set). */
NQMP4_API Mp4Status nqmp4corefile_get_pssh(Mp4CoreFile* file, uint32_t index, Mp4Pssh* pssh);

#define MP4_CRYPTO_ENCRYPTED 1u
/* What a decryptor needs for one sample. The caller sets `size`. */
typedef struct Mp4SampleCrypto {
  uint32_t size;               /* sizeof(Mp4SampleCrypto), set by the caller */
  uint32_t flags;              /* MP4_CRYPTO_ENCRYPTED, else the sample is clear */
  uint8_t  kid[16];            /* after "seig" groups */
  uint8_t  iv_size; uint8_t iv[16];               /* per-sample IV, or the constant IV */
  uint8_t  crypt_byte_block, skip_byte_block;
  uint32_t subsample_count;    /* 0: the whole sample is protected */
  const uint32_t* subsamples;  /* subsample_count pairs: clear bytes, protected bytes */
} Mp4SampleCrypto;
/* The facts of sample `index` (0-based, as get_sample_info): the defaults
 * of its sample entry's "tenc", replaced by its "seig" group's (in "stbl"
 * for the "moov" samples; a fragment's "sbgp" with index bit 0x10000 names
 * the "traf"'s own "sgpd") and, for PIFF's sample encryption box with its
 * override, by that; the IV and subsample map from the auxiliary
 * information ("saiz"/"saio" when both are there, else "senc" or PIFF's
 * box). A sample of a clear sample entry, or of a group or default that is
 * not protected, has flags 0 (kid and pattern still filled). The entries are
 * read on demand through a private stream; in sample order each is read
 * once. Pointers valid until the next call on this track handle.
 * MP4_ERROR for a NULL argument, a size below 4, an index not below the
 * sample count, an IV size other than 0, 8 or 16 (a constant IV other than
 * 8 or 16), a per-sample IV without auxiliary information, subsample byte
 * counts summing past the sample, a group that does not exist;
 * MP4_END_OF_FILE when an entry or a count lies past its box. No map is
 * given with a status other than MP4_OK (flags 0, count 0). */
NQMP4_API Mp4Status nqmp4coretrack_get_sample_crypto(Mp4CoreTrack* track, uint32_t index, Mp4SampleCrypto* crypto);

/* ---- Common Encryption of a stream ------------------------------------- */

/* The same for the sample the stream delivered last, and its "pssh" boxes: */
/* As nqmp4coretrack_get_sample_crypto for the sample the last
 * nqmp4_stream_next_sample returned with MP4_OK (also one only looked at,
 * with a NULL buffer): the facts its "moof" and the init segment give, with
 * the status the file reading gives for it. MP4_ERROR before any such
 * sample, for a sample of a progressive file (whose auxiliary information
 * lies in its "mdat"), a NULL argument or a size below 4. The subsample map
 * stays valid until the next nqmp4_stream_append or the stream closes. */
NQMP4_API Mp4Status nqmp4_stream_get_sample_crypto(Mp4Stream* stream, Mp4SampleCrypto* crypto);
/* The number of "pssh" boxes the stream holds: those of the current init
 * segment's "moov", then those of the "moof" boxes read since, in stream
 * order. A new "moov" starts the list over; past 64 boxes the oldest is
 * dropped for each new one. 0 for NULL. */
NQMP4_API uint32_t  nqmp4_stream_get_pssh_count(Mp4Stream* stream);
/* Box `index` (from 0, oldest first) of that list, as nqmp4corefile_get_pssh
 * gives it. Its bytes stay valid until the next nqmp4_stream_append or the
 * stream closes. MP4_ERROR for an index not below the count, a NULL
 * argument, a size below 4 or a box the file reading could not give (over
 * 1 MiB); MP4_END_OF_FILE when a count or size inside the box runs past it
 * (box and box_size are still set). */
NQMP4_API Mp4Status nqmp4_stream_get_pssh(Mp4Stream* stream, uint32_t index, Mp4Pssh* pssh);
/* As nqmp4coretrack_get_protection for track `track_id` of the stream's
 * current init segment. MP4_ERROR as there, and for a NULL stream or a
 * track the init segment does not have. */
NQMP4_API Mp4Status nqmp4_stream_get_protection(Mp4Stream* stream, uint32_t track_id, Mp4Protection* protection);

#ifdef __cplusplus
}
#endif

#endif /* NQMP4CORE_H */
