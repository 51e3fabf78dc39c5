/*
 * Decodes a file through nqmp4demux and through qtdemux with the same
 * decoders and compares every decoded frame: its stream time, duration and
 * the checksum of its bytes, pad by pad.
 *
 *   demux_compare decode FILE [KINDS]  every stream to its end; KINDS lists the differences expected
 *                                      (tail, ns, extra-pad: see below), none when identical
 *   demux_compare seek FILE N          N flushing seeks (key unit, then accurate), the first frame after each
 *   demux_compare snap FILE N          N key unit seeks over the first half of the file snapping before, after
 *                                      and to the nearest key frame; the nearest is the nearer of qtdemux's
 *                                      before and after
 *   demux_compare segments FILE        segment seeks over a quarter of the file: flushing, then non-flushing
 *                                      ones looping as players do; SEGMENT_DONE, running times, seqnums
 *   demux_compare seektypes FILE       seeks with start or stop relative to the end, and with start NONE
 *   demux_compare error FILE           damaged copies of FILE through nqmp4demux end with an error message
 *                                      (no hang, no crash)
 *   demux_compare registry             only brings GStreamer's registry up to date
 *   demux_compare metadata FILE        the TOC, the tags and the cover
 *                                      art nqmp4demux posts equal ffprobe's view (FILE.ffprobe or .facts)
 *
 * Exit status: 0 the same through both, 1 a difference (printed), 77 skipped
 * (qtdemux does not play the file, or no stream has a decoder here).
 */
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/tag/tag.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Automake and Meson both read exit status 77 as a skipped test, so a missing decoder does not
   count as a failure. */
#define SKIP 77

typedef struct {
  GstClockTime time;     /* stream time of the frame's pts */
  GstClockTime running;  /* its running time */
  GstClockTime duration;
  gchar* md5;
} Frame;

/* One demuxer pad and what came out of it. on_pad_added creates it, on_sample fills caps and
   frames from a streaming thread, and the compare code reads them once the run has reached its
   end. */
typedef struct {
  gchar* pad;       /* the demuxer's pad */
  gchar* decoder;   /* the decoder used, or NULL when there is none here */
  gchar* caps;      /* decoded caps */
  GArray* frames;   /* Frame */
  /* Borrowed: the pipeline owns the element, so branch_free leaves it alone. NULL when the pad
     went to a fakesink. */
  GstElement* sink;
} Branch;

typedef struct {
  GstElement* pipeline;
  GPtrArray* branches; /* Branch* */
  GMutex lock;
  gchar* only;         /* link only this pad (seek mode) */
  gboolean collect;    /* with `only`: collect its frames all the same */
  GArray* events;      /* Pushed (scenario mode): what the demuxer pushed on that pad */
  GArray* upstream;    /* Pushed: the flushes the demuxer sent upstream */
} Run;

/* An event a demuxer pushed, with its seqnum and, for a segment, the segment. */
typedef struct {
  GstEventType type;
  guint32 seqnum;
  GstSegment segment;
} Pushed;

/* The first row whose caps fit the pad decides. Its decoders are tried from left to right, and
   unused slots are NULL, which ends the search in that row. */
static const struct {
  const char* caps;
  const char* decoders[3];
} decoder_table[] = {
    {"video/x-h264", {"avdec_h264"}},
    {"video/x-h265", {"avdec_h265"}},
    {"video/x-vp9", {"avdec_vp9", "vp9dec"}},
    {"video/x-vp8", {"avdec_vp8", "vp8dec"}},
    {"video/x-av1", {"dav1ddec", "av1dec", "avdec_av1"}},
    {"video/mpeg, mpegversion=(int)4", {"avdec_mpeg4"}},
    {"image/jpeg", {"jpegdec"}},
    {"audio/mpeg, mpegversion=(int){2,4}", {"avdec_aac"}},
    /* qtdemux leaves out layer and parsed: the parser completes the caps for both. */
    {"audio/mpeg, mpegversion=(int)1", {"mpegaudioparse ! avdec_mp3"}},
    {"audio/x-ac3", {"avdec_ac3"}},
    {"audio/x-eac3", {"avdec_eac3"}},
    {"audio/x-opus", {"opusdec", "avdec_opus"}},
    {"audio/x-flac", {"flacdec"}},
    {"audio/x-alac", {"avdec_alac"}},
    {"audio/AMR", {"avdec_amrnb"}},
    {"audio/AMR-WB", {"avdec_amrwb"}},
    {"audio/x-raw", {"identity"}},
};

/* Returns a string from the static table, which the caller must not free, or NULL when no row fits
   or none of the fitting row's decoders is installed. */
static const char* pick_decoder(GstCaps* caps) {
  for (guint i = 0; i < G_N_ELEMENTS(decoder_table); ++i) {
    GstCaps* want = gst_caps_from_string(decoder_table[i].caps);
    /* Intersection, not equality: the demuxer's caps carry further fields such as width or rate,
       and a field that only one side states does not stop a match. The mpegversion does, which
       keeps the MP3 and AAC rows apart. */
    gboolean match = gst_caps_can_intersect(caps, want);
    gst_caps_unref(want);
    if (!match) continue;
    for (guint k = 0; k < 3 && decoder_table[i].decoders[k]; ++k) {
      /* Every element of the chain must exist. */
      gchar** names = g_strsplit(decoder_table[i].decoders[k], " ! ", -1);
      gboolean all = TRUE;
      for (gchar** n = names; *n; ++n) {
        GstElementFactory* f = gst_element_factory_find(*n);
        if (f) gst_object_unref(f);
        else all = FALSE;
      }
      g_strfreev(names);
      if (all) return decoder_table[i].decoders[k];
    }
    /* The row that fits has no usable decoder, so later rows are not tried and the pad is handled
       as one without a decoder. */
    return NULL;
  }
  return NULL;
}

static GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
  Branch* b = data;
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  const GstSegment* seg = gst_sample_get_segment(sample);
  Frame f;
  f.time = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
  f.running = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
  f.duration = GST_BUFFER_DURATION(buf);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_READ);
  f.md5 = g_compute_checksum_for_data(G_CHECKSUM_MD5, map.data, map.size);
  gst_buffer_unmap(buf, &map);
  if (!b->caps) b->caps = gst_caps_to_string(gst_sample_get_caps(sample));
  g_array_append_val(b->frames, f);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

/* With DEMUX_COMPARE_VERBOSE set: every buffer and segment the demuxer pushes on the pad. */
static GstPadProbeReturn show_pushed(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)data;
  /* The probe is installed for buffers and downstream events, so whatever is not a buffer here is
     an event. */
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    printf("  %s %s: pts %" GST_TIME_FORMAT " dts %" GST_TIME_FORMAT " dur %" GST_TIME_FORMAT " size %zu\n",
           GST_ELEMENT_NAME(GST_PAD_PARENT(pad)), GST_PAD_NAME(pad), GST_TIME_ARGS(GST_BUFFER_PTS(b)),
           GST_TIME_ARGS(GST_BUFFER_DTS(b)), GST_TIME_ARGS(GST_BUFFER_DURATION(b)), gst_buffer_get_size(b));
  } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
    const GstSegment* seg;
    /* The segment still belongs to the event, so it is only read here and not freed. */
    gst_event_parse_segment(GST_PAD_PROBE_INFO_EVENT(info), &seg);
    printf("  %s %s: segment start %" GST_TIME_FORMAT " stop %" GST_TIME_FORMAT " time %" GST_TIME_FORMAT
           " base %" GST_TIME_FORMAT "\n",
           GST_ELEMENT_NAME(GST_PAD_PARENT(pad)), GST_PAD_NAME(pad), GST_TIME_ARGS(seg->start),
           GST_TIME_ARGS(seg->stop), GST_TIME_ARGS(seg->time), GST_TIME_ARGS(seg->base));
  }
  return GST_PAD_PROBE_OK;
}

/* Scenario mode: the events of the demuxer's pad and its sink pad's flushes, in order. */
static GstPadProbeReturn record_event(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  GArray* into = data;
  GstEvent* e = GST_PAD_PROBE_INFO_EVENT(info);
  Pushed p;
  memset(&p, 0, sizeof p);
  p.type = GST_EVENT_TYPE(e);
  p.seqnum = gst_event_get_seqnum(e);
  if (p.type == GST_EVENT_SEGMENT) {
    const GstSegment* seg;
    gst_event_parse_segment(e, &seg);
    p.segment = *seg;
  }
  if (p.type == GST_EVENT_SEGMENT || p.type == GST_EVENT_SEGMENT_DONE || p.type == GST_EVENT_EOS ||
      p.type == GST_EVENT_FLUSH_START || p.type == GST_EVENT_FLUSH_STOP)
    g_array_append_val(into, p);
  return GST_PAD_PROBE_OK;
}

static gint template_misses; /* pads whose caps their template does not allow */

