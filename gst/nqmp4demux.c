/*
 * nqmp4demux: a GStreamer demuxer for MP4, MOV, M4A and 3GP on the nqmp4core
 * library's C interface.
 *
 * Pull mode only: the upstream element's bytes are read through an
 * Mp4ExternalSource whose callbacks call gst_pad_pull_range. Upstream
 * elements that cannot be pulled from (network sources without a queue2 in
 * download mode, pipes) are refused at activation.
 *
 * One source pad per track whose coding has caps below (video_%u, audio_%u,
 * numbered per type as qtdemux numbers them). Buffers carry the sample's
 * decoding and presentation time; the edit list enters through the segment:
 * a track whose edit starts at media time M pushes its samples with their
 * media times and a segment starting at M, so decoders clip what lies outside
 * the edit (AAC priming, B-frame delay) as they do behind qtdemux.
 */
#include <gst/pbutils/pbutils.h>
#include <gst/tag/tag.h>
#include <string.h>

#include "nqmp4demux.h"

GST_DEBUG_CATEGORY(nqmp4demux_debug);
#define GST_CAT_DEFAULT nqmp4demux_debug

G_DEFINE_TYPE(NqMp4Demux, nq_mp4_demux, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/quicktime; audio/x-m4a; application/x-3gp; video/mj2; audio/x-mj2"));
static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(NQ_VIDEO_CAPS));
static GstStaticPadTemplate audio_template =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(NQ_AUDIO_CAPS));

/* ---- The source over gst_pad_pull_range ------------------------------------ */

static int64_t source_read(void* context, void* buffer, uint32_t size) {
  NqMp4Demux* demux = context;
  GstBuffer* buf = NULL;
  if (size == 0) return 0;
  if (demux->upstream_size >= 0 && demux->offset >= (guint64)demux->upstream_size) return 0;
  GstFlowReturn flow = gst_pad_pull_range(demux->sinkpad, demux->offset, size, &buf);
  if (flow == GST_FLOW_EOS) return 0;
  if (flow != GST_FLOW_OK) {
    demux->upstream_flow = flow;
    return -1;
  }
  gsize got = gst_buffer_extract(buf, 0, buffer, size);
  gst_buffer_unref(buf);
  demux->offset += got;
  return (int64_t)got;
}

static int source_seek(void* context, uint64_t position) {
  NqMp4Demux* demux = context;
  demux->offset = position;
  return 0;
}

static int64_t source_size(void* context) {
  NqMp4Demux* demux = context;
  return demux->upstream_size;
}

static const Mp4ExternalSource pull_source = {source_read, source_seek, source_size, NULL};

/* ---- Samples --------------------------------------------------------------- */

typedef struct {
  uint64_t dts, cts;
  int64_t pts;
  uint32_t size, duration;
  gboolean sync;
} NqSample;

/* Facts of sample `index`. */
static Mp4Status sample_facts(NqStream* s, uint32_t index, NqSample* out) {
  Mp4SampleInfo info;
  memset(&info, 0, sizeof info);
  Mp4Status st = nqmp4coretrack_get_sample_info(s->track, index, &info);
  if (st != MP4_OK) return st;
  out->dts = info.dts;
  out->cts = info.cts;
  out->pts = info.pts;
  out->size = info.size;
  out->duration = info.duration;
  out->sync = (info.flags & MP4_INFO_SYNC) != 0;
  return MP4_OK;
}

/* ---- Streams --------------------------------------------------------------- */

static void stream_free(NqStream* s) {
  if (s->pad) gst_object_unref(s->pad);
  nqmp4coretrack_close(s->track);
  if (s->tags) gst_tag_list_unref(s->tags);
  g_free(s);
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);

/* The edit list of one track (see the comment at the top). Only the first
 * media edit is applied, as the sample facts apply it. */
static void stream_timeline(NqMp4Demux* demux, NqStream* s) {
  s->media_start = 0;
  s->empty_units = 0;
  s->empty_ns = 0;
  s->edit_duration = GST_CLOCK_TIME_NONE;
  uint32_t movie_scale = nqmp4corefile_get_movie_timescale(demux->file);
  uint32_t edits = nqmp4coretrack_get_edit_count(s->track);
  uint64_t empty = 0; /* movie units */
  for (uint32_t i = 0; i < edits && movie_scale; ++i) {
    Mp4Edit e;
    if (nqmp4coretrack_get_edit(s->track, i, &e) != MP4_OK) break;
    if (e.media_time < 0) {
      empty += e.segment_duration;
      continue;
    }
    s->media_start = e.media_time;
    s->empty_units = (int64_t)gst_util_uint64_scale_round(empty, s->timescale, movie_scale);
    s->empty_ns = gst_util_uint64_scale(empty, GST_SECOND, movie_scale);
    if (e.segment_duration) s->edit_duration = gst_util_uint64_scale(e.segment_duration, GST_SECOND, movie_scale);
    break;
  }
  /* Without an edit list, audio ends with the media ("mdhd"), when the
   * header says how long it is: a last frame shorter than the codec's frame
   * (the encoder's flush) is cut there, as qtdemux cuts it. Audio only: a
   * video track shown with composition offsets may run past the media's
   * duration. */
  uint64_t media_duration = nqmp4coretrack_get_duration(s->track);
  if (!GST_CLOCK_TIME_IS_VALID(s->edit_duration) && s->media_start == 0 && !s->is_video && media_duration)
    s->edit_duration = nq_to_ns(media_duration, s->timescale);
}

