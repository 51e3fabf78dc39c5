/*
 * nqmp4demux: tags (the container, the file's metadata, each stream's bit
 * rates) and the chapters as a TOC.
 */
#include <gst/tag/tag.h>
#include <string.h>

#include "nqmp4demux.h"

/* The mean bit rate of the track's samples over its media duration, and
 * the peak the decoder configuration states. */
void nq_stream_bitrate_tags(NqStream* s, uint32_t max_bitrate) {
  uint64_t total = 0;
  uint32_t count = 0;
  uint64_t duration = nqmp4coretrack_get_duration(s->track);
  /* A zero total or duration gives no tag, and duration is the divisor below. Example: 1,000,000
     bytes over 480,000 units at timescale 48,000 (10 s) give 800,000 bit/s. */
  if (nqmp4coretrack_get_track_size64(s->track, &total, &count) == MP4_OK && total && duration) {
    /* bits per second = total * 8 * timescale / duration, in one rational step */
    guint64 rate = gst_util_uint64_scale(total, 8ull * s->timescale, duration);
    /* The tag holds a guint. A larger rate, or the G_MAXUINT64 the scaling returns on overflow, is
       left out rather than cut short by the cast. */
    if (rate > 0 && rate <= G_MAXUINT)
      gst_tag_list_add(s->tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, (guint)rate, NULL);
  }
  if (max_bitrate) gst_tag_list_add(s->tags, GST_TAG_MERGE_REPLACE, GST_TAG_MAXIMUM_BITRATE, (guint)max_bitrate, NULL);
}

/* The container's name as qtdemux gives it: by the major brand, fragmented
 * files apart. */
static const char* container_format(NqMp4Demux* demux) {
  Mp4MovieInfo info;
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  if (nqmp4corefile_get_movie_info(demux->file, &info) != MP4_OK) return "ISO MP4/M4A";
  /* The order decides mixed cases: a fragmented file of brand "qt  " stays "Quicktime", while a
     fragmented 3gp one is "ISO fMP4". */
  if (!strcmp(info.major_brand, "qt  ")) return "Quicktime";
  if (info.flags & MP4_MOVIE_FRAGMENTED) return "ISO fMP4";
  if (!strncmp(info.major_brand, "3gp", 3) || !strncmp(info.major_brand, "3g2", 3)) return "3GP";
  return "ISO MP4/M4A";
}

/* Needs demux->file open and demux->duration already set, since the edition's stop time comes from
   it. An item that cannot be read is skipped and the rest still count. */