static void on_pad_added(GstElement* demux, GstPad* pad, gpointer data) {
  Run* run = data;
  (void)demux;
  gchar* name = gst_pad_get_name(pad);
  if (run->only && strcmp(run->only, name)) {
    g_free(name);
    return;
  }
  GstCaps* caps = gst_pad_get_current_caps(pad);
  /* A pad gives what its template says it may: players and gst-inspect plan with the templates. */
  GstPadTemplate* templ = gst_pad_get_pad_template(pad);
  GstCaps* allowed = templ ? gst_pad_template_get_caps(templ) : NULL;
  if (caps && allowed && !gst_caps_is_subset(caps, allowed)) {
    gchar* text = gst_caps_to_string(caps);
    printf("FAIL %s: caps %s outside its pad template\n", name, text);
    g_free(text);
    g_atomic_int_inc(&template_misses);
  }
  if (allowed) gst_caps_unref(allowed);
  if (templ) gst_object_unref(templ);
  if (g_getenv("DEMUX_COMPARE_VERBOSE"))
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, show_pushed, NULL, NULL);
  if (run->events)
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH, record_event,
                      run->events, NULL);
  Branch* b = g_new0(Branch, 1);
  b->pad = name;
  b->frames = g_array_new(FALSE, FALSE, sizeof(Frame));
  const char* decoder = caps ? pick_decoder(caps) : NULL;
  if (caps) gst_caps_unref(caps);
  GstElement* dec = decoder ? gst_parse_bin_from_description(decoder, TRUE, NULL) : NULL;
  GstElement* sink = gst_element_factory_make(dec ? "appsink" : "fakesink", NULL);
  g_object_set(sink, "sync", FALSE, NULL);
  if (!run->only) g_object_set(sink, "async", FALSE, NULL);
  if (dec) {
    b->decoder = g_strdup(decoder);
    b->sink = sink;
    GstAppSinkCallbacks cb = {0};
    cb.new_sample = on_sample;
    if (!run->only || run->collect) gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, b, NULL);
    gst_bin_add_many(GST_BIN(run->pipeline), dec, sink, NULL);
    gst_element_link(dec, sink);
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(dec);
    GstPad* in = gst_element_get_static_pad(dec, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  } else {
    gst_bin_add(GST_BIN(run->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  }
  g_mutex_lock(&run->lock);
  g_ptr_array_add(run->branches, b);
  g_mutex_unlock(&run->lock);
}

/* Free function of the branches array. The frames array has no clear function of its own, so the
   checksums are released one by one before it. */
static void branch_free(Branch* b) {
  for (guint i = 0; i < b->frames->len; ++i) g_free(g_array_index(b->frames, Frame, i).md5);
  g_array_free(b->frames, TRUE);
  g_free(b->pad);
  g_free(b->decoder);
  g_free(b->caps);
  g_free(b);
}

/* Builds the pipeline but leaves it in the NULL state; the caller starts it and later calls
   run_free. With `only` NULL every pad is linked. */
static Run* run_new(const char* demuxer, const char* file, const char* only) {
  Run* run = g_new0(Run, 1);
  g_mutex_init(&run->lock);
  run->branches = g_ptr_array_new_with_free_func((GDestroyNotify)branch_free);
  run->only = g_strdup(only);
  run->pipeline = gst_pipeline_new(NULL);
  GstElement* src = gst_element_factory_make("filesrc", NULL);
  GstElement* demux = gst_element_factory_make(demuxer, "demux");
  /* Ends the whole process as skipped, whichever of the two demuxers is missing. */
  if (!demux) {
    printf("SKIP: no element %s (gstreamer1.0-plugins-good, or the plugin not on GST_PLUGIN_PATH)\n", demuxer);
    exit(SKIP);
  }
  g_object_set(src, "location", file, NULL);
  gst_bin_add_many(GST_BIN(run->pipeline), src, demux, NULL);
  /* Only this link can be made now. The demuxer's source pads appear once it has read the file's
     headers, and on_pad_added links them then. */
  gst_element_link(src, demux);
  g_signal_connect(demux, "pad-added", G_CALLBACK(on_pad_added), run);
  return run;
}

static void run_free(Run* run) {
  gst_element_set_state(run->pipeline, GST_STATE_NULL);
  gst_object_unref(run->pipeline);
  g_ptr_array_free(run->branches, TRUE);
  g_free(run->only);
  if (run->events) g_array_free(run->events, TRUE);
  if (run->upstream) g_array_free(run->upstream, TRUE);
  g_mutex_clear(&run->lock);
  g_free(run);
}

/* Waits for EOS, an error, or (with `async_done`) the end of a state change or seek. */
static gboolean wait_bus(Run* run, gboolean async_done, gchar** error, GstClockTime timeout) {
  GstBus* bus = gst_element_get_bus(run->pipeline);
  gboolean ok = FALSE;
  for (;;) {
    GstMessageType types = GST_MESSAGE_EOS | GST_MESSAGE_ERROR | (async_done ? GST_MESSAGE_ASYNC_DONE : 0);
    /* Messages of other types are dropped while waiting. NULL means that none of the wanted types
       arrived within the timeout. */
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout, types);
    if (!msg) {
      /* cmd_error tells a hang from a proper error by the prefix "timed out", so the two texts
         must stay in step. */
      if (error) *error = g_strdup("timed out (hang)");
      break;
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = NULL;
      gchar* dbg = NULL;
      gst_message_parse_error(msg, &err, &dbg);
      /* The caller frees this string. The name of the posting element shows whether the demuxer or
         a decoder failed. */
      if (error) *error = g_strdup_printf("%s: %s", GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)), err->message);
      g_error_free(err);
      g_free(dbg);
      gst_message_unref(msg);
      break;
    }
    /* EOS counts as success even when waiting for ASYNC_DONE. */
    ok = TRUE;
    gst_message_unref(msg);
    break;
  }
  gst_object_unref(bus);
  return ok;
}

/* Plays the file to its end and returns the run with its branches filled, still in PLAYING; the
   caller must free it with run_free. On an error, or after 120 s without an end, it frees the run
   itself and returns NULL with *error set. */
static Run* decode(const char* demuxer, const char* file, gchar** error) {
  Run* run = run_new(demuxer, file, NULL);
  gst_element_set_state(run->pipeline, GST_STATE_PLAYING);
  if (!wait_bus(run, FALSE, error, 120 * GST_SECOND)) {
    run_free(run);
    return NULL;
  }
  return run;
}

static Branch* find_branch(Run* run, const char* pad) {
  for (guint i = 0; i < run->branches->len; ++i) {
    Branch* b = g_ptr_array_index(run->branches, i);
    if (!strcmp(b->pad, pad)) return b;
  }
  return NULL;
}

/* The result is allocated in both cases, so callers free it without a check. */
static gchar* time_str(GstClockTime t) {
  return GST_CLOCK_TIME_IS_VALID(t) ? g_strdup_printf("%" GST_TIME_FORMAT, GST_TIME_ARGS(t)) : g_strdup("none");
}

/* Kinds of difference that a file may be expected to show (see the test
 * list): anything else fails. */
enum {
  DIFF_TAIL = 1,     /* nqmp4demux delivers frames at the end that qtdemux leaves out; the rest is the same */
  DIFF_NS = 2,       /* times differ by 1 ns (rounding), every checksum the same */
  DIFF_EXTRA_PAD = 4, /* nqmp4demux has a pad that qtdemux leaves out */
  /* Whatever none of the other kinds explains. */
  DIFF_OTHER = 8,
  DIFF_FRAMERATE = 16, /* qtdemux states no frame rate (0/1), nqmp4demux the one of the samples */
  DIFF_LAST_CUT = 32,  /* the same last frame, cut shorter by nqmp4demux at the media's end */
};
/* Entry k names bit 1 << k of the enum above, so both lists must keep the same order: "framerate"
   is entry 4 and DIFF_FRAMERATE is 1 << 4 = 16. */
static const char* diff_names[] = {"tail", "ns", "extra-pad", "other", "framerate", "last-cut"};

/* The decoded caps differ only in the frame rate, qtdemux's being 0/1. */
static gboolean only_framerate_differs(const char* qcaps, const char* ncaps) {
  GstCaps* a = gst_caps_from_string(qcaps);
  GstCaps* b = gst_caps_from_string(ncaps);
  gboolean result = FALSE;
  if (a && b && gst_caps_get_size(a) == 1 && gst_caps_get_size(b) == 1) {
    GstStructure* sa = gst_caps_get_structure(a, 0);
    GstStructure* sb = gst_caps_get_structure(b, 0);
    gint n = -1, d = -1;
    /* Only a rate of 0 on the qtdemux side is excused, and only if nqmp4demux states some rate.
       With 0/1 against 30/1 the field is removed from both structures and all the rest must be
       equal. */
    if (gst_structure_get_fraction(sa, "framerate", &n, &d) && n == 0 && gst_structure_has_field(sb, "framerate")) {
      gst_structure_remove_field(sa, "framerate");
      gst_structure_remove_field(sb, "framerate");
      result = gst_structure_is_equal(sa, sb);
    }
  }
  if (a) gst_caps_unref(a);
  if (b) gst_caps_unref(b);
  return result;
}

static GstClockTimeDiff abs_diff(GstClockTime a, GstClockTime b) {
  /* Two missing times are equal. One missing time gives the largest difference, so it does not
     pass the 1 ns tolerance in the frame comparison. */
  if (!GST_CLOCK_TIME_IS_VALID(a) || !GST_CLOCK_TIME_IS_VALID(b)) return a == b ? 0 : G_MAXINT64;
  /* The values are unsigned, so the smaller is taken from the larger to avoid a wrap below zero. */
  return a > b ? (GstClockTimeDiff)(a - b) : (GstClockTimeDiff)(b - a);
}