/* The sample's composition time on the media's own time line (signed
 * offsets applied), from its presentation time. */
static int64_t media_units(NqStream* s, int64_t pts) {
  return pts - s->empty_units + s->media_start;
}

static GstClockTime media_ns(NqStream* s, int64_t units) {
  return units <= 0 ? 0 : nq_to_ns((uint64_t)units, s->timescale);
}

/* Stream time (signed) of a time on the media's time line. */
static GstClockTimeDiff stream_ns(NqStream* s, int64_t units) {
  GstClockTimeDiff t = units < 0 ? -(GstClockTimeDiff)nq_to_ns((uint64_t)-units, s->timescale)
                                 : (GstClockTimeDiff)nq_to_ns((uint64_t)units, s->timescale);
  return t - (GstClockTimeDiff)media_ns(s, s->media_start) + (GstClockTimeDiff)s->empty_ns;
}

/* The stream's segment from the element's: media time M is shown at the
 * end of the empty edits, before which the running time waits; the stop is
 * the element's, or the end of the edit when that comes first. */
static void stream_set_segment(const GstSegment* from, NqStream* s) {
  GstClockTime m = media_ns(s, s->media_start);
  GstClockTime start = from->start, to = from->stop;
  gdouble speed = from->rate < 0 ? -from->rate : from->rate;
  gst_segment_init(&s->segment, GST_FORMAT_TIME);
  s->segment.rate = from->rate;
  s->segment.applied_rate = from->applied_rate;
  s->segment.flags = from->flags;
  s->segment.base = from->base;
  if (start < s->empty_ns) {
    s->segment.start = m;
    s->segment.time = from->time + (s->empty_ns - start);
    s->segment.base += (GstClockTime)((s->empty_ns - start) / speed);
  } else {
    s->segment.start = m + (start - s->empty_ns);
    s->segment.time = from->time;
  }
  s->segment.position = s->segment.start;
  GstClockTime stop = GST_CLOCK_TIME_IS_VALID(s->edit_duration) ? m + s->edit_duration : GST_CLOCK_TIME_NONE;
  if (GST_CLOCK_TIME_IS_VALID(to)) {
    GstClockTime wanted = m + (to > s->empty_ns ? to - s->empty_ns : 0);
    if (!GST_CLOCK_TIME_IS_VALID(stop) || wanted < stop) stop = wanted;
  }
  if (GST_CLOCK_TIME_IS_VALID(stop) && stop < s->segment.start) stop = s->segment.start;
  s->segment.stop = stop;
  s->need_segment = TRUE;
}

/* Samples an audio decoder needs before the first one it should output
 * after a seek: one AAC or MP3 frame (the overlap of the transform), 80 ms
 * of Opus (the pre-roll RFC 7845 recommends), none elsewhere. */
static uint32_t audio_preroll(NqStream* s, GstCaps* caps) {
  GstStructure* st = gst_caps_get_structure(caps, 0);
  const gchar* name = gst_structure_get_name(st);
  if (!strcmp(name, "audio/mpeg")) return 1;
  if (!strcmp(name, "audio/x-opus")) {
    NqSample f;
    if (sample_facts(s, 0, &f) == MP4_OK && f.duration)
      return (uint32_t)((s->timescale * 80ull / 1000 + f.duration - 1) / f.duration);
    return 4;
  }
  return 0;
}

/* The file is opened in the streaming thread, which starts while the
 * application's set_state(PAUSED) still runs. An error posted before the
 * application watches for it can be lost: gst-launch-1.0 quits its main loop
 * from a bus sync handler, which does nothing before the loop runs, and then
 * waits for ever. So an error found while opening waits until that call has
 * returned (the top-level bin's state lock is free) and a little more, bounded,
 * and not once the pad flushes (a state change down to READY holds the lock
 * while it stops this thread). */
