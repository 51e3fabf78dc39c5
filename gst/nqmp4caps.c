/*
 * nqmp4demux: caps from a track's decoder configuration, as the library
 * reads it (Mp4CodecInfo), in the form GStreamer's parsers and decoders take.
 */
#include <gst/audio/audio.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <string.h>

#include "nqmp4demux.h"

/* Turns a track's Mp4CodecInfo into GstCaps. The entry point, nq_caps_for_track, chooses a branch
   by the four-character format; simple formats are built there and the rest go to a helper for
   MPEG audio, FLAC, Opus or PCM. Width, height, frame rate and colour are added last, and only for
   video streams that already have caps. NULL means the track has no usable mapping, while a
   missing optional value just leaves its field out. Configuration bytes are copied into new
   buffers, so the caps do not point into the Mp4CodecInfo. */
static GstBuffer* make_buffer(const uint8_t* data, gsize size) {
  return gst_buffer_new_memdup(data, size);
}

/* With no data the field is left out altogether instead of being set to an empty buffer. The caps
   take their own reference to the buffer, so the local one is dropped here. The caps must be
   writable, which holds for the freshly made ones passed in this file. */
static void caps_set_buffer(GstCaps* caps, const char* field, const uint8_t* data, gsize size) {
  if (!data || !size) return;
  GstBuffer* buf = make_buffer(data, size);
  gst_caps_set_simple(caps, field, GST_TYPE_BUFFER, buf, NULL);
  gst_buffer_unref(buf);
}

/* The cast comes before the shift so that a top byte of 0x80 or more is not shifted into the sign
   bit of an int. The bytes 00 00 BB 80 give 48000. The caller must have checked that four bytes
   are there. */
static uint32_t read_be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* Raw audio of the QuickTime PCM entries. */
static GstCaps* pcm_caps(uint32_t fourcc, uint32_t bits, uint32_t rate, uint32_t channels) {
  /* The depth in `bits` matters only for "twos" and "sowt", which differ from each other in byte
     order; the other types fix their format by themselves. */
  GstAudioFormat format = GST_AUDIO_FORMAT_UNKNOWN;
  switch (fourcc) {
    case GST_MAKE_FOURCC('t', 'w', 'o', 's'):
      format = bits == 8 ? GST_AUDIO_FORMAT_S8 : GST_AUDIO_FORMAT_S16BE;
      break;
    case GST_MAKE_FOURCC('s', 'o', 'w', 't'):
      format = bits == 8 ? GST_AUDIO_FORMAT_S8 : GST_AUDIO_FORMAT_S16LE;
      break;
    case GST_MAKE_FOURCC('r', 'a', 'w', ' '): format = GST_AUDIO_FORMAT_U8; break;
    case GST_MAKE_FOURCC('i', 'n', '2', '4'): format = GST_AUDIO_FORMAT_S24BE; break;
    case GST_MAKE_FOURCC('i', 'n', '3', '2'): format = GST_AUDIO_FORMAT_S32BE; break;
    case GST_MAKE_FOURCC('f', 'l', '3', '2'): format = GST_AUDIO_FORMAT_F32BE; break;
    case GST_MAKE_FOURCC('f', 'l', '6', '4'): format = GST_AUDIO_FORMAT_F64BE; break;
    default: return NULL;
  }
  /* Raw audio has no header from which a later element could learn these, so without both values
     there are no caps. */
  if (!rate || !channels) return NULL;
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, gst_audio_format_to_string(format), "layout",
                             G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, (int)rate, "channels", G_TYPE_INT,
                             (int)channels, NULL);
}

/* `from_config`: rate and channels already come from the AudioSpecificConfig
 * (the library's reading of MPEG-4 audio); otherwise they are taken from the
 * DecoderSpecificInfo here. */
