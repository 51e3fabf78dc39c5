/*
 * nqmp4core: a demultiplexer for ISO base media files (MP4, MOV, M4A, 3GP).
 *
 * This is the library's C interface. Every function is safe to call from C
 * and from C++; no exception crosses it. Handles are opaque.
 *
 * Conventions:
 *   - Functions that can fail return an Mp4Status; MP4_OK means success.
 *   - Names are zero-terminated UTF-8 strings: a local path or an
 *     "http://" address.
 *   - Times are in units of the track's media time scale unless stated
 *     otherwise; chapter times are in units of 100 nanoseconds.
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

/* Opens a local path or an "http://" address and reads its box tree.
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
                                    av1C, vpcC, dOps, dfLa, dac3, dec3, alac, damr after any version/flags
                                    word, or the ES descriptor's DecoderSpecificInfo: for avcC, hvcC, av1C
                                    and AAC what ffprobe shows as extradata); valid until the track closes */
  const uint8_t* annexb; uint32_t annexb_size;     /* AVC and HEVC: the parameter sets behind start codes */
  uint32_t nal_length_size;      /* AVC and HEVC */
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
} Mp4CodecInfo;
/* Fills `info` (up to info->size bytes) from the track's first sample
 * entry. MP4_OK when the entry was read, even if its configuration is of a
 * kind the library does not know (codecs is then ""); a configuration box
 * that is malformed gives MP4_ERROR and no configuration, with the entry's
 * other fields filled. */
NQMP4_API Mp4Status nqmp4coretrack_get_codec_info(Mp4CoreTrack* track, Mp4CodecInfo* info);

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
 * also in a version-0 "ctts". Without an edit list pts = cts. */
NQMP4_API Mp4Status nqmp4coretrack_get_sample_info(Mp4CoreTrack* track, uint32_t index, Mp4SampleInfo* info);

typedef struct Mp4Edit {
  uint64_t segment_duration;  /* movie time scale */
  int64_t  media_time;        /* media time scale; -1 for an empty edit */
  int32_t  media_rate;        /* 16.16 fixed point */
} Mp4Edit;
/* Number of entries of the track's edit list; 0 without one. */
NQMP4_API uint32_t nqmp4coretrack_get_edit_count(Mp4CoreTrack* track);
/* Entry `index` (from 0) of the edit list; MP4_ERROR beyond it. */
NQMP4_API Mp4Status nqmp4coretrack_get_edit(Mp4CoreTrack* track, uint32_t index, Mp4Edit* edit);
/* The movie header's time scale (the unit of segment_duration), or 0. */
NQMP4_API uint32_t nqmp4corefile_get_movie_timescale(Mp4CoreFile* file);

#ifdef __cplusplus
}
#endif

#endif /* NQMP4CORE_H */