static void wait_state_change_returned(NqMp4Demux* demux) {
  GstObject* top = gst_object_ref(GST_OBJECT(demux));
  for (GstObject* up; (up = gst_object_get_parent(top)) != NULL;) {
    gst_object_unref(top);
    top = up;
  }
  GstElement* element = GST_ELEMENT(top);
  int waited = 0;
  for (; waited < 2000 && !GST_PAD_IS_FLUSHING(demux->sinkpad); ++waited) {
    if (GST_STATE_TRYLOCK(element)) {
      GST_STATE_UNLOCK(element);
      break;
    }
    g_usleep(1000);
  }
  /* From that call's return to the application's main loop: a moment, more
   * on a loaded machine. */
  for (int grace = 0; grace < 50 && !GST_PAD_IS_FLUSHING(demux->sinkpad); ++grace) g_usleep(1000);
  GST_DEBUG_OBJECT(demux, "error held %d ms for %s to return", waited, GST_OBJECT_NAME(top));
  gst_object_unref(top);
}
static gboolean open_streams(NqMp4Demux* demux) {
  static const MediaTypeCode types[] = {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO};
  demux->group_id = gst_util_group_id_next();
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(uint32_t));
  guint encrypted = 0;
  for (guint t = 0; t < G_N_ELEMENTS(types); ++t) {
    uint32_t n = nqmp4corefile_count_tracks_of_type(demux->file, types[t]);
    for (uint32_t i = 1; i <= n; ++i) {
      uint32_t id = 0;
      if (nqmp4corefile_get_trackid_by_index_and_type(demux->file, (int32_t)i, types[t], &id) == MP4_OK)
        g_array_append_val(ids, id);
    }
  }
  /* File order is identifier order in every file seen; pads follow it. */
  for (guint i = 1; i < ids->len; ++i)
    for (guint j = i; j > 0 && g_array_index(ids, uint32_t, j - 1) > g_array_index(ids, uint32_t, j); --j) {
      uint32_t x = g_array_index(ids, uint32_t, j);
      g_array_index(ids, uint32_t, j) = g_array_index(ids, uint32_t, j - 1);
      g_array_index(ids, uint32_t, j - 1) = x;
    }
  for (guint i = 0; i < ids->len; ++i) {
    uint32_t id = g_array_index(ids, uint32_t, i);
    Mp4CoreTrack* track = nqmp4coretrack_open(demux->file, id);
    if (!track) continue;
    NqStream* s = g_new0(NqStream, 1);
    s->track = track;
    s->track_id = id;
    s->timescale = nqmp4coretrack_get_timescale(track);
    s->sample_count = nqmp4coretrack_get_sample_count(track);
    s->is_video = nqmp4coretrack_get_media_type(track) == MEDIA_TYPE_VIDEO;
    GstCaps* caps = NULL;
    uint32_t max_bitrate = 0;
    char language[sizeof(((Mp4CodecInfo*)0)->language)] = "";
    Mp4CodecInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    if (nqmp4coretrack_get_codec_info(track, &info) == MP4_OK) {
      caps = nq_caps_for_track(s, &info);
      max_bitrate = info.max_bitrate;
      g_strlcpy(language, info.language, sizeof language);
      if (info.scheme[0]) encrypted++;
    }
    if (!caps || s->timescale == 0 || s->sample_count == 0) {
      GST_INFO_OBJECT(demux, "track %u: no pad (%s)", id, caps ? "no samples" : "coding without caps");
      if (caps) gst_caps_unref(caps);
      stream_free(s);
      continue;
    }
    stream_timeline(demux, s);
    stream_set_segment(&demux->segment, s);
    s->preroll = audio_preroll(s, caps);
    gchar* name = s->is_video ? g_strdup_printf("video_%u", demux->video_count++)
                              : g_strdup_printf("audio_%u", demux->audio_count++);
    GstPadTemplate* templ = gst_static_pad_template_get(s->is_video ? &video_template : &audio_template);
    s->pad = gst_pad_new_from_template(templ, name);
    gst_object_unref(templ);
    g_free(name);
    gst_object_ref_sink(s->pad);
    gst_pad_set_event_function(s->pad, src_event);
    gst_pad_set_query_function(s->pad, src_query);
    gst_pad_use_fixed_caps(s->pad);
    gst_pad_set_active(s->pad, TRUE);
    gchar* stream_id = gst_pad_create_stream_id_printf(s->pad, GST_ELEMENT(demux), "%u", id);
    GstEvent* start = gst_event_new_stream_start(stream_id);
    gst_event_set_group_id(start, demux->group_id); /* the tracks of one file form one group */
    gst_pad_push_event(s->pad, start);
    g_free(stream_id);
    gst_pad_set_caps(s->pad, caps);
    s->tags = gst_tag_list_new_empty();
    gst_tag_list_set_scope(s->tags, GST_TAG_SCOPE_STREAM);
    gst_pb_utils_add_codec_description_to_tag_list(s->tags, s->is_video ? GST_TAG_VIDEO_CODEC : GST_TAG_AUDIO_CODEC,
                                                   caps);
    nq_stream_bitrate_tags(s, max_bitrate);
    /* The track's language, two letters where ISO 639-1 has them ("en"), as qtdemux tags it. */
    if (language[0] && strcmp(language, "und")) {
      const gchar* code = gst_tag_get_language_code_iso_639_1(language);
      gst_tag_list_add(s->tags, GST_TAG_MERGE_REPLACE, GST_TAG_LANGUAGE_CODE, code ? code : language, NULL);
    }
    gst_caps_unref(caps);
    g_ptr_array_add(demux->streams, s);
    gst_element_add_pad(GST_ELEMENT(demux), gst_object_ref(s->pad));
    gst_flow_combiner_add_pad(demux->flows, s->pad);
    GstClockTime end = GST_CLOCK_TIME_IS_VALID(s->edit_duration)
                           ? s->empty_ns + s->edit_duration
                           : nq_to_ns(nqmp4coretrack_get_duration(track), s->timescale);
    if (!GST_CLOCK_TIME_IS_VALID(demux->duration) || end > demux->duration) demux->duration = end;
  }
  g_array_free(ids, TRUE);
  /* The movie's duration as its header says it (what players show), else the
   * latest end of a track's presentation. */
  Mp4MovieInfo movie;
  memset(&movie, 0, sizeof movie);
  movie.size = sizeof movie;
  if (nqmp4corefile_get_movie_info(demux->file, &movie) == MP4_OK && movie.timescale && movie.duration)
    demux->duration = gst_util_uint64_scale(movie.duration, GST_SECOND, movie.timescale);
  /* Without a pad, the error and no no-more-pads: a decodebin that sees
   * no-more-pads without a pad waits, and gst-launch-1.0 links its pads late
   * on no-more-pads, whose warning, coming after the error, can leave it
   * waiting after the preroll failed. */
  if (demux->streams->len == 0) {
    wait_state_change_returned(demux);
    if (encrypted)
      GST_ELEMENT_ERROR(demux, STREAM, NOT_IMPLEMENTED, ("This file contains no playable streams"),
                        ("%u encrypted track(s): this element cannot decrypt", encrypted));
    else
      GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("This file contains no playable streams"),
                        ("no track has both samples and a coding this element supports"));
    return FALSE;
  }
  gst_element_no_more_pads(GST_ELEMENT(demux));
  return TRUE;
}