static GstCaps* mp4a_caps(uint32_t object_type, const uint8_t* dsi, uint32_t dsi_size, uint32_t rate,
                          uint32_t channels, gboolean from_config) {
  GstCaps* caps = NULL;
  switch (object_type) {
    case 0x40: /* MPEG-4 audio */
    case 0x66:
    case 0x67:
    case 0x68: /* MPEG-2 AAC */
      caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, object_type == 0x40 ? 4 : 2, "framed",
                                 G_TYPE_BOOLEAN, TRUE, "stream-format", G_TYPE_STRING, "raw", NULL);
      caps_set_buffer(caps, "codec_data", dsi, dsi_size);
      /* The profile and level are read from the first bytes of the AudioSpecificConfig, hence the
         minimum of two. */
      if (dsi && dsi_size >= 2) gst_codec_utils_aac_caps_set_level_and_profile(caps, dsi, dsi_size);
      break;
    case 0x69:
    case 0x6B: /* MPEG-1/2 layer 3 */
      caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, 3, "parsed",
                                 G_TYPE_BOOLEAN, TRUE, NULL);
      break;
    case 0xA5: caps = gst_caps_new_simple("audio/x-ac3", "framed", G_TYPE_BOOLEAN, TRUE, NULL); break;
    case 0xA6: caps = gst_caps_new_simple("audio/x-eac3", "framed", G_TYPE_BOOLEAN, TRUE, NULL); break;
    default: return NULL;
  }
  /* The AudioSpecificConfig states the real rate and channels (the entry says 2 channels for mono AAC). */
  if (!from_config && (object_type == 0x40 || (object_type >= 0x66 && object_type <= 0x68)) && dsi && dsi_size >= 2) {
    /* nq_caps_for_track sets from_config for type 0x40 once two configuration bytes exist, so from
       that caller this step serves only the MPEG-2 AAC types 0x66 to 0x68. A result of 0 means the
       helper could not tell, and the value passed in is kept. */
    int r = gst_codec_utils_aac_get_sample_rate(dsi, dsi_size);
    int c = gst_codec_utils_aac_get_channels(dsi, dsi_size);
    if (r > 0) rate = (uint32_t)r;
    if (c > 0) channels = (uint32_t)c;
  }
  /* A rate or channel count still at 0 is unknown, and leaving the field out lets a parser or
     decoder supply it. */
  if (rate) gst_caps_set_simple(caps, "rate", G_TYPE_INT, (int)rate, NULL);
  if (channels) gst_caps_set_simple(caps, "channels", G_TYPE_INT, (int)channels, NULL);
  return caps;
}

/* FLAC in MP4: the native stream's header ("fLaC" and the metadata blocks
 * of "dfLa") as the streamheader flacdec wants, in the Ogg mapping's form. */