/* Prints the differences of one pad and returns their kinds. */
static guint compare_branch(const char* file, Branch* q, Branch* n) {
  guint kinds = 0;
  /* The caps are NULL when a pad gave no frame at all, hence the NULL-tolerant compare here and
     the test before only_framerate_differs. */
  if (g_strcmp0(q->caps, n->caps)) {
    printf("%s %s: decoded caps differ:\n  qtdemux    %s\n  nqmp4demux %s\n", file, q->pad, q->caps, n->caps);
    kinds |= q->caps && n->caps && only_framerate_differs(q->caps, n->caps) ? DIFF_FRAMERATE : DIFF_OTHER;
  }
  if (q->frames->len != n->frames->len) {
    printf("%s %s: %u frames through qtdemux, %u through nqmp4demux\n", file, q->pad, q->frames->len,
           n->frames->len);
    /* Extra frames count as a tail only if the common ones match too: the loop below adds further
       kinds for those that do not. Fewer frames than qtdemux is never an expected kind of its own. */
    kinds |= n->frames->len > q->frames->len ? DIFF_TAIL : DIFF_OTHER;
  }
  guint shown = 0;
  for (guint i = 0; i < MIN(q->frames->len, n->frames->len); ++i) {
    Frame* a = &g_array_index(q->frames, Frame, i);
    Frame* b = &g_array_index(n->frames, Frame, i);
    if (!strcmp(a->md5, b->md5) && abs_diff(a->time, b->time) <= 1 && abs_diff(a->duration, b->duration) <= 1 &&
        (a->time != b->time || a->duration != b->duration)) {
      /* For example a duration of 33333333 ns against 33333334 ns with the same checksum. This
         test comes first, so a last frame that is 1 ns shorter is counted here and not as
         last-cut. */
      kinds |= DIFF_NS;
    } else if (i + 1 == q->frames->len && i + 1 == n->frames->len && a->time == b->time && !strcmp(a->md5, b->md5) &&
               GST_CLOCK_TIME_IS_VALID(a->duration) && GST_CLOCK_TIME_IS_VALID(b->duration) &&
               b->duration < a->duration) {
      /* Needs the same number of frames on both sides. For example, qtdemux gives the last frame
         40 ms and nqmp4demux 25 ms, with equal time and bytes. */
      kinds |= DIFF_LAST_CUT;
    } else if (a->time != b->time || a->duration != b->duration || strcmp(a->md5, b->md5)) {
      /* The last frame qtdemux gives may be cut where its stream stops early. */
      if ((kinds & DIFF_TAIL) && i + 1 == q->frames->len && a->time == b->time && !strcmp(a->md5, b->md5)) continue;
      /* Reached for a checksum that differs, or for times that are more than 1 ns apart without
         one of the excuses above. */
      kinds |= DIFF_OTHER;
    } else {
      continue;
    }
    /* Prints at most five frames per pad to keep the log short; the kinds are still gathered from
       all frames. */
    if (shown++ < 5) {
      gchar *at = time_str(a->time), *bt = time_str(b->time), *ad = time_str(a->duration), *bd = time_str(b->duration);
      printf("%s %s frame %u: qtdemux %s +%s %s, nqmp4demux %s +%s %s\n", file, q->pad, i, at, ad, a->md5, bt, bd,
             b->md5);
      g_free(at), g_free(bt), g_free(ad), g_free(bd);
    }
  }
  return kinds;
}

/* Turns a comma-separated list into enum bits: "tail,ns" gives 1 | 2 = 3. Names must match exactly
   and unknown ones are ignored, so a misspelt kind is simply not expected. */
static guint parse_allowed(const char* text) {
  guint kinds = 0;
  if (!text) return 0;
  gchar** parts = g_strsplit(text, ",", -1);
  for (gchar** p = parts; *p; ++p)
    for (guint k = 0; k < G_N_ELEMENTS(diff_names); ++k)
      if (!strcmp(*p, diff_names[k])) kinds |= 1u << k;
  g_strfreev(parts);
  return kinds;
}

/* The reverse of parse_allowed: 3 is appended as "tail,ns". A comma is written only when the
   string already holds something. */
static void print_kinds(GString* out, guint kinds) {
  for (guint k = 0; k < G_N_ELEMENTS(diff_names); ++k)
    if (kinds & (1u << k)) g_string_append_printf(out, "%s%s", out->len ? "," : "", diff_names[k]);
}

/* 0 when the differences found are exactly the `allowed` kinds. */
static int cmd_decode(const char* file, guint allowed) {
  gchar* qerr = NULL;
  Run* q = decode("qtdemux", file, &qerr);
  if (!q) {
    printf("SKIP %s: qtdemux does not play it (%s)\n", file, qerr);
    g_free(qerr);
    return SKIP;
  }
  gchar* nerr = NULL;
  Run* n = decode("nqmp4demux", file, &nerr);
  if (!n) {
    printf("DIFFERENT %s: nqmp4demux fails: %s\n", file, nerr);
    g_free(nerr);
    run_free(q);
    return 1;
  }
  guint kinds = 0;
  guint compared = 0;
  GString* summary = g_string_new(NULL);
  for (guint i = 0; i < q->branches->len; ++i) {
    Branch* qb = g_ptr_array_index(q->branches, i);
    Branch* nb = find_branch(n, qb->pad);
    if (!qb->decoder) {
      if (nb) printf("%s %s: no decoder here for this stream; not compared\n", file, qb->pad);
      continue;
    }
    if (!nb) {
      printf("%s %s: qtdemux has the pad (%s), nqmp4demux not\n", file, qb->pad, qb->decoder);
      kinds |= DIFF_OTHER;
      continue;
    }
    kinds |= compare_branch(file, qb, nb);
    g_string_append_printf(summary, " %s:%s:%u", qb->pad, qb->decoder, qb->frames->len);
    compared++;
  }
  for (guint i = 0; i < n->branches->len; ++i) {
    Branch* nb = g_ptr_array_index(n->branches, i);
    if (nb->decoder && !find_branch(q, nb->pad)) {
      printf("%s %s: nqmp4demux has the pad (%s), qtdemux not\n", file, nb->pad, nb->decoder);
      kinds |= DIFF_EXTRA_PAD;
    }
  }
  int rc = kinds == allowed && !g_atomic_int_get(&template_misses) ? 0 : 1;
  GString* found = g_string_new(NULL);
  print_kinds(found, kinds);
  if (kinds == 0 && compared == 0) {
    printf("SKIP %s: no stream has a decoder here\n", file);
    rc = SKIP;
  } else if (kinds == 0) {
    printf("IDENTICAL %s:%s\n", file, summary->str);
  } else {
    printf("DIFFERENT (%s) %s:%s\n", found->str, file, summary->str);
  }
  if (rc == 1) {
    GString* want = g_string_new(NULL);
    print_kinds(want, allowed);
    printf("FAIL %s: expected %s, found %s\n", file, want->len ? want->str : "identical",
           found->len ? found->str : "identical");
    g_string_free(want, TRUE);
  }
  g_string_free(found, TRUE);
  g_string_free(summary, TRUE);
  run_free(q);
  run_free(n);
  return rc;
}

/* The first two frames after each seek of one pad. */
typedef struct {
  GstClockTime at; /* the seek's target */
  GstClockTime time[2];
  gchar* md5[2];
} SeekResult;

/* The array does not own the strings inside its elements, so both checksums of each seek are
   released first. */
static void seek_result_free(GArray* results) {
  for (guint i = 0; i < results->len; ++i)
    for (int k = 0; k < 2; ++k) g_free(g_array_index(results, SeekResult, i).md5[k]);
  g_array_free(results, TRUE);
}

static void describe(GstSample* s, GstClockTime* time, gchar** md5) {
  *time = GST_CLOCK_TIME_NONE;
  *md5 = g_strdup("none");
  /* No sample, at the end of the stream or after the pull timed out, leaves no time and the text
     "none". Two runs that both have no frame at this place therefore compare equal. */
  if (!s) return;
  GstBuffer* buf = gst_sample_get_buffer(s);
  *time = gst_segment_to_stream_time(gst_sample_get_segment(s), GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_READ);
  /* Releases the "none" placeholder before the real checksum takes its place. */
  g_free(*md5);
  *md5 = g_compute_checksum_for_data(G_CHECKSUM_MD5, map.data, map.size);
  gst_buffer_unmap(buf, &map);
  /* The sample was handed over by the caller, which does not release it itself. */
  gst_sample_unref(s);
}

/* Seeks key unit and accurate in turn, or with `snap` (SNAP_BEFORE, SNAP_AFTER
 * or both) every one key unit and snapping. */