/* ---- Tags and chapters ------------------------------------------------------ */
/* ---- Opening ---------------------------------------------------------------- */

static void post_library_error(NqMp4Demux* demux, const char* what, Mp4Status status) {
  GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("%s: %s", what, nqmp4_status_string(status)),
                    ("nqmp4core status %u", (guint)status));
}

static gboolean open_file(NqMp4Demux* demux) {
  gint64 size = -1;
  if (!gst_pad_peer_query_duration(demux->sinkpad, GST_FORMAT_BYTES, &size)) size = -1;
  demux->upstream_size = size;
  demux->upstream_flow = GST_FLOW_OK;
  demux->offset = 0;
  Mp4Status st;
  Mp4OpenOptions options = {sizeof(Mp4OpenOptions), MP4_OPEN_PLAYER};
  st = nqmp4corefile_open_external_with_options((uintptr_t)&pull_source, (uintptr_t)demux, &options, &demux->file);
  if (st != MP4_OK) {
    demux->file = NULL;
    if (demux->upstream_flow == GST_FLOW_FLUSHING) return FALSE;
    wait_state_change_returned(demux);
    post_library_error(demux, "cannot read the file", st);
    return FALSE;
  }
  gst_segment_init(&demux->segment, GST_FORMAT_TIME);
  if (!open_streams(demux)) return FALSE; /* the error is posted */
  demux->segment.duration = demux->duration;
  nq_read_metadata(demux);
  demux->opened = TRUE;
  return TRUE;
}

/* ---- Streaming --------------------------------------------------------------- */

static void push_all(NqMp4Demux* demux, GstEvent* event) {
  for (guint i = 0; i < demux->streams->len; ++i) {
    NqStream* s = g_ptr_array_index(demux->streams, i);
    gst_pad_push_event(s->pad, gst_event_ref(event));
  }
  gst_event_unref(event);
}

static void send_segment(NqMp4Demux* demux, NqStream* s) {
  if (!s->need_segment) return;
  GstEvent* seg = gst_event_new_segment(&s->segment);
  if (demux->segment_seqnum) gst_event_set_seqnum(seg, demux->segment_seqnum);
  gst_pad_push_event(s->pad, seg);
  s->need_segment = FALSE;
}

/* The segment before a stream's next buffer; before the first buffer of all,
 * every stream's segment, then the TOC and the tags (sticky events in their
 * order). */
static void send_pending_events(NqMp4Demux* demux, NqStream* s) {
  if (!demux->need_global) {
    send_segment(demux, s);
    return;
  }
  demux->need_global = FALSE;
  for (guint i = 0; i < demux->streams->len; ++i) send_segment(demux, g_ptr_array_index(demux->streams, i));
  if (demux->toc) {
    push_all(demux, gst_event_new_toc(demux->toc, FALSE));
    gst_element_post_message(GST_ELEMENT(demux), gst_message_new_toc(GST_OBJECT(demux), demux->toc, FALSE));
  }
  for (guint i = 0; i < demux->streams->len; ++i) {
    NqStream* t = g_ptr_array_index(demux->streams, i);
    gst_pad_push_event(t->pad, gst_event_new_tag(gst_tag_list_ref(demux->global_tags)));
    gst_pad_push_event(t->pad, gst_event_new_tag(gst_tag_list_ref(t->tags)));
  }
}

static GstEvent* with_seqnum(NqMp4Demux* demux, GstEvent* event) {
  if (demux->segment_seqnum) gst_event_set_seqnum(event, demux->segment_seqnum);
  return event;
}

static void send_eos(NqMp4Demux* demux, NqStream* s) {
  if (s->eos_sent) return;
  send_pending_events(demux, s);
  gst_pad_push_event(s->pad, with_seqnum(demux, gst_event_new_eos()));
  s->eos_sent = TRUE;
}

/* A stream at the end of its samples or of the segment: EOS now, or, in a
 * segment seek, SEGMENT_DONE once every stream is there. */
static void stream_done(NqMp4Demux* demux, NqStream* s) {
  s->eos = TRUE;
  if (demux->segment.flags & GST_SEGMENT_FLAG_SEGMENT) send_pending_events(demux, s);
  else send_eos(demux, s);
}