static GstCaps* flac_caps(const uint8_t* config, uint32_t size, uint32_t rate, uint32_t channels) {
  GstCaps* caps = gst_caps_new_simple("audio/x-flac", "framed", G_TYPE_BOOLEAN, TRUE, NULL);
  if (rate) gst_caps_set_simple(caps, "rate", G_TYPE_INT, (int)rate, NULL);
  if (channels) gst_caps_set_simple(caps, "channels", G_TYPE_INT, (int)channels, NULL);
  /* The first block must be STREAMINFO (type 0 once the last-block bit is masked off): a 4-byte
     block header and 34 bytes of body. Otherwise the caps go out without a streamheader. */
  if (!config || size < 4 + 34 || (config[0] & 0x7F) != 0) return caps;
  GValue array = G_VALUE_INIT, value = G_VALUE_INIT;
  g_value_init(&array, GST_TYPE_ARRAY);
  /* First header: 0x7F "FLAC" 1.0, the count of further headers, "fLaC", STREAMINFO. */
  uint32_t first = ((config[1] << 16) | (config[2] << 8) | config[3]) + 4;
  /* The stated length is clamped to the bytes at hand so that the copy below stays inside config.
     For the usual length of 34, first is 38 and the whole header buffer is 13 + 38 = 51 bytes. */
  if (first > size) first = size;
  guint8* head = g_malloc(9 + 4 + first);
  /* The literal is split after \x7f because the F of "FLAC" is a hex digit and would be read as
     part of the escape. The last two of these nine bytes are the header count, filled in once the
     blocks have been counted. */
  memcpy(head, "\x7f" "FLAC\x01\x00\x00\x00", 9);
  memcpy(head + 9, "fLaC", 4);
  memcpy(head + 13, config, first);
  head[13] &= 0x7F; /* further blocks may follow */
  uint32_t pos = first, others = 0;
  GPtrArray* rest = g_ptr_array_new();
  /* Each round needs a full 4-byte block header. A block that claims more than what remains ends
     the walk, and the blocks gathered before it are kept. Since pos never exceeds size, size - pos
     cannot wrap. */
  while (pos + 4 <= size) {
    uint32_t len = ((config[pos + 1] << 16) | (config[pos + 2] << 8) | config[pos + 3]) + 4;
    if (len > size - pos) break;
    g_ptr_array_add(rest, make_buffer(config + pos, len));
    others++;
    pos += len;
  }
  /* The count is stored as 16 bits, high byte first: three further blocks give 00 03. */
  head[7] = (guint8)(others >> 8);
  head[8] = (guint8)others;
  /* With no block after it, STREAMINFO is itself the last one, so the bit cleared above is set
     again. */
  if (others == 0) head[13] |= 0x80;
  g_value_init(&value, GST_TYPE_BUFFER);
  /* The buffer takes over head and frees it with g_free, so head must not be freed here. */
  GstBuffer* hb = gst_buffer_new_wrapped(head, 13 + first);
  GST_BUFFER_FLAG_SET(hb, GST_BUFFER_FLAG_HEADER);
  gst_value_set_buffer(&value, hb);
  gst_value_array_append_value(&array, &value);
  /* Appending copied the value, so it is unset, which also zeroes it as the next g_value_init
     requires. */
  g_value_unset(&value);
  gst_buffer_unref(hb);
  for (guint i = 0; i < rest->len; ++i) {
    GstBuffer* b = g_ptr_array_index(rest, i);
    GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_HEADER);
    g_value_init(&value, GST_TYPE_BUFFER);
    gst_value_set_buffer(&value, b);
    gst_value_array_append_value(&array, &value);
    g_value_unset(&value);
    /* The pointer array was made without a free function, so each buffer's own reference is
       dropped here; g_ptr_array_free then releases only the pointer storage. */
    gst_buffer_unref(b);
  }
  g_ptr_array_free(rest, TRUE);
  /* The structure takes over the contents of array, which is why it is not unset afterwards. */
  gst_structure_take_value(gst_caps_get_structure(caps, 0), "streamheader", &array);
  return caps;
}

/* Mapping family 0 carries no table: it is one stream, coupled when there are two channels. Other
   families add a stream count, a coupled count and one mapping byte per channel, so six channels
   need 13 + 6 = 19 bytes. A configuration that is too short gives NULL. */
static GstCaps* opus_caps(const uint8_t* c, uint32_t size) {
  /* dOps: Version, OutputChannelCount, PreSkip, InputSampleRate, OutputGain, ChannelMappingFamily[, table] */
  if (!c || size < 11) return NULL;
  uint8_t channels = c[1];
  uint32_t rate = read_be32(c + 4);
  uint8_t family = c[10];
  if (family == 0) return gst_codec_utils_opus_create_caps(rate, channels, 0, 1, channels == 2 ? 1 : 0, NULL);
  if (size < 13u + channels) return NULL;
  return gst_codec_utils_opus_create_caps(rate, channels, family, c[11], c[12], c + 13);
}

/* Picture size, frame rate (the mean sample duration), pixel aspect ratio
 * ("pasp") and colorimetry ("colr"), which decoders take from the caps when
 * the stream does not say them. */