static GArray* seek_points(const char* demuxer, const char* file, const char* pad, guint count, GstSeekFlags snap,
                           gchar** error) {
  Run* run = run_new(demuxer, file, pad);
  gst_element_set_state(run->pipeline, GST_STATE_PAUSED);
  GArray* results = NULL;
  if (!wait_bus(run, TRUE, error, 30 * GST_SECOND)) goto done;
  Branch* b = run->branches->len ? g_ptr_array_index(run->branches, 0) : NULL;
  if (b && b->sink) g_object_set(b->sink, "max-buffers", 2u, NULL);
  gint64 duration = 0;
  if (!b || !b->sink || !gst_element_query_duration(run->pipeline, GST_FORMAT_TIME, &duration) || duration <= 0) {
    *error = g_strdup(b && b->sink ? "no duration" : "no decodable pad");
    goto done;
  }
  results = g_array_new(FALSE, FALSE, sizeof(SeekResult));
  for (guint i = 0; i < count; ++i) {
    GstSeekFlags flags = GST_SEEK_FLAG_FLUSH | (i % 2 ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_KEY_UNIT);
    if (snap) flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | snap;
    /* Points spread over the file, not on frame boundaries; snapping ones
     * over its first half, so that a key frame follows each. */
    gint64 span = snap ? duration / 2 : duration;
    gint64 at = (gint64)((span * (gint64)(2 * i + 1)) / (gint64)(2 * count)) + 1234567 % (duration / 50 + 1);
    if (!gst_element_seek_simple(run->pipeline, GST_FORMAT_TIME, flags, at)) {
      *error = g_strdup_printf("seek to %" GST_TIME_FORMAT " refused", GST_TIME_ARGS(at));
      g_array_free(results, TRUE);
      results = NULL;
      goto done;
    }
    if (!wait_bus(run, TRUE, error, 30 * GST_SECOND)) {
      g_array_free(results, TRUE);
      results = NULL;
      goto done;
    }
    /* The frame prerolled, then the next one while playing; paused again for the next seek. */
    SeekResult r;
    r.at = (GstClockTime)at;
    gst_element_set_state(run->pipeline, GST_STATE_PLAYING);
    describe(gst_app_sink_try_pull_sample(GST_APP_SINK(b->sink), 10 * GST_SECOND), &r.time[0], &r.md5[0]);
    describe(gst_app_sink_try_pull_sample(GST_APP_SINK(b->sink), 10 * GST_SECOND), &r.time[1], &r.md5[1]);
    g_array_append_val(results, r);
    gst_element_set_state(run->pipeline, GST_STATE_PAUSED);
    gst_element_get_state(run->pipeline, NULL, NULL, 10 * GST_SECOND);
  }
done:
  run_free(run);
  return results;
}

/* Both frames' times must agree, and on video their bytes. An audio
 * decoder's output after a seek depends on how many frames before the
 * target the demuxer hands over (qtdemux's count varies with the edit list;
 * nqmp4demux gives one AAC frame, 80 ms of Opus), and floating-point
 * decoders do not converge bit for bit within two frames. */
static int cmd_seek(const char* file, guint count) {
  static const char* pads[] = {"video_0", "audio_0"};
  int rc = SKIP;
  for (guint p = 0; p < G_N_ELEMENTS(pads); ++p) {
    gboolean video = g_str_has_prefix(pads[p], "video");
    gchar* qerr = NULL;
    GArray* q = seek_points("qtdemux", file, pads[p], count, 0, &qerr);
    if (!q) {
      printf("%s %s: no seek through qtdemux (%s)\n", file, pads[p], qerr);
      g_free(qerr);
      continue;
    }
    gchar* nerr = NULL;
    GArray* n = seek_points("nqmp4demux", file, pads[p], count, 0, &nerr);
    if (!n) {
      printf("DIFFERENT %s %s: seeking through nqmp4demux fails: %s\n", file, pads[p], nerr);
      g_free(nerr);
      rc = 1;
    } else {
      gboolean same = TRUE;
      for (guint i = 0; i < count; ++i) {
        SeekResult* a = &g_array_index(q, SeekResult, i);
        SeekResult* b = &g_array_index(n, SeekResult, i);
        for (int k = 0; k < 2; ++k) {
          gboolean bytes = video;
          if (a->time[k] == b->time[k] && (!bytes || !strcmp(a->md5[k], b->md5[k]))) continue;
          gchar *at = time_str(a->time[k]), *bt = time_str(b->time[k]);
          printf("%s %s seek %u (%s) frame %d: qtdemux %s %s, nqmp4demux %s %s\n", file, pads[p], i,
                 i % 2 ? "accurate" : "key unit", k, at, a->md5[k], bt, b->md5[k]);
          g_free(at), g_free(bt);
          same = FALSE;
        }
      }
      printf("%s %s %s: %u seeks\n", same ? "IDENTICAL" : "DIFFERENT", file, pads[p], count);
      if (!same) rc = 1;
      else if (rc == SKIP) rc = 0;
      seek_result_free(n);
    }
    seek_result_free(q);
  }
  return rc;
}

/* One seek's two frames through both demuxers; prints what differs. */
static gboolean same_frames(const char* file, const char* pad, const char* what, guint i, const SeekResult* a,
                            const SeekResult* b, gboolean bytes) {
  gboolean same = TRUE;
  for (int k = 0; k < 2; ++k) {
    if (a->time[k] == b->time[k] && (!bytes || !strcmp(a->md5[k], b->md5[k]))) continue;
    gchar *at = time_str(a->time[k]), *bt = time_str(b->time[k]);
    printf("%s %s seek %u (%s) frame %d: qtdemux %s %s, nqmp4demux %s %s\n", file, pad, i, what, k, at, a->md5[k],
           bt, b->md5[k]);
    g_free(at), g_free(bt);
    same = FALSE;
  }
  return same;
}

static GstClockTime distance(GstClockTime a, GstClockTime b) { return a > b ? a - b : b - a; }

/* Snapping key unit seeks: before and after as qtdemux snaps; to the
 * nearest, the nearer of qtdemux's two (the earlier on a tie; qtdemux's own
 * nearest is its before). */
static int cmd_snap(const char* file, guint count) {
  static const char* pads[] = {"video_0", "audio_0"};
  static const GstSeekFlags modes[] = {GST_SEEK_FLAG_SNAP_BEFORE, GST_SEEK_FLAG_SNAP_AFTER};
  int rc = SKIP;
  for (guint p = 0; p < G_N_ELEMENTS(pads); ++p) {
    gboolean video = g_str_has_prefix(pads[p], "video");
    GArray *q[2] = {NULL, NULL}, *n[3] = {NULL, NULL, NULL};
    gchar* err = NULL;
    for (int m = 0; m < 2 && !err; ++m) q[m] = seek_points("qtdemux", file, pads[p], count, modes[m], &err);
    if (err) {
      printf("%s %s: no seek through qtdemux (%s)\n", file, pads[p], err);
      g_free(err);
    } else {
      for (int m = 0; m < 3 && !err; ++m)
        n[m] = seek_points("nqmp4demux", file, pads[p], count, m < 2 ? modes[m] : GST_SEEK_FLAG_SNAP_NEAREST, &err);
      if (err) {
        printf("DIFFERENT %s %s: seeking through nqmp4demux fails: %s\n", file, pads[p], err);
        g_free(err);
        rc = 1;
      } else {
        gboolean same = TRUE;
        for (guint i = 0; i < count; ++i) {
          const SeekResult* before = &g_array_index(q[0], SeekResult, i);
          const SeekResult* after = &g_array_index(q[1], SeekResult, i);
          const SeekResult* nearest =
              distance(after->time[0], after->at) < distance(before->time[0], before->at) ? after : before;
          same &= same_frames(file, pads[p], "snap before", i, before, &g_array_index(n[0], SeekResult, i), video);
          same &= same_frames(file, pads[p], "snap after", i, after, &g_array_index(n[1], SeekResult, i), video);
          same &= same_frames(file, pads[p], "snap nearest", i, nearest, &g_array_index(n[2], SeekResult, i), video);
        }
        printf("%s %s %s: %u seeks of each snapping\n", same ? "IDENTICAL" : "DIFFERENT", file, pads[p], count);
        if (!same) rc = 1;
        else if (rc == SKIP) rc = 0;
      }
    }
    for (int m = 0; m < 3; ++m)
      if (m < 2 && q[m]) seek_result_free(q[m]);
    for (int m = 0; m < 3; ++m)
      if (n[m]) seek_result_free(n[m]);
  }
  return rc;
}

/* ---- Scenarios: seek types, segment seeks and non-flushing seeks ---------- */

static GstPadProbeReturn record_flush(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstEventType t = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
  if (t == GST_EVENT_FLUSH_START || t == GST_EVENT_FLUSH_STOP) return record_event(pad, info, data);
  return GST_PAD_PROBE_OK;
}

typedef enum { ACT_SEEK, ACT_WAIT, ACT_PLAY } ActKind;

/* One step: a seek (its values in quarters of the duration plus an offset
 * off frame boundaries), a wait for a bus message, or PLAYING. */
typedef struct {
  ActKind kind;
  GstSeekFlags flags;
  GstSeekType start_type;
  gint start_q; /* start = start_q * duration / 4 + offset (END: negative) */
  GstSeekType stop_type;
  gint stop_q;
  GstMessageType wait;
} Act;