/* The stream whose next sample decodes first (by decoding time in the
 * presentation's clock), or NULL when every stream is done; *failed is the
 * status of a sample whose facts cannot be read (the stream returned). */
static NqStream* next_stream(NqMp4Demux* demux, NqSample* facts, Mp4Status* failed) {
  NqStream* best = NULL;
  GstClockTimeDiff best_time = 0;
  for (guint i = 0; i < demux->streams->len; ++i) {
    NqStream* s = g_ptr_array_index(demux->streams, i);
    if (s->eos) continue;
    if (s->next >= s->sample_count) {
      stream_done(demux, s);
      continue;
    }
    NqSample f;
    Mp4Status st = sample_facts(s, s->next, &f);
    if (st != MP4_OK) {
      *failed = st;
      return s;
    }
    GstClockTimeDiff t = f.dts > INT64_MAX ? G_MAXINT64 : stream_ns(s, (int64_t)f.dts);
    /* Past the stop a seek set: samples decode before they are shown, so
     * none after this one is shown before the stop either. */
    GstClockTimeDiff shown = stream_ns(s, media_units(s, f.pts));
    if (GST_CLOCK_TIME_IS_VALID(demux->segment.stop) && MIN(t, shown) >= (GstClockTimeDiff)demux->segment.stop) {
      stream_done(demux, s);
      continue;
    }
    if (!best || t < best_time) {
      best = s;
      best_time = t;
      *facts = f;
    }
  }
  return best;
}

static GstFlowReturn push_sample(NqMp4Demux* demux, NqStream* s, const NqSample* facts) {
  uint32_t size = nqmp4coretrack_get_next_sample_size(s->track);
  /* A size from a damaged table: never allocate beyond what the source holds. */
  if ((demux->upstream_size >= 0 && size > (guint64)demux->upstream_size) || size > (1u << 30)) {
    GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("sample %u of track %u: its size (%u bytes) exceeds the file", s->next,
                                             s->track_id, size),
                      (NULL));
    return GST_FLOW_ERROR;
  }
  GstBuffer* buf = gst_buffer_new_allocate(NULL, size ? size : 1, NULL);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_WRITE);
  Mp4CoreSample piece;
  memset(&piece, 0, sizeof piece);
  piece.buffer = map.data;
  demux->upstream_flow = GST_FLOW_OK;
  Mp4Status st = nqmp4coretrack_get_next_sample(s->track, &piece, size ? size : 1);
  gst_buffer_unmap(buf, &map);
  /* A failure that comes with the piece ending the sample is the lookup of
   * the next one: this sample is good, the next call reports it. */
  if (!(piece.flags & MP4_SAMPLE_LAST_PIECE)) {
    gst_buffer_unref(buf);
    if (demux->upstream_flow == GST_FLOW_FLUSHING) return GST_FLOW_FLUSHING;
    if (st == MP4_OK) st = MP4_ERROR;
    GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("cannot read sample %u of track %u: %s", s->next, s->track_id,
                                             nqmp4_status_string(st)),
                      ("nqmp4core status %u", (guint)st));
    return GST_FLOW_ERROR;
  }
  gst_buffer_set_size(buf, piece.size);
  uint64_t dts = (uint64_t)piece.dts_high << 32 | piece.dts_low;
  int64_t pts = facts->pts;
  uint32_t duration = facts->duration;
  gboolean sync = facts->sync;
  /* Buffer times on the media's time line; the segment places them. */
  int64_t media = media_units(s, pts);
  GST_BUFFER_PTS(buf) = media_ns(s, media);
  GST_BUFFER_DTS(buf) = dts > INT64_MAX ? GST_CLOCK_TIME_NONE : media_ns(s, (int64_t)dts);
  if (duration) GST_BUFFER_DURATION(buf) = media_ns(s, media + duration) - GST_BUFFER_PTS(buf);
  GST_BUFFER_OFFSET(buf) = s->next;
  if (!sync) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
  if (s->next == 0 || s->need_segment) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  s->next++;
  send_pending_events(demux, s);
  /* The element's position: the end of what was pushed, within the segment. */
  GstClockTimeDiff end = stream_ns(s, media + duration);
  if (demux->segment.rate > 0 && end > 0 && (GstClockTime)end > demux->segment.position) {
    GstClockTime at = (GstClockTime)end;
    if (GST_CLOCK_TIME_IS_VALID(demux->segment.stop) && at > demux->segment.stop) at = demux->segment.stop;
    if (at > demux->segment.position) demux->segment.position = at;
  }
  GstFlowReturn flow = gst_pad_push(s->pad, buf);
  if (flow == GST_FLOW_EOS) s->eos = TRUE; /* downstream wants no more of this stream */
  return gst_flow_combiner_update_pad_flow(demux->flows, s->pad, flow);
}