static void video_caps_details(NqStream* s, const Mp4CodecInfo* info, GstCaps* caps) {
  if (info->width && info->height)
    gst_caps_set_simple(caps, "width", G_TYPE_INT, (int)info->width, "height", G_TYPE_INT, (int)info->height, NULL);
  Mp4SampleInfo first, last;
  memset(&first, 0, sizeof first);
  memset(&last, 0, sizeof last);
  /* The check on sample_count also protects the sample_count - 1 index and the division below. The
     last comparison keeps the subtraction from going below zero. */
  if (s->sample_count && nqmp4coretrack_get_sample_info(s->track, 0, &first) == MP4_OK &&
      nqmp4coretrack_get_sample_info(s->track, s->sample_count - 1, &last) == MP4_OK &&
      last.dts + last.duration > first.dts) {
    gint n = 0, d = 1;
    GstClockTime span = nq_to_ns(last.dts + last.duration - first.dts, s->timescale);
    if (s->sample_count == 1) {
      /* One sample says nothing about a rate, so no framerate field is written. */
      n = 0;
    } else if (gst_video_guess_framerate(span / s->sample_count, &n, &d)) {
      /* Reached only if the mean duration in nanoseconds could be matched to a rate. For example,
         300 samples over 10 s average 33333333 ns, which gives 30/1. */
      gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, n, d, NULL);
    }
  }
  /* info->size tells how much of the structure is filled in, so a field is read only if it ends
     within that size. A ratio with a zero term is left out. */
  if (info->size >= offsetof(Mp4CodecInfo, pixel_aspect_v) + sizeof info->pixel_aspect_v && info->pixel_aspect_h &&
      info->pixel_aspect_v)
    gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION, (int)info->pixel_aspect_h,
                        (int)info->pixel_aspect_v, NULL);
  if (info->size >= offsetof(Mp4CodecInfo, full_range) + sizeof info->full_range &&
      (!strcmp(info->colour_type, "nclx") || !strcmp(info->colour_type, "nclc"))) {
    GstVideoColorimetry c;
    c.range = info->full_range ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    c.matrix = gst_video_color_matrix_from_iso(info->matrix_coefficients);
    c.transfer = gst_video_transfer_function_from_iso(info->transfer_characteristics);
    c.primaries = gst_video_color_primaries_from_iso(info->colour_primaries);
    gchar* text = gst_video_colorimetry_to_string(&c);
    if (text) gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, text, NULL);
    /* The caps hold their own copy of the string, and g_free accepts NULL. */
    g_free(text);
  }
}

/* The caller owns the returned caps. info->format must hold at least four characters, since they
   are read before any check. */