typedef struct {
  GArray* frames;  /* Frame, of the one pad */
  GArray* events;  /* Pushed */
  GArray* upstream;
  guint32 seqnums[8]; /* of each seek, in order */
  gint64 values[8][2]; /* each seek's start and stop as sent */
  guint seeks;
  GstClockTime duration;
} Trace;

static void trace_free(Trace* t) {
  if (t->frames) {
    for (guint i = 0; i < t->frames->len; ++i) g_free(g_array_index(t->frames, Frame, i).md5);
    g_array_free(t->frames, TRUE);
  }
  if (t->events) g_array_free(t->events, TRUE);
  if (t->upstream) g_array_free(t->upstream, TRUE);
}

static const char* message_name(GstMessageType t) { return gst_message_type_get_name(t); }

/* Waits for `want`; an EOS or SEGMENT_DONE other than the one wanted, or an
 * error, fails. While a flushing seek prerolls, the end of a short segment
 * may come first: it is kept (`early`) for the wait that follows. */
static gboolean wait_for(Run* run, GstMessageType want, GstMessageType* early, gchar** error) {
  if (*early && *early == want) {
    *early = 0;
    return TRUE;
  }
  GstBus* bus = gst_element_get_bus(run->pipeline);
  gboolean ok = FALSE;
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_ASYNC_DONE);
    if (!msg) {
      *error = g_strdup_printf("timed out waiting for %s", message_name(want));
      break;
    }
    GstMessageType got = GST_MESSAGE_TYPE(msg);
    gst_message_unref(msg);
    if (got == want) {
      ok = TRUE;
      break;
    }
    if (got == GST_MESSAGE_ASYNC_DONE) continue;
    if (want == GST_MESSAGE_ASYNC_DONE && !*early && got != GST_MESSAGE_ERROR) {
      *early = got;
      continue;
    }
    *error = g_strdup_printf("%s where %s was awaited", message_name(got), message_name(want));
    break;
  }
  gst_object_unref(bus);
  return ok;
}

static gint64 act_value(GstSeekType type, gint q, GstClockTime duration) {
  gint64 off = (gint64)(1234567 % (duration / 50 + 1));
  if (type == GST_SEEK_TYPE_NONE) return -1;
  if (type == GST_SEEK_TYPE_END) return (gint64)duration * q / 4 - off; /* q <= 0 */
  return (gint64)duration * q / 4 + off;
}

/* Runs the steps on one pad of FILE through `demuxer`. */
static gboolean run_scenario(const char* demuxer, const char* file, const char* pad, const Act* acts, guint n,
                             Trace* t, gchar** error) {
  memset(t, 0, sizeof *t);
  Run* run = run_new(demuxer, file, pad);
  run->collect = TRUE;
  run->events = g_array_new(FALSE, FALSE, sizeof(Pushed));
  run->upstream = g_array_new(FALSE, FALSE, sizeof(Pushed));
  GstElement* demux = gst_bin_get_by_name(GST_BIN(run->pipeline), "demux");
  GstPad* sinkpad = gst_element_get_static_pad(demux, "sink");
  GstPad* srcpad = gst_pad_get_peer(sinkpad);
  gst_pad_add_probe(srcpad, GST_PAD_PROBE_TYPE_EVENT_BOTH | GST_PAD_PROBE_TYPE_EVENT_FLUSH, record_flush,
                    run->upstream, NULL);
  gst_object_unref(srcpad);
  gst_object_unref(sinkpad);
  gst_object_unref(demux);
  gboolean ok = FALSE;
  gst_element_set_state(run->pipeline, GST_STATE_PAUSED);
  if (!wait_bus(run, TRUE, error, 30 * GST_SECOND)) goto done;
  Branch* b = run->branches->len ? g_ptr_array_index(run->branches, 0) : NULL;
  gint64 duration = 0;
  if (!b || !b->sink || !gst_element_query_duration(run->pipeline, GST_FORMAT_TIME, &duration) || duration <= 0) {
    *error = g_strdup(b && b->sink ? "no duration" : "no decodable pad");
    goto done;
  }
  t->duration = (GstClockTime)duration;
  GstMessageType early = 0;
  for (guint i = 0; i < n; ++i) {
    const Act* a = &acts[i];
    if (a->kind == ACT_PLAY) {
      gst_element_set_state(run->pipeline, GST_STATE_PLAYING);
    } else if (a->kind == ACT_WAIT) {
      if (!wait_for(run, a->wait, &early, error)) goto done;
    } else {
      gint64 start = act_value(a->start_type, a->start_q, t->duration);
      gint64 stop = act_value(a->stop_type, a->stop_q, t->duration);
      GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, a->flags, a->start_type, start, a->stop_type, stop);
      g_assert(t->seeks < G_N_ELEMENTS(t->seqnums));
      t->seqnums[t->seeks] = gst_event_get_seqnum(seek);
      t->values[t->seeks][0] = start;
      t->values[t->seeks][1] = stop;
      t->seeks++;
      if (!gst_element_send_event(run->pipeline, seek)) {
        *error = g_strdup_printf("seek %u refused", t->seeks);
        goto done;
      }
    }
  }
  ok = TRUE;
done:
  gst_element_set_state(run->pipeline, GST_STATE_NULL);
  if (ok) {
    t->frames = b->frames;
    b->frames = g_array_new(FALSE, FALSE, sizeof(Frame));
    t->events = run->events;
    t->upstream = run->upstream;
    run->events = run->upstream = NULL;
  }
  run_free(run);
  return ok;
}

/* The events of one type in a trace. */
static GArray* pushed_of(GArray* events, GstEventType type) {
  GArray* out = g_array_new(FALSE, FALSE, sizeof(Pushed));
  for (guint i = 0; i < events->len; ++i)
    if (g_array_index(events, Pushed, i).type == type) g_array_append_val(out, g_array_index(events, Pushed, i));
  return out;
}

/* The last `count` events of `type` carry the seqnums of the seeks from `first` on, in order. */
static gboolean check_seqnums(const char* who, GArray* events, GstEventType type, const Trace* t, guint first,
                              guint count) {
  GArray* of = pushed_of(events, type);
  gboolean ok = of->len >= count;
  for (guint k = 0; ok && k < count; ++k) {
    guint32 got = g_array_index(of, Pushed, of->len - count + k).seqnum;
    if (got != t->seqnums[first + k]) ok = FALSE;
  }
  if (!ok)
    printf("FAIL %s: %u %s event(s) wanted with the seqnums of seeks %u.., %u found, seqnums not those\n", who, count,
           gst_event_type_get_name(type), first + 1, of->len);
  g_array_free(of, TRUE);
  return ok;
}

static gboolean same_frame(const Frame* a, const Frame* b, gboolean bytes, gboolean running) {
  return a->time == b->time && (!running || a->running == b->running) && (!bytes || !strcmp(a->md5, b->md5));
}

static void print_frame(const char* who, guint i, const Frame* f) {
  gchar *t = time_str(f->time), *r = time_str(f->running);
  printf("  %s frame %u: time %s running %s %s\n", who, i, t, r, f->md5);
  g_free(t), g_free(r);
}

/* Both traces' frames [from, from+count) (count 0: all of them, and as many). */
static gboolean compare_frames(const char* what, const Trace* q, const Trace* n, gboolean bytes, gboolean running,
                               gboolean last_only) {
  guint count = MIN(q->frames->len, n->frames->len);
  gboolean ok = q->frames->len == n->frames->len || last_only;
  if (!ok) printf("FAIL %s: %u frames through qtdemux, %u through nqmp4demux\n", what, q->frames->len, n->frames->len);
  if (last_only && count) {
    const Frame* a = &g_array_index(q->frames, Frame, q->frames->len - 1);
    const Frame* b = &g_array_index(n->frames, Frame, n->frames->len - 1);
    if (a->time != b->time || (bytes && strcmp(a->md5, b->md5))) {
      printf("FAIL %s: last frames differ\n", what);
      print_frame("qtdemux", q->frames->len - 1, a);
      print_frame("nqmp4demux", n->frames->len - 1, b);
      ok = FALSE;
    }
    return ok && count;
  }
  guint shown = 0;
  for (guint i = 0; i < count; ++i) {
    const Frame* a = &g_array_index(q->frames, Frame, i);
    const Frame* b = &g_array_index(n->frames, Frame, i);
    if (same_frame(a, b, bytes, running)) continue;
    ok = FALSE;
    if (shown++ < 4) {
      printf("FAIL %s:\n", what);
      print_frame("qtdemux", i, a);
      print_frame("nqmp4demux", i, b);
    }
  }
  return ok && count;
}

/* Audio: the frame that holds `stop` ends the trace (GstSegment clipping
 * keeps a frame that overlaps the stop; qtdemux leaves it out at times), or
 * the stream ends before the stop where qtdemux's ends (`q`). */
static gboolean last_covers(const char* what, const Trace* t, GstClockTime stop, const Trace* q) {
  if (!t->frames->len) return FALSE;
  const Frame* f = &g_array_index(t->frames, Frame, t->frames->len - 1);
  if (f->time < stop && GST_CLOCK_TIME_IS_VALID(f->duration) && f->time + f->duration + 1 >= stop) return TRUE;
  const Frame* g = q && q->frames->len ? &g_array_index(q->frames, Frame, q->frames->len - 1) : NULL;
  if (g && g->time == f->time && g->duration == f->duration && f->time + f->duration < stop) return TRUE;
  print_frame("nqmp4demux", t->frames->len - 1, f);
  printf("  duration %" GST_TIME_FORMAT "\n", GST_TIME_ARGS(f->duration));
  printf("FAIL %s: the last frame does not hold the stop %" GST_TIME_FORMAT "\n", what, GST_TIME_ARGS(stop));
  return FALSE;
}