static void loop(GstPad* pad) {
  NqMp4Demux* demux = NQ_MP4_DEMUX(gst_pad_get_parent(pad));
  GstFlowReturn flow = GST_FLOW_OK;
  if (!demux->opened) {
    if (!open_file(demux)) {
      flow = demux->upstream_flow == GST_FLOW_FLUSHING ? GST_FLOW_FLUSHING : GST_FLOW_ERROR;
      goto pause;
    }
  }
  NqSample facts;
  Mp4Status failed = MP4_OK;
  demux->upstream_flow = GST_FLOW_OK;
  NqStream* s = next_stream(demux, &facts, &failed);
  if (!s) {
    flow = GST_FLOW_EOS;
    goto pause;
  }
  if (failed != MP4_OK) {
    if (demux->upstream_flow == GST_FLOW_FLUSHING) {
      flow = GST_FLOW_FLUSHING;
    } else {
      GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("cannot look up sample %u of track %u: %s", s->next, s->track_id,
                                               nqmp4_status_string(failed)),
                        ("nqmp4core status %u", (guint)failed));
      flow = GST_FLOW_ERROR;
    }
    goto pause;
  }
  flow = push_sample(demux, s, &facts);
  if (flow != GST_FLOW_OK) goto pause;
  gst_object_unref(demux);
  return;

pause:
  GST_DEBUG_OBJECT(demux, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(pad);
  if (flow == GST_FLOW_EOS && (demux->segment.flags & GST_SEGMENT_FLAG_SEGMENT)) {
    /* The end of a segment seek: where it ended, downstream and to the application. */
    GstClockTime stop = GST_CLOCK_TIME_IS_VALID(demux->segment.stop) ? demux->segment.stop : demux->duration;
    if (!GST_CLOCK_TIME_IS_VALID(stop)) stop = demux->segment.position;
    demux->segment.position = stop;
    for (guint i = 0; i < demux->streams->len; ++i) {
      NqStream* t = g_ptr_array_index(demux->streams, i);
      send_pending_events(demux, t);
      t->eos = TRUE;
    }
    push_all(demux, with_seqnum(demux, gst_event_new_segment_done(GST_FORMAT_TIME, (gint64)stop)));
    GstMessage* done = gst_message_new_segment_done(GST_OBJECT(demux), GST_FORMAT_TIME, (gint64)stop);
    if (demux->segment_seqnum) gst_message_set_seqnum(done, demux->segment_seqnum);
    gst_element_post_message(GST_ELEMENT(demux), done);
  } else if (flow == GST_FLOW_EOS) {
    for (guint i = 0; i < demux->streams->len; ++i) {
      NqStream* t = g_ptr_array_index(demux->streams, i);
      send_eos(demux, t);
      t->eos = TRUE;
    }
  } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    if (flow != GST_FLOW_ERROR) GST_ELEMENT_FLOW_ERROR(demux, flow);
    if (demux->streams->len) push_all(demux, with_seqnum(demux, gst_event_new_eos()));
  }
  gst_object_unref(demux);
}

/* ---- Seeking ------------------------------------------------------------------ */

/* A stream time on the media's time line, signed (the inverse of stream_ns). */
static gint64 media_target_ns(NqStream* s, GstClockTime t) {
  GstClockTime clamped = MIN(t, (GstClockTime)(G_MAXINT64 / 4));
  return (gint64)clamped + (gint64)media_ns(s, s->media_start) - (gint64)s->empty_ns;
}

static gint64 signed_ns(NqStream* s, int64_t units) {
  return units < 0 ? -(gint64)nq_to_ns((uint64_t)-units, s->timescale) : (gint64)nq_to_ns((uint64_t)units, s->timescale);
}

/* The presentation time (track units) of stream time `t`: the latest whose
 * stream time is at or before `t` (`side` -1), the earliest at or after it
 * (+1), or the nearest (0). Exact in nanoseconds, so that a seek reaches the
 * samples a comparison of stream times would. */
static int64_t presentation_units(NqStream* s, GstClockTime t, int side) {
  gint64 m = media_target_ns(s, t);
  /* Rounded first, then stepped onto the side asked for: one or two steps. */
  guint64 mag = gst_util_uint64_scale_round((guint64)(m < 0 ? -m : m), s->timescale, GST_SECOND);
  int64_t limit = G_MAXINT64 / 4;
  int64_t v = (int64_t)MIN(mag, (guint64)limit);
  if (m < 0) v = -v;
  if (side < 0) {
    while (v > -limit && signed_ns(s, v) > m) v--;
    while (v < limit && signed_ns(s, v + 1) <= m) v++;
  } else if (side > 0) {
    while (v < limit && signed_ns(s, v) < m) v++;
    while (v > -limit && signed_ns(s, v - 1) >= m) v--;
  }
  return v - s->media_start + s->empty_units;
}

/* Moves the stream's handle to the sample `mode` chooses for stream time
 * `t`; its index in *index. */
static Mp4Status stream_seek(NqStream* s, GstClockTime t, uint32_t mode, uint32_t* index) {
  int side = mode == MP4_SEEK_SYNC_AFTER ? 1 : mode == MP4_SEEK_SYNC_NEAREST ? 0 : -1;
  return nqmp4coretrack_seek_to_time(s->track, presentation_units(s, t, side), mode, index);
}

/* Moves every stream to the segment `seg` sets, from its position (a key
 * frame at or before it; KEY_UNIT first moves the segment's start onto a key
 * frame of the first video stream, as the snap flags say). The handles move
 * as they are asked; when one fails, all go back to where they stood and
 * FALSE is returned. Under the stream lock, the task paused: these are
 * binary searches of the library's tables, not walks of the file. */