GstCaps* nq_caps_for_track(NqStream* s, const Mp4CodecInfo* info) {
  const char* f = info->format;
  GstCaps* caps = NULL;
  uint32_t fourcc = GST_MAKE_FOURCC(f[0], f[1], f[2], f[3]);
  if (info->scheme[0]) return NULL; /* protected: nothing here can decrypt it */
  if (!strcmp(f, "avc1") || !strcmp(f, "avc2") || !strcmp(f, "avc3") || !strcmp(f, "avc4")) {
    caps = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING,
                               (!strcmp(f, "avc3") || !strcmp(f, "avc4")) ? "avc3" : "avc", "alignment", G_TYPE_STRING,
                               "au", NULL);
    caps_set_buffer(caps, "codec_data", info->config, info->config_size);
    /* Skips the version byte of the avcC record, so that the helper starts at the profile,
       compatibility and level bytes; that makes four bytes the minimum. */
    if (info->config && info->config_size >= 4)
      gst_codec_utils_h264_caps_set_level_and_profile(caps, info->config + 1, info->config_size - 1);
  } else if (!strcmp(f, "hvc1") || !strcmp(f, "hev1")) {
    /* The entry type doubles as the stream-format value, as GStreamer uses the same two names. */
    caps = gst_caps_new_simple("video/x-h265", "stream-format", G_TYPE_STRING, f, "alignment", G_TYPE_STRING, "au",
                               NULL);
    caps_set_buffer(caps, "codec_data", info->config, info->config_size);
  } else if (!strcmp(f, "av01")) {
    caps = gst_caps_new_simple("video/x-av1", "stream-format", G_TYPE_STRING, "obu-stream", "alignment",
                               G_TYPE_STRING, "tu", NULL);
    caps_set_buffer(caps, "codec_data", info->config, info->config_size);
  } else if (!strcmp(f, "vp09")) {
    caps = gst_caps_new_empty_simple("video/x-vp9");
  } else if (!strcmp(f, "vp08")) {
    caps = gst_caps_new_empty_simple("video/x-vp8");
  } else if (!strcmp(f, "mp4v")) {
    caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN, FALSE,
                               NULL);
    caps_set_buffer(caps, "codec_data", info->config, info->config_size);
  } else if (!strcmp(f, "jpeg")) {
    caps = gst_caps_new_empty_simple("image/jpeg");
  } else if (!strcmp(f, "mp4a")) {
    /* The library's reading of the ES descriptor: its object type, the
     * DecoderSpecificInfo as the configuration, and for MPEG-4 audio the
     * rate and channels of the AudioSpecificConfig. */
    caps = mp4a_caps(info->object_type, info->config, info->config_size, info->sample_rate, info->channels,
                     info->object_type == 0x40 && info->config_size >= 2);
  } else if (!strcmp(f, ".mp3")) {
    /* An ".mp3" entry has no descriptor, so the layer 3 object type is passed in its place to
       share that branch. */
    caps = mp4a_caps(0x6B, NULL, 0, info->sample_rate, info->channels, FALSE);
  } else if (!strcmp(f, "ac-3") || !strcmp(f, "ec-3")) {
    caps = gst_caps_new_simple(f[0] == 'a' ? "audio/x-ac3" : "audio/x-eac3", "framed", G_TYPE_BOOLEAN, TRUE, NULL);
    if (info->sample_rate) gst_caps_set_simple(caps, "rate", G_TYPE_INT, (int)info->sample_rate, NULL);
    if (info->channels) gst_caps_set_simple(caps, "channels", G_TYPE_INT, (int)info->channels, NULL);
  } else if (!strcmp(f, "Opus")) {
    caps = opus_caps(info->config, info->config_size);
  } else if (!strcmp(f, "fLaC")) {
    caps = flac_caps(info->config, info->config_size, info->sample_rate, info->channels);
  } else if (!strcmp(f, "alac")) {
    caps = gst_caps_new_empty_simple("audio/x-alac");
    if (info->config && info->config_size) {
      /* Decoders take the whole "alac" box: size, type, version and flags, then the configuration. */
      gsize n = 12 + info->config_size;
      /* Zeroed memory supplies the version and flags at bytes 8 to 11. A 24-byte configuration
         makes a 36-byte box. */
      guint8* box = g_malloc0(n);
      GST_WRITE_UINT32_BE(box, (guint32)n);
      memcpy(box + 4, "alac", 4);
      memcpy(box + 12, info->config, info->config_size);
      GstBuffer* buf = gst_buffer_new_wrapped(box, n);
      gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, buf, NULL);
      gst_buffer_unref(buf);
    }
    if (info->sample_rate) gst_caps_set_simple(caps, "rate", G_TYPE_INT, (int)info->sample_rate, NULL);
    if (info->channels) gst_caps_set_simple(caps, "channels", G_TYPE_INT, (int)info->channels, NULL);
  } else if (!strcmp(f, "samr")) {
    caps = gst_caps_new_simple("audio/AMR", "rate", G_TYPE_INT, 8000, "channels", G_TYPE_INT, 1, NULL);
  } else if (!strcmp(f, "sawb")) {
    caps = gst_caps_new_simple("audio/AMR-WB", "rate", G_TYPE_INT, 16000, "channels", G_TYPE_INT, 1, NULL);
  } else {
    /* Also the end of the line for unknown formats, for which pcm_caps returns NULL. */
    caps = pcm_caps(fourcc, info->bits_per_sample, info->sample_rate, info->channels);
  }
  if (caps && s->is_video) video_caps_details(s, info, caps);
  return caps;
}