/* Segment seeks X..Y: flushing, then two non-flushing ones from the end of
 * the one before (as a player loops), the last without the SEGMENT flag.
 * SEGMENT_DONE ends the first two, EOS the third; the running time goes on
 * across them (each new segment's base is the running time of the stop of
 * the one before, as a non-flushing seek computes it); every event that
 * follows a seek carries its seqnum; a flushing seek flushes upstream too. */
static int cmd_segments(const char* file) {
  static const Act acts[] = {
      {ACT_SEEK, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET, 1,
       GST_SEEK_TYPE_SET, 2, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_ASYNC_DONE},
      {ACT_PLAY, 0, 0, 0, 0, 0, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_SEGMENT_DONE},
      {ACT_SEEK, GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET, 1, GST_SEEK_TYPE_SET, 2, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_SEGMENT_DONE},
      {ACT_SEEK, GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET, 1, GST_SEEK_TYPE_SET, 2, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_EOS},
  };
  static const char* pads[] = {"video_0", "audio_0"};
  static const char* demuxers[] = {"qtdemux", "nqmp4demux"};
  int rc = SKIP;
  for (guint p = 0; p < G_N_ELEMENTS(pads); ++p) {
    Trace tr[2];
    gchar* err = NULL;
    if (!run_scenario("qtdemux", file, pads[p], acts, G_N_ELEMENTS(acts), &tr[0], &err)) {
      printf("%s %s: no segment seeks through qtdemux (%s)\n", file, pads[p], err);
      g_free(err);
      continue;
    }
    if (!run_scenario("nqmp4demux", file, pads[p], acts, G_N_ELEMENTS(acts), &tr[1], &err)) {
      printf("FAIL %s %s: nqmp4demux: %s\n", file, pads[p], err);
      g_free(err);
      trace_free(&tr[0]);
      rc = 1;
      continue;
    }
    gboolean ok = TRUE;
    for (int d = 0; d < 2; ++d) {
      Trace* t = &tr[d];
      gchar* who = g_strdup_printf("%s %s %s", file, pads[p], demuxers[d]);
      ok &= check_seqnums(who, t->events, GST_EVENT_SEGMENT, t, 0, 3);
      ok &= check_seqnums(who, t->events, GST_EVENT_SEGMENT_DONE, t, 0, 2);
      ok &= check_seqnums(who, t->events, GST_EVENT_EOS, t, 2, 1);
      ok &= check_seqnums(who, t->events, GST_EVENT_FLUSH_START, t, 0, 1);
      ok &= check_seqnums(who, t->events, GST_EVENT_FLUSH_STOP, t, 0, 1);
      gchar* up = g_strdup_printf("%s (upstream)", who);
      ok &= check_seqnums(up, t->upstream, GST_EVENT_FLUSH_START, t, 0, 1);
      ok &= check_seqnums(up, t->upstream, GST_EVENT_FLUSH_STOP, t, 0, 1);
      g_free(up);
      /* Each later segment begins where the one before ended, in running time. */
      GArray* segs = pushed_of(t->events, GST_EVENT_SEGMENT);
      for (guint k = segs->len >= 3 ? segs->len - 2 : segs->len; k < segs->len; ++k) {
        const GstSegment* before = &g_array_index(segs, Pushed, k - 1).segment;
        const GstSegment* after = &g_array_index(segs, Pushed, k).segment;
        guint64 end = gst_segment_to_running_time(before, GST_FORMAT_TIME, before->stop);
        guint64 begin = gst_segment_to_running_time(after, GST_FORMAT_TIME, after->start);
        if (!GST_CLOCK_TIME_IS_VALID(end) || begin != end) {
          gchar *e = time_str(end), *bg = time_str(begin);
          /* qtdemux's base is the running time of the last sample it pushed, short of the stop. */
          printf("%s %s: segment %u starts at running time %s, the one before ended at %s\n", d ? "FAIL" : "NOTE", who,
                 k, bg, e);
          g_free(e), g_free(bg);
          if (d) ok = FALSE;
        }
      }
      g_array_free(segs, TRUE);
      /* Three times the frames of X..Y, the running time rising throughout. */
      GstClockTime from = (GstClockTime)t->values[0][0], to = (GstClockTime)t->values[0][1], last = 0;
      guint loops = 0;
      for (guint i = 0; i < t->frames->len; ++i) {
        const Frame* f = &g_array_index(t->frames, Frame, i);
        if (i > 0 && f->time < g_array_index(t->frames, Frame, i - 1).time) loops++;
        if (f->time + (GST_CLOCK_TIME_IS_VALID(f->duration) ? f->duration : 0) <= from || f->time >= to ||
            f->running < last) {
          if (ok) print_frame(who, i, f);
          printf("FAIL %s: frame %u outside the segment or earlier in running time than the one before\n", who, i);
          ok = FALSE;
          break;
        }
        last = f->running;
      }
      if (loops != 2) {
        printf("FAIL %s: %u loops over the segment, 3 wanted\n", who, loops + 1);
        ok = FALSE;
      }
      if (d && !g_str_has_prefix(pads[p], "video")) ok &= last_covers(who, t, to, NULL);
      g_free(who);
    }
    gchar* what = g_strdup_printf("%s %s", file, pads[p]);
    /* Video frame for frame (times and bytes; running times as checked above). */
    if (g_str_has_prefix(pads[p], "video")) ok &= compare_frames(what, &tr[0], &tr[1], TRUE, FALSE, FALSE);
    printf("%s %s: %u frames over 3 segment loops\n", ok ? "IDENTICAL" : "DIFFERENT", what, tr[1].frames->len);
    g_free(what);
    if (!ok) rc = 1;
    else if (rc == SKIP) rc = 0;
    trace_free(&tr[0]);
    trace_free(&tr[1]);
  }
  return rc;
}

/* Seeks relative to the end, and one that keeps the start (NONE) while it
 * sets the stop: as GStreamer defines them, from 3/4 of the duration; from
 * 1/4 to 1/4 before the end; from where playback stands (X = 1/4 or later,
 * not 0; the preroll read ahead at most to the stop first set, 1/2) to 3/4. Video against qtdemux; audio's last frame as GstSegment clips. */
static int cmd_seek_types(const char* file) {
  static const Act from_end[] = {
      {ACT_SEEK, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_END, -1, GST_SEEK_TYPE_NONE, 0, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_ASYNC_DONE},
      {ACT_PLAY, 0, 0, 0, 0, 0, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_EOS},
  };
  static const Act stop_from_end[] = {
      {ACT_SEEK, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT, GST_SEEK_TYPE_SET, 1, GST_SEEK_TYPE_END, -1, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_ASYNC_DONE},
      {ACT_PLAY, 0, 0, 0, 0, 0, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_EOS},
  };
  static const Act keep_start[] = {
      {ACT_SEEK, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET, 1, GST_SEEK_TYPE_SET, 2, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_ASYNC_DONE},
      {ACT_SEEK, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_NONE, 0, GST_SEEK_TYPE_SET, 3, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_ASYNC_DONE},
      {ACT_PLAY, 0, 0, 0, 0, 0, 0},
      {ACT_WAIT, 0, 0, 0, 0, 0, GST_MESSAGE_EOS},
  };
  static const struct {
    const char* name;
    const Act* acts;
    guint n;
  } cases[] = {{"start END-1/4", from_end, G_N_ELEMENTS(from_end)},
               {"stop END-1/4", stop_from_end, G_N_ELEMENTS(stop_from_end)},
               {"start NONE", keep_start, G_N_ELEMENTS(keep_start)}};
  static const char* pads[] = {"video_0", "audio_0"};
  int rc = SKIP;
  for (guint p = 0; p < G_N_ELEMENTS(pads); ++p) {
    gboolean video = g_str_has_prefix(pads[p], "video");
    for (guint c = 0; c < G_N_ELEMENTS(cases); ++c) {
      Trace q, n;
      gchar* err = NULL;
      gchar* what = g_strdup_printf("%s %s %s", file, pads[p], cases[c].name);
      if (!run_scenario("qtdemux", file, pads[p], cases[c].acts, cases[c].n, &q, &err)) {
        printf("%s: not through qtdemux (%s)\n", what, err);
        g_free(err);
        g_free(what);
        continue;
      }
      if (!run_scenario("nqmp4demux", file, pads[p], cases[c].acts, cases[c].n, &n, &err)) {
        printf("FAIL %s: nqmp4demux: %s\n", what, err);
        g_free(err);
        g_free(what);
        trace_free(&q);
        rc = 1;
        continue;
      }
      gboolean ok = TRUE;
      if (c == 0) {
        /* The first two frames from 3/4 of the duration on, as after an absolute seek there. */
        GstClockTime want = (GstClockTime)((gint64)n.duration + n.values[0][0]);
        if (q.frames->len < 2 || n.frames->len < 2) {
          printf("FAIL %s: fewer than two frames\n", what);
          ok = FALSE;
        }
        for (guint k = 0; ok && k < 2; ++k) {
          const Frame* a = &g_array_index(q.frames, Frame, k);
          const Frame* b = &g_array_index(n.frames, Frame, k);
          if (!same_frame(a, b, video, TRUE) || b->time + b->duration <= want) {
            printf("FAIL %s: frame %u differs or ends before %" GST_TIME_FORMAT "\n", what, k, GST_TIME_ARGS(want));
            print_frame("qtdemux", k, a);
            print_frame("nqmp4demux", k, b);
            ok = FALSE;
          }
        }
      } else if (c == 1) {
        if (video) ok = compare_frames(what, &q, &n, video, TRUE, FALSE);
        else ok = last_covers(what, &n, (GstClockTime)((gint64)n.duration + n.values[0][1]), &q);
      } else {
        /* Playback goes on from where it stood, X or later, and ends as qtdemux ends it, before Y. */
        GstClockTime x = (GstClockTime)n.values[0][0], y = (GstClockTime)n.values[1][1];
        for (guint i = 0; ok && i < n.frames->len; ++i) {
          const Frame* f = &g_array_index(n.frames, Frame, i);
          if (f->time + f->duration <= x || f->time >= y) {
            print_frame("nqmp4demux", i, f);
            printf("FAIL %s: frame %u outside %" GST_TIME_FORMAT "..%" GST_TIME_FORMAT "\n", what, i,
                   GST_TIME_ARGS(x), GST_TIME_ARGS(y));
            ok = FALSE;
          }
        }
        ok &= video ? compare_frames(what, &q, &n, video, TRUE, TRUE) : last_covers(what, &n, y, &q);
      }
      printf("%s %s: %u frames\n", ok ? "IDENTICAL" : "DIFFERENT", what, n.frames->len);
      if (!ok) rc = 1;
      else if (rc == SKIP) rc = 0;
      g_free(what);
      trace_free(&q);
      trace_free(&n);
    }
  }
  return rc;
}