static gboolean seek_streams(NqMp4Demux* demux, GstSegment* seg, GstSeekFlags flags) {
  GstClockTime target = seg->position;
  gboolean ok = TRUE;
  if ((flags & GST_SEEK_FLAG_KEY_UNIT) && !(flags & GST_SEEK_FLAG_ACCURATE) && demux->streams->len) {
    NqStream* ref = g_ptr_array_index(demux->streams, 0);
    for (guint i = 0; i < demux->streams->len; ++i) {
      NqStream* s = g_ptr_array_index(demux->streams, i);
      if (s->is_video) {
        ref = s;
        break;
      }
    }
    gboolean snap_before = (flags & GST_SEEK_FLAG_SNAP_BEFORE) != 0, snap_after = (flags & GST_SEEK_FLAG_SNAP_AFTER) != 0;
    uint32_t mode = snap_after && snap_before ? MP4_SEEK_SYNC_NEAREST : snap_after ? MP4_SEEK_SYNC_AFTER
                                                                                   : MP4_SEEK_SYNC_BEFORE;
    uint32_t index = 0;
    NqSample f;
    ok = stream_seek(ref, target, mode, &index) == MP4_OK && sample_facts(ref, index, &f) == MP4_OK;
    if (ok) target = (GstClockTime)MAX(stream_ns(ref, media_units(ref, f.pts)), 0);
  }
  /* Playback goes on from the target: the segment starts there. */
  seg->start = seg->time = seg->position = target;
  if (GST_CLOCK_TIME_IS_VALID(seg->stop) && seg->stop < target) seg->stop = target;
  uint32_t* reached = g_new0(uint32_t, demux->streams->len ? demux->streams->len : 1);
  for (guint i = 0; ok && i < demux->streams->len; ++i)
    ok = stream_seek(g_ptr_array_index(demux->streams, i), target, MP4_SEEK_SYNC_BEFORE, &reached[i]) == MP4_OK;
  for (guint i = 0; i < demux->streams->len; ++i) {
    NqStream* s = g_ptr_array_index(demux->streams, i);
    if (!ok) {
      if (s->next < s->sample_count) (void)nqmp4coretrack_seekto_sample(s->track, s->next);
      continue;
    }
    /* Audio whose decoder needs the frames before the one reached. */
    uint32_t index = reached[i] > s->preroll ? reached[i] - s->preroll : 0;
    if (nqmp4coretrack_seekto_sample(s->track, index) != MP4_OK) index = s->sample_count;
    s->next = index;
    s->eos = s->eos_sent = FALSE;
    stream_set_segment(seg, s);
  }
  g_free(reached);
  if (!ok) GST_DEBUG_OBJECT(demux, "seek to %" GST_TIME_FORMAT " failed", GST_TIME_ARGS(target));
  return ok;
}

static gboolean do_seek(NqMp4Demux* demux, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate <= 0.0) {
    GST_DEBUG_OBJECT(demux, "only forward seeks by time");
    return FALSE;
  }
  if (!demux->opened) return FALSE;
  guint32 seqnum = gst_event_get_seqnum(event);
  gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  /* Stop the task: a flush unblocks both its pull from upstream and its
   * pushes downstream. */
  if (flush) {
    GstEvent* e = gst_event_new_flush_start();
    gst_event_set_seqnum(e, seqnum);
    gst_pad_push_event(demux->sinkpad, gst_event_ref(e));
    push_all(demux, e);
  }
  gst_pad_pause_task(demux->sinkpad);
  GST_PAD_STREAM_LOCK(demux->sinkpad);
  /* The task is stopped: upstream may give bytes again (the library reads
   * tables it has not loaded yet while it seeks). */
  if (flush) {
    GstEvent* e = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(e, seqnum);
    gst_pad_push_event(demux->sinkpad, e);
  }

  /* The new segment on a copy: a non-flushing seek keeps the running time
   * reached (its base); the streams keep theirs when the seek fails. */
  GstSegment seg = demux->segment;
  gboolean update = FALSE;
  gboolean ok = gst_segment_do_seek(&seg, rate, format, flags, start_type, (guint64)start, stop_type, (guint64)stop,
                                    &update);
  if (ok) ok = seek_streams(demux, &seg, flags);
  if (ok) {
    demux->segment = seg;
    demux->segment_seqnum = seqnum;
  } else {
    GST_DEBUG_OBJECT(demux, "seek not done");
  }

  if (flush) {
    GstEvent* e = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(e, seqnum);
    push_all(demux, e);
    /* The flush took the segments downstream: the streams go on in theirs. */
    for (guint i = 0; !ok && i < demux->streams->len; ++i)
      ((NqStream*)g_ptr_array_index(demux->streams, i))->need_segment = TRUE;
  }
  if (ok && (demux->segment.flags & GST_SEGMENT_FLAG_SEGMENT)) {
    GstMessage* msg = gst_message_new_segment_start(GST_OBJECT(demux), GST_FORMAT_TIME,
                                                    (gint64)demux->segment.position);
    gst_message_set_seqnum(msg, seqnum);
    gst_element_post_message(GST_ELEMENT(demux), msg);
  }
  gst_flow_combiner_reset(demux->flows);
  gst_pad_start_task(demux->sinkpad, (GstTaskFunction)loop, demux->sinkpad, NULL);
  GST_PAD_STREAM_UNLOCK(demux->sinkpad);
  return ok;
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  NqMp4Demux* demux = NQ_MP4_DEMUX(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gboolean res = do_seek(demux, event);
    gst_event_unref(event);
    return res;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  NqMp4Demux* demux = NQ_MP4_DEMUX(parent);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat fmt;
      gst_query_parse_duration(query, &fmt, NULL);
      if (fmt == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(demux->duration)) {
        gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)demux->duration);
        return TRUE;
      }
      return FALSE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat fmt;
      gst_query_parse_seeking(query, &fmt, NULL, NULL, NULL);
      if (fmt != GST_FORMAT_TIME) return FALSE;
      gst_query_set_seeking(query, GST_FORMAT_TIME, TRUE, 0,
                            GST_CLOCK_TIME_IS_VALID(demux->duration) ? (gint64)demux->duration : -1);
      return TRUE;
    }
    default: return gst_pad_query_default(pad, parent, query);
  }
}