void nq_read_metadata(NqMp4Demux* demux) {
  demux->global_tags = gst_tag_list_new_empty();
  gst_tag_list_set_scope(demux->global_tags, GST_TAG_SCOPE_GLOBAL);
  gst_tag_list_add(demux->global_tags, GST_TAG_MERGE_REPLACE, GST_TAG_CONTAINER_FORMAT, container_format(demux),
                   NULL);
  static const struct {
    const char* key;
    const char* tag;
  } text_tags[] = {
      {"title", GST_TAG_TITLE},       {"artist", GST_TAG_ARTIST},   {"album", GST_TAG_ALBUM},
      {"album_artist", GST_TAG_ALBUM_ARTIST}, {"genre", GST_TAG_GENRE}, {"comment", GST_TAG_COMMENT},
      {"composer", GST_TAG_COMPOSER}, {"encoder", GST_TAG_ENCODER}, {"copyright", GST_TAG_COPYRIGHT},
      {"make", GST_TAG_DEVICE_MANUFACTURER}, {"model", GST_TAG_DEVICE_MODEL},
  };
  uint32_t count = nqmp4corefile_get_tag_count(demux->file);
  for (uint32_t i = 0; i < count; ++i) {
    Mp4Tag tag;
    memset(&tag, 0, sizeof tag);
    if (nqmp4corefile_get_tag(demux->file, i, &tag) != MP4_OK || !tag.key || !tag.data) continue;
    if (tag.type == MP4_TAG_JPEG || tag.type == MP4_TAG_PNG) {
      /* Only pictures keyed "cover" become image tags; the continue below drops the others before
         the text handling. */
      if (!strcmp(tag.key, "cover")) {
        GstSample* image = gst_tag_image_data_to_image_sample(tag.data, tag.size, GST_TAG_IMAGE_TYPE_FRONT_COVER);
        if (image) {
          gst_tag_list_add(demux->global_tags, GST_TAG_MERGE_APPEND, GST_TAG_IMAGE, image, NULL);
          /* The list holds its own reference to the sample, so this one must go. */
          gst_sample_unref(image);
        }
      }
      continue;
    }
    if (tag.type != MP4_TAG_TEXT) continue;
    /* The data is counted by size, so the copy adds the terminator that the string calls below
       rely on. */
    gchar* text = g_strndup((const gchar*)tag.data, tag.size);
    if (!g_utf8_validate(text, -1, NULL)) {
      g_free(text);
      continue;
    }
    /* Appending keeps repeated items, such as two artists, side by side. */
    for (guint k = 0; k < G_N_ELEMENTS(text_tags); ++k)
      if (!strcmp(tag.key, text_tags[k].key))
        gst_tag_list_add(demux->global_tags, GST_TAG_MERGE_APPEND, text_tags[k].tag, text, NULL);
    /* Both keys fill the one date tag, so the last that parses wins. */
    if (!strcmp(tag.key, "date") || !strcmp(tag.key, "creation_time")) {
      GstDateTime* dt = gst_date_time_new_from_iso8601_string(text);
      if (dt) {
        gst_tag_list_add(demux->global_tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, dt, NULL);
        gst_date_time_unref(dt);
      }
    }
    g_free(text);
  }
  /* Chapters as a TOC: the library's chapter list, or the chapter track with the newer interface. */
  GstToc* toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
  GstTocEntry* edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, "edition");
  guint chapters = 0;
  char title[1025];
  uint32_t n = nqmp4corefile_get_chapter_count(demux->file);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t start = 0, end = 0;
    title[0] = 0;
    if (nqmp4corefile_get_chapter(demux->file, i, &start, &end, title, sizeof title - 1) != MP4_OK) continue;
    /* Chapter times arrive in units of 100 ns: 15,000,000 becomes 1,500,000,000 ns, or 1.5 s. */
    GstClockTime start_ns = start * 100, end_ns = end * 100;
    /* The uid uses the list index, so it stays unique but may have gaps when a chapter is skipped. */
    gchar* uid = g_strdup_printf("chapter%u", (guint)i);
    GstTocEntry* entry = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_CHAPTER, uid);
    g_free(uid);
    gst_toc_entry_set_start_stop_times(entry, (gint64)start_ns, (gint64)end_ns);
    /* A title that is not UTF-8 costs the chapter its title, not its place in the TOC. */
    if (g_utf8_validate(title, -1, NULL)) {
      GstTagList* tags = gst_tag_list_new(GST_TAG_TITLE, title, NULL);
      gst_toc_entry_set_tags(entry, tags);
    }
    /* The edition takes ownership of the entry, as the entry did of its tags; neither is released
       here. */
    gst_toc_entry_append_sub_entry(edition, entry);
    chapters++;
  }
  /* Counts the chapters added, not those listed, so a list with no readable entry leaves
     demux->toc untouched. */
  if (chapters) {
    gst_toc_entry_set_start_stop_times(edition, 0, GST_CLOCK_TIME_IS_VALID(demux->duration) ? (gint64)demux->duration : -1);
    gst_toc_append_entry(toc, edition);
    demux->toc = toc;
  } else {
    /* The edition was not yet appended, so the TOC does not own it and both need releasing. */
    gst_toc_entry_unref(edition);
    gst_toc_unref(toc);
  }
  /* Set even without chapters, because the tag list holds at least the container format. */
  demux->need_global = TRUE;
}