/* Searches for the four type bytes anywhere instead of walking the boxes, so the first occurrence
   wins. A box starts with its 4-byte size, so the offset returned is that of the size field: a
   type found at 36 gives 32. Data shorter than 8 bytes finds nothing. */
static gboolean find_box(const guint8* data, gsize size, const char* type, gsize* at) {
  for (gsize i = 4; i + 4 <= size; ++i)
    if (!memcmp(data + i, type, 4)) {
      *at = i - 4;
      return TRUE;
    }
  return FALSE;
}

/* Damaged copies of a good file (moov before mdat): cut inside the movie
 * box, cut inside the media data, and a sample size table whose sizes are
 * all 0xFFFFFFFF. Each must end with an error message, not a hang or crash. */
static int cmd_error(const char* file) {
  gchar* data = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &data, &size, NULL)) {
    printf("FAIL %s: cannot read it\n", file);
    return 1;
  }
  gsize moov = 0, mdat = 0, stsz = 0;
  if (!find_box((guint8*)data, size, "moov", &moov) || !find_box((guint8*)data, size, "mdat", &mdat) ||
      !find_box((guint8*)data + moov, size - moov, "stsz", &stsz) || mdat < moov) {
    printf("FAIL %s: needs a moov before the mdat\n", file);
    g_free(data);
    return 1;
  }
  /* The search began at moov, so its result was relative; from here on it is an offset in the
     file. */
  stsz += moov;
  gchar* base = g_path_get_basename(file);
  int rc = 0;
  for (int v = 0; v < 3; ++v) {
    static const char* names[] = {"cut-in-moov", "cut-in-mdat", "bad-sizes"};
    /* Built from the base name, so the damaged copies go to the current directory and not beside
       the source file. */
    gchar* out = g_strdup_printf("%s.%s.mp4", base, names[v]);
    gsize n = size;
    gchar* copy = g_memdup2(data, size);
    /* Cuts 200 bytes after the start of the moov box, so a moov longer than that claims more data
       than the file holds. */
    if (v == 0) n = moov + 200;
    /* Keeps half of what follows the start of mdat: with size 1000 and mdat at 200 the copy is 600
       bytes. The moov before it stays whole, so the sample tables point past the end. */
    if (v == 1) n = mdat + (size - mdat) / 2;
    if (v == 2) {
      const guint8* h = (const guint8*)copy + stsz;
      /* The box size is big-endian and limits the overwriting to this table. The entries start 20
         bytes in: size, type, version and flags, sample_size and count take 4 bytes each and stay
         as they are. */
      guint32 box = (guint32)h[0] << 24 | (guint32)h[1] << 16 | (guint32)h[2] << 8 | h[3];
      /* version/flags, sample_size 0, count, then the entries */
      for (gsize i = stsz + 20; i < stsz + box && i < size; ++i) copy[i] = (gchar)0xFF;
    }
    g_file_set_contents(out, copy, (gssize)n, NULL);
    g_free(copy);
    gchar* err = NULL;
    Run* run = decode("nqmp4demux", out, &err);
    /* Here success is the failure: a run that comes back means that the damage went unnoticed. */
    if (run) {
      printf("FAIL %s: played to its end without an error\n", out);
      run_free(run);
      rc = 1;
    } else if (g_str_has_prefix(err, "timed out")) {
      printf("FAIL %s: %s\n", out, err);
      rc = 1;
    } else {
      printf("OK %s: %s\n", out, err);
    }
    g_free(err);
    g_free(out);
  }
  /* Every sixteenth of the file as a prefix: an error or the end, never a hang. */
  for (int k = 1; k < 16; ++k) {
    gchar* out = g_strdup_printf("%s.prefix-%d.mp4", base, k);
    /* For example, 1600 bytes and k = 3 give a prefix of 300 bytes. */
    g_file_set_contents(out, data, (gssize)(size * (gsize)k / 16), NULL);
    gchar* err = NULL;
    Run* run = decode("nqmp4demux", out, &err);
    /* A prefix may end inside any box or between two, so reaching the end is accepted here, unlike
       for the three copies above. */
    if (run) {
      run_free(run);
    } else if (g_str_has_prefix(err, "timed out")) {
      printf("FAIL %s: %s\n", out, err);
      rc = 1;
    }
    g_free(err);
    g_free(out);
  }
  g_free(base);
  g_free(data);
  return rc;
}

/* ffprobe's view beside a file: F.ffprobe (-show_format -show_chapters:
 * "TAG:key=value" lines of [FORMAT], start_time/end_time/TAG:title of each
 * [CHAPTER]) or F.facts (chapter.N.start_ms, chapter.N.title). */
typedef struct {
  /* Filled only from a .ffprobe file. With .facts it stays empty, and cmd_metadata then checks no
     text tags. */
  GHashTable* tags;   /* key -> value */
  /* starts_ms, ends_ms and titles run in parallel, with the chapter number as index, and must
     always grow together. */
  GArray* starts_ms;  /* gint64 */
  GArray* ends_ms;    /* gint64, -1 when not stated */
  GPtrArray* titles;  /* gchar* */
} View;

/* Frees the contents only; the View itself is a local variable of the caller. */
static void view_free(View* v) {
  g_hash_table_unref(v->tags);
  g_array_free(v->starts_ms, TRUE);
  g_array_free(v->ends_ms, TRUE);
  g_ptr_array_free(v->titles, TRUE);
}

/* Prefers F.ffprobe and falls back to F.facts; the two formats are parsed by separate branches of
   the loop. Returns FALSE when neither file can be read. */