/* ---- Activation and the element's life --------------------------------------- */

static gboolean sink_activate(GstPad* sinkpad, GstObject* parent) {
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull = gst_pad_peer_query(sinkpad, query) &&
                  gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL, GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  if (!pull) {
    GST_ELEMENT_ERROR(parent, STREAM, FAILED, ("nqmp4demux reads its input in pull mode only"),
                      ("upstream cannot be pulled from; put a queue2 (download mode) or a file source before it"));
    return FALSE;
  }
  return gst_pad_activate_mode(sinkpad, GST_PAD_MODE_PULL, TRUE);
}

static gboolean sink_activate_mode(GstPad* sinkpad, GstObject* parent, GstPadMode mode, gboolean active) {
  (void)parent;
  if (mode != GST_PAD_MODE_PULL) return FALSE;
  if (active) return gst_pad_start_task(sinkpad, (GstTaskFunction)loop, sinkpad, NULL);
  return gst_pad_stop_task(sinkpad);
}

static void reset(NqMp4Demux* demux) {
  for (guint i = 0; i < demux->streams->len; ++i) {
    NqStream* s = g_ptr_array_index(demux->streams, i);
    gst_flow_combiner_remove_pad(demux->flows, s->pad);
    gst_element_remove_pad(GST_ELEMENT(demux), s->pad);
  }
  g_ptr_array_set_size(demux->streams, 0); /* frees the streams: closes their tracks */
  nqmp4corefile_close(demux->file);
  demux->file = NULL;
  demux->opened = FALSE;
  demux->duration = GST_CLOCK_TIME_NONE;
  demux->segment_seqnum = 0;
  gst_segment_init(&demux->segment, GST_FORMAT_TIME);
  demux->video_count = demux->audio_count = 0;
  demux->need_global = FALSE;
  if (demux->global_tags) gst_tag_list_unref(demux->global_tags);
  demux->global_tags = NULL;
  if (demux->toc) gst_toc_unref(demux->toc);
  demux->toc = NULL;
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  NqMp4Demux* demux = NQ_MP4_DEMUX(element);
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(nq_mp4_demux_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset(demux);
  return ret;
}

static void finalize(GObject* object) {
  NqMp4Demux* demux = NQ_MP4_DEMUX(object);
  reset(demux);
  g_ptr_array_free(demux->streams, TRUE);
  gst_flow_combiner_free(demux->flows);
  G_OBJECT_CLASS(nq_mp4_demux_parent_class)->finalize(object);
}

static void nq_mp4_demux_class_init(NqMp4DemuxClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->finalize = finalize;
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &video_template);
  gst_element_class_add_static_pad_template(element_class, &audio_template);
  gst_element_class_set_static_metadata(
      element_class, "MP4 demuxer (nqmp4core)", "Codec/Demuxer",
      "Demultiplexes MP4, MOV, M4A and 3GP files with the nqmp4core library (pull mode only)",
      "the nqmp4core developers");
}

static void nq_mp4_demux_init(NqMp4Demux* demux) {
  demux->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(demux->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(demux->sinkpad, sink_activate_mode);
  gst_element_add_pad(GST_ELEMENT(demux), demux->sinkpad);
  demux->streams = g_ptr_array_new_with_free_func((GDestroyNotify)stream_free);
  demux->flows = gst_flow_combiner_new();
  demux->duration = GST_CLOCK_TIME_NONE;
  demux->upstream_size = -1;
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(nqmp4demux_debug, "nqmp4demux", 0, "MP4 demuxer on nqmp4core");
  return gst_element_register(plugin, "nqmp4demux", GST_RANK_NONE, NQ_TYPE_MP4_DEMUX);
}

#ifndef PACKAGE
#define PACKAGE "nqmp4core"
#endif
#ifndef NQ_VERSION
#define NQ_VERSION "0.1.0"
#endif

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nqmp4, "MP4 demuxer on the nqmp4core library", plugin_init,
                  NQ_VERSION, "MIT/X11", "nqmp4core", "nqmp4core (local build)")
