/*
 * The nqmp4demux element's private declarations: its state and streams,
 * shared by the element (nqmp4demux.c), its caps (nqmp4caps.c) and its tags
 * and chapters (nqmp4tags.c).
 */
#ifndef NQ_GST_NQMP4DEMUX_H
#define NQ_GST_NQMP4DEMUX_H

#include <gst/base/gstflowcombiner.h>
#include <gst/gst.h>

#include "nqmp4core.h"

G_BEGIN_DECLS

GST_DEBUG_CATEGORY_EXTERN(nqmp4demux_debug);

#define NQ_TYPE_MP4_DEMUX (nq_mp4_demux_get_type())
G_DECLARE_FINAL_TYPE(NqMp4Demux, nq_mp4_demux, NQ, MP4_DEMUX, GstElement)

typedef struct {
  GstPad* pad;
  Mp4CoreTrack* track;
  uint32_t track_id;
  uint32_t timescale;
  uint32_t sample_count;
  uint32_t next;       /* the sample to push next */
  gboolean is_video;
  gboolean eos;        /* done in this segment: at its end, or downstream wants no more */
  /* the EOS event is out (a segment seek ends in SEGMENT_DONE instead) */
  gboolean eos_sent;
  gboolean need_segment;
  /* The edit list (its first media edit and the empty edits before it).
   * Buffers carry the media's own times; the segment maps media time M to
   * stream time `empty_ns`. */
  int64_t media_start;        /* M: the edit's media_time (media units), 0 without an edit list */
  int64_t empty_units;        /* the empty edits in media units, as the sample facts count them */
  GstClockTime empty_ns;      /* the empty edits, exactly */
  GstClockTime edit_duration; /* of the media edit, or NONE */
  uint32_t preroll;    /* samples to decode before the one a seek reaches (audio that needs it) */
  GstSegment segment;
  GstTagList* tags;
} NqStream;

struct _NqMp4Demux {
  GstElement parent;
  GstPad* sinkpad;
  Mp4CoreFile* file;
  GPtrArray* streams; /* NqStream* */
  GstFlowCombiner* flows;
  guint64 offset;       /* the source callbacks' position */
  gint64 upstream_size; /* bytes, or -1 */
  GstFlowReturn upstream_flow;
  GstClockTime duration;
  /* The playback segment on the presentation's time line, as seeks set it
   * (gst_segment_do_seek); each stream's segment is derived from it. Its
   * position follows what was pushed, so that a non-flushing seek carries
   * the running time on. Changed under the sink pad's stream lock. */
  GstSegment segment;
  gboolean opened;
  gboolean need_global;   /* tags and TOC to send after the first segments */
  GstTagList* global_tags;
  GstToc* toc;
  guint32 segment_seqnum;
  guint video_count, audio_count;
  guint group_id;
};

/* What nq_caps_for_track makes, by kind of track: the source pad templates. */
#define NQ_VIDEO_CAPS                                                                                           \
  "video/x-h264, stream-format = (string) { avc, avc3 }, alignment = (string) au; "                             \
  "video/x-h265, stream-format = (string) { hvc1, hev1 }, alignment = (string) au; "                            \
  "video/x-av1, stream-format = (string) obu-stream, alignment = (string) tu; "                                 \
  "video/x-vp8; video/x-vp9; video/mpeg, mpegversion = (int) 4, systemstream = (boolean) false; image/jpeg"
#define NQ_AUDIO_CAPS                                                                                           \
  "audio/mpeg, mpegversion = (int) { 2, 4 }, stream-format = (string) raw, framed = (boolean) true; "           \
  "audio/mpeg, mpegversion = (int) 1, layer = (int) 3, parsed = (boolean) true; "                               \
  "audio/x-ac3, framed = (boolean) true; audio/x-eac3, framed = (boolean) true; audio/x-opus; "                 \
  "audio/x-flac, framed = (boolean) true; audio/x-alac; audio/AMR, rate = (int) 8000, channels = (int) 1; "     \
  "audio/AMR-WB, rate = (int) 16000, channels = (int) 1; "                                                      \
  "audio/x-raw, format = (string) { S8, U8, S16BE, S16LE, S24BE, S32BE, F32BE, F64BE }, layout = (string) interleaved"

/* Media units to nanoseconds: one 64-bit rational step, so times never drift. */
static inline GstClockTime nq_to_ns(uint64_t units, uint32_t timescale) {
  return timescale ? gst_util_uint64_scale(units, GST_SECOND, timescale) : 0;
}

/* The caps of a track's coding (NULL: none here, or protected), with the
 * picture facts of video from its samples. */
GstCaps* nq_caps_for_track(NqStream* s, const Mp4CodecInfo* info);

/* The stream's bit rate tags: the mean over its media, the peak stated. */
void nq_stream_bitrate_tags(NqStream* s, uint32_t max_bitrate);

/* The file's global tags and its chapters as a TOC, sent after the first segments. */
void nq_read_metadata(NqMp4Demux* demux);

G_END_DECLS

#endif