static gboolean read_view(const char* file, View* v) {
  v->tags = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  v->starts_ms = g_array_new(FALSE, FALSE, sizeof(gint64));
  v->ends_ms = g_array_new(FALSE, FALSE, sizeof(gint64));
  v->titles = g_ptr_array_new_with_free_func(g_free);
  gchar* text = NULL;
  gchar* name = g_strdup_printf("%s.ffprobe", file);
  gboolean ffprobe = g_file_get_contents(name, &text, NULL, NULL);
  g_free(name);
  if (!ffprobe) {
    name = g_strdup_printf("%s.facts", file);
    gboolean ok = g_file_get_contents(name, &text, NULL, NULL);
    g_free(name);
    if (!ok) return FALSE;
  }
  gchar** lines = g_strsplit(text, "\n", -1);
  const char* section = "";
  for (gchar** l = lines; *l; ++l) {
    const char* line = *l;
    if (ffprobe) {
      if (!strcmp(line, "[FORMAT]") || !strcmp(line, "[CHAPTER]")) {
        /* Points into `lines`, so it is valid only until g_strfreev below. */
        section = line;
        if (!strcmp(line, "[CHAPTER]")) {
          /* Adds an entry with placeholders to all three arrays; the key lines that follow
             overwrite them. An end left at -1 is not compared later. */
          gint64 none = -1;
          g_array_append_val(v->starts_ms, none);
          g_array_append_val(v->ends_ms, none);
          g_ptr_array_add(v->titles, g_strdup(""));
        }
        continue;
      }
      /* Closing lines such as [/CHAPTER], and sections of other kinds, switch collecting off until
         the next known section. */
      if (line[0] == '[') {
        section = "";
        continue;
      }
      /* Splits at the first '=', so a value may contain more of them: "TAG:title=A=B" gives the
         key "title" and the value "A=B". */
      const char* eq = strchr(line, '=');
      if (!eq) continue;
      if (!strcmp(section, "[FORMAT]") && g_str_has_prefix(line, "TAG:"))
        g_hash_table_insert(v->tags, g_strndup(line + 4, (gsize)(eq - line - 4)), g_strdup(eq + 1));
      if (!strcmp(section, "[CHAPTER]")) {
        /* The chapter being read is the last one. It exists, because the section becomes [CHAPTER]
           only after an entry was added. */
        guint i = v->titles->len - 1;
        /* Seconds to milliseconds, rounded: 12.3456 gives 12345.6 + 0.5, cut to 12346. Other lines
           of the section are converted too, but their result is not used. g_ascii_strtod reads the
           decimal point in any locale. */
        gint64 ms = (gint64)(g_ascii_strtod(eq + 1, NULL) * 1000 + 0.5);
        if (g_str_has_prefix(line, "start_time=")) g_array_index(v->starts_ms, gint64, i) = ms;
        if (g_str_has_prefix(line, "end_time=")) g_array_index(v->ends_ms, gint64, i) = ms;
        if (g_str_has_prefix(line, "TAG:title=")) {
          g_free(g_ptr_array_index(v->titles, i));
          g_ptr_array_index(v->titles, i) = g_strdup(eq + 1);
        }
      }
    } else {
      if (g_str_has_prefix(line, "[track")) break;
      int index = 0;
      char field[16] = "";
      /* "chapter.2.start_ms=5000" gives index 2 and the field "start_ms". The width of 15 leaves
         room for the terminating zero in field. */
      if (sscanf(line, "chapter.%d.%15[a-z_]=", &index, field) != 2 || index < 0) continue;
      /* Fills up to the index, so chapters may come in any order or with gaps: index 2 in an empty
         view adds three entries. */
      while (v->titles->len <= (guint)index) {
        gint64 none = -1;
        g_array_append_val(v->starts_ms, none);
        g_array_append_val(v->ends_ms, none);
        g_ptr_array_add(v->titles, g_strdup(""));
      }
      const char* value = strchr(line, '=') + 1;
      if (!strcmp(field, "start_ms")) g_array_index(v->starts_ms, gint64, index) = g_ascii_strtoll(value, NULL, 10);
      if (!strcmp(field, "title")) {
        g_free(g_ptr_array_index(v->titles, index));
        g_ptr_array_index(v->titles, index) = g_strdup(value);
      }
    }
  }
  g_strfreev(lines);
  g_free(text);
  return TRUE;
}

/* Plays the file through nqmp4demux to its end; the TOC and the tags its sinks post. */
static void collect_metadata(const char* file, GstToc** toc, GstTagList** tags) {
  Run* run = run_new("nqmp4demux", file, NULL);
  gst_element_set_state(run->pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(run->pipeline);
  *toc = NULL;
  *tags = gst_tag_list_new_empty();
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 GST_MESSAGE_TOC | GST_MESSAGE_TAG | GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    /* No message of these types for 30 s ends the collection, with whatever has been gathered so
       far. */
    if (!msg) break;
    gboolean end = FALSE;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_TOC) {
      /* A later TOC replaces the earlier one. */
      if (*toc) gst_toc_unref(*toc);
      gst_message_parse_toc(msg, toc, NULL);
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_TAG) {
      GstTagList* t = NULL;
      gst_message_parse_tag(msg, &t);
      /* KEEP lets the first value of a tag stand; later messages only add tags that are not in the
         list yet. */
      gst_tag_list_insert(*tags, t, GST_TAG_MERGE_KEEP);
      gst_tag_list_unref(t);
    } else {
      /* An error ends the loop just like EOS. It is not reported here, but missing chapters or
         tags show up in the comparison. */
      end = TRUE;
    }
    gst_message_unref(msg);
    if (end) break;
  }
  gst_object_unref(bus);
  run_free(run);
}

/* The TOC nqmp4demux posts equals ffprobe's chapters, its title and artist
 * tags and the cover art (F.cover) too. */
static int cmd_metadata(const char* file) {
  View want;
  if (!read_view(file, &want)) {
    printf("FAIL %s: no ffprobe view beside it\n", file);
    return 1;
  }
  GstToc* toc = NULL;
  GstTagList* tags = NULL;
  collect_metadata(file, &toc, &tags);
  int rc = 0, got = 0;
  GList* editions = toc ? gst_toc_get_entries(toc) : NULL;
  GList* chapters = editions ? gst_toc_entry_get_sub_entries(editions->data) : NULL;
  for (GList* c = chapters; c; c = c->next, ++got) {
    gint64 start = 0, stop = 0;
    gst_toc_entry_get_start_stop_times(c->data, &start, &stop);
    gchar* title = NULL;
    GstTagList* t = gst_toc_entry_get_tags(c->data);
    if (t) gst_tag_list_get_string(t, GST_TAG_TITLE, &title);
    gint64 ms = (start + 500000) / 1000000, end_ms = (stop + 500000) / 1000000;
    gboolean known = (guint)got < want.titles->len;
    gint64 w_start = known ? g_array_index(want.starts_ms, gint64, got) : -1;
    gint64 w_end = known ? g_array_index(want.ends_ms, gint64, got) : -1;
    const char* w_title = known ? g_ptr_array_index(want.titles, got) : "-";
    if (!known || ms != w_start || (w_end >= 0 && end_ms != w_end) || g_strcmp0(title, w_title)) {
      printf("FAIL %s chapter %d: %" G_GINT64_FORMAT "-%" G_GINT64_FORMAT " ms \"%s\", ffprobe %" G_GINT64_FORMAT
             "-%" G_GINT64_FORMAT " ms \"%s\"\n",
             file, got, ms, end_ms, title, w_start, w_end, w_title);
      rc = 1;
    }
    g_free(title);
  }
  if ((guint)got != want.titles->len) {
    printf("FAIL %s: %d chapters in the TOC, ffprobe %u\n", file, got, want.titles->len);
    rc = 1;
  }
  guint tag_checks = 0;
  static const struct {
    const char* ffprobe;
    const char* gst;
  } keys[] = {{"title", GST_TAG_TITLE}, {"artist", GST_TAG_ARTIST}, {"album", GST_TAG_ALBUM},
              {"genre", GST_TAG_GENRE}, {"composer", GST_TAG_COMPOSER}, {"copyright", GST_TAG_COPYRIGHT}};
  for (guint k = 0; k < G_N_ELEMENTS(keys); ++k) {
    const char* w = g_hash_table_lookup(want.tags, keys[k].ffprobe);
    if (!w) continue;
    gchar* value = NULL;
    gst_tag_list_get_string(tags, keys[k].gst, &value);
    if (g_strcmp0(value, w)) {
      printf("FAIL %s tag %s: \"%s\", ffprobe \"%s\"\n", file, keys[k].ffprobe, value, w);
      rc = 1;
    }
    g_free(value);
    tag_checks++;
  }
  gchar* cover_name = g_strdup_printf("%s.cover", file);
  gchar* cover = NULL;
  gsize cover_size = 0;
  if (g_file_get_contents(cover_name, &cover, &cover_size, NULL)) {
    GstSample* image = NULL;
    GstMapInfo map = {0};
    if (!gst_tag_list_get_sample(tags, GST_TAG_IMAGE, &image) ||
        !gst_buffer_map(gst_sample_get_buffer(image), &map, GST_MAP_READ) || map.size != cover_size ||
        memcmp(map.data, cover, cover_size)) {
      printf("FAIL %s: the image tag is not the cover art ffmpeg extracts (%zu bytes, %zu wanted)\n", file,
             map.size, cover_size);
      rc = 1;
    }
    if (map.data) gst_buffer_unmap(gst_sample_get_buffer(image), &map);
    if (image) gst_sample_unref(image);
    g_free(cover);
    tag_checks++;
  }
  g_free(cover_name);
  if (!rc) printf("OK %s: %d chapters, %u tags\n", file, got, tag_checks);
  if (toc) gst_toc_unref(toc);
  gst_tag_list_unref(tags);
  view_free(&want);
  return rc;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc == 2 && !strcmp(argv[1], "registry")) return 0; /* gst_init has brought the registry up to date */
  if (argc >= 3 && !strcmp(argv[1], "decode")) return cmd_decode(argv[2], parse_allowed(argc >= 4 ? argv[3] : NULL));
  if (argc >= 4 && !strcmp(argv[1], "seek")) return cmd_seek(argv[2], (guint)atoi(argv[3]));
  if (argc >= 4 && !strcmp(argv[1], "snap")) return cmd_snap(argv[2], (guint)atoi(argv[3]));
  if (argc >= 3 && !strcmp(argv[1], "error")) return cmd_error(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "segments")) return cmd_segments(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "seektypes")) return cmd_seek_types(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "metadata")) return cmd_metadata(argv[2]);
  fprintf(stderr, "usage: %s decode FILE | seek FILE N | snap FILE N | error FILE\n", argv[0]);
  return 2;
}
