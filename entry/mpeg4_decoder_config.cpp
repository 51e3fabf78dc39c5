/*
 * Digs the codec parameters out of the nested descriptors of an elementary stream.
 * ReadEsDescriptor walks the byte-aligned descriptors, stores their common fields and picks the
 * codecs string by object type; for object type 0x40 it hands the innermost bytes to
 * ReadAudioSpecificConfig, which reads them bit by bit. That parser fills a local struct and
 * copies it out only on success. ReadMpegAudioFrameHeader stands apart, since it works from a
 * frame of the stream and not from a descriptor.
 */
#include "entry/mpeg4_decoder_config.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

namespace {

constexpr uint32_t kFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};

Mp4Status ReadObjectType(BitReader& r, uint32_t* type) {
  NQ_RETURN_IF_FAILED(r.Bits(5, type));
  // 31 is an escape: six more bits extend the range, so an extension of 10 gives type 42.
  if (*type == 31) {
    uint32_t extension = 0;
    NQ_RETURN_IF_FAILED(r.Bits(6, &extension));
    *type = 32 + extension;
  }
  return MP4_OK;
}

Mp4Status ReadFrequency(BitReader& r, uint32_t* rate) {
  uint32_t index = 0;
  NQ_RETURN_IF_FAILED(r.Bits(4, &index));
  // Index 15 means the rate itself follows in 24 bits. 13 and 14 are reserved and lie past the end
  // of the table, so they must be refused before the lookup.
  if (index == 15) return r.Bits(24, rate);
  if (index >= 13) return MP4_ERROR;
  *rate = kFrequencies[index];
  return MP4_OK;
}

uint32_t ChannelsOf(uint32_t configuration) {
  // The configuration number is not always the channel count: 7 means 8 channels and 11 means 7.
  // Entries of 0 give no count, and callers must treat them as unknown.
  static const uint32_t kChannels[15] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8};
  return configuration < 15 ? kChannels[configuration] : 0;
}

// An expandable descriptor length: up to four bytes of 7 bits.
Mp4Status ReadLength(ByteReader& r, uint32_t* length) {
  // Seven bits per byte, high part first: 80 80 80 22 and a lone 22 (hex) both give 34. Four bytes
  // hold at most 28 bits, so the value cannot overflow.
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = 0;
    NQ_RETURN_IF_FAILED(r.U8(&b));
    value = (value << 7) | (b & 0x7Fu);
    if ((b & 0x80u) == 0) break;
  }
  *length = value;
  return MP4_OK;
}

}  // namespace

Mp4Status ReadAudioSpecificConfig(const uint8_t* data, size_t size, AudioSpecificConfig* out) {
  BitReader r(data, size);
  AudioSpecificConfig c;
  NQ_RETURN_IF_FAILED(ReadObjectType(r, &c.object_type));
  NQ_RETURN_IF_FAILED(ReadFrequency(r, &c.core_sample_rate));
  NQ_RETURN_IF_FAILED(r.Bits(4, &c.channel_configuration));
  // Without SBR signalling the core and output values are the same; the branches below replace
  // only what differs.
  c.core_object_type = c.object_type;
  c.sample_rate = c.core_sample_rate;
  if (c.object_type == 5 || c.object_type == 29) {
    // Explicit hierarchical signalling: the output rate, then the core type.
    c.sbr = true;
    c.ps = c.object_type == 29;
    NQ_RETURN_IF_FAILED(ReadFrequency(r, &c.sample_rate));
    NQ_RETURN_IF_FAILED(ReadObjectType(r, &c.core_object_type));
  }
  c.channels = ChannelsOf(c.channel_configuration);
  // The backward-compatible SBR signal follows a GASpecificConfig of the
  // plain AAC types: look for it only where that config can be passed over.
  uint32_t t = c.core_object_type;
  bool ga = t == 1 || t == 2 || t == 3 || t == 4 || t == 6 || t == 7;
  if (!c.sbr && ga && c.channel_configuration != 0) {
    uint32_t frame_length = 0, depends = 0, extension = 0, skip = 0;
    // This part is optional, so a failed read only ends the search for the extension and does not
    // fail the configuration.
    bool ok = r.Bits(1, &frame_length) == MP4_OK && r.Bits(1, &depends) == MP4_OK &&
              (depends == 0 || r.Bits(14, &skip) == MP4_OK) && r.Bits(1, &extension) == MP4_OK &&
              ((t != 6 && t != 20) || r.Bits(3, &skip) == MP4_OK);
    uint32_t sync = 0, ext_type = 0, present = 0;
    // Worked example: 13 10 56 E5 98 (hex) is type 2, 24000 Hz, 2 channels and three zero bits;
    // then come sync 0x2B7, type 5, the present bit and index 3, so the output rate becomes 48000
    // while the core rate stays 24000.
    if (ok && extension == 0 && r.BitsLeft() >= 16 && r.Bits(11, &sync) == MP4_OK && sync == 0x2B7 &&
        ReadObjectType(r, &ext_type) == MP4_OK && ext_type == 5 && r.Bits(1, &present) == MP4_OK && present != 0) {
      uint32_t rate = 0;
      if (ReadFrequency(r, &rate) == MP4_OK) {
        c.sbr = true;
        c.sample_rate = rate;
        uint32_t ps_sync = 0, ps = 0;
        if (r.BitsLeft() >= 12 && r.Bits(11, &ps_sync) == MP4_OK && ps_sync == 0x548 && r.Bits(1, &ps) == MP4_OK) {
          c.ps = ps != 0;
        }
      }
    }
  }
  // Parametric stereo makes two channels of one.
  if (c.ps && c.channels == 1) c.channels = 2;
  *out = c;
  return MP4_OK;
}

bool ReadMpegAudioFrameHeader(const uint8_t* data, size_t size, CodecFields* out) {
  if (size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
  uint32_t version = (data[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  uint32_t rate_index = (data[2] >> 2) & 3;
  if (version == 1 || rate_index == 3) return false;
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  // The table holds the MPEG-1 rates; index 0 is 44100, which becomes 22050 for MPEG-2 and 11025
  // for MPEG-2.5.
  uint32_t rate = kRates[rate_index];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  out->sample_rate = rate;
  out->channels = ((data[3] >> 6) & 3) == 3 ? 1 : 2;  // channel mode 3: mono
  return true;
}

Mp4Status ReadEsDescriptor(const uint8_t* payload, size_t size, uint32_t format, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t tag = 0, flags = 0;
  uint32_t length = 0;
  NQ_RETURN_IF_FAILED(r.U8(&tag));
  if (tag != 0x03) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(ReadLength(r, &length));
  NQ_RETURN_IF_FAILED(r.Skip(2));  // ES_ID
  NQ_RETURN_IF_FAILED(r.U8(&flags));
  // The flag bits announce optional fields that are stored in this order, so each must be passed
  // over in turn to land on the next tag.
  if (flags & 0x80u) NQ_RETURN_IF_FAILED(r.Skip(2));
  if (flags & 0x40u) {
    uint8_t url = 0;
    NQ_RETURN_IF_FAILED(r.U8(&url));
    NQ_RETURN_IF_FAILED(r.Skip(url));
  }
  if (flags & 0x20u) NQ_RETURN_IF_FAILED(r.Skip(2));
  NQ_RETURN_IF_FAILED(r.U8(&tag));
  if (tag != 0x04) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(ReadLength(r, &length));
  const uint8_t* body = nullptr;
  NQ_RETURN_IF_FAILED(r.Bytes(length, &body));
  // A reader of its own keeps the nested DecoderSpecificInfo within the length of this descriptor.
  ByteReader d(body, length);
  uint8_t object_type = 0, stream_type = 0;
  uint32_t buffer = 0, max_rate = 0, avg_rate = 0;
  NQ_RETURN_IF_FAILED(d.U8(&object_type));
  NQ_RETURN_IF_FAILED(d.U8(&stream_type));
  NQ_RETURN_IF_FAILED(d.U24(&buffer));
  NQ_RETURN_IF_FAILED(d.U32(&max_rate));
  NQ_RETURN_IF_FAILED(d.U32(&avg_rate));
  const uint8_t* info = nullptr;
  uint32_t info_size = 0;
  if (d.Left() > 0) {
    NQ_RETURN_IF_FAILED(d.U8(&tag));
    if (tag == 0x05) {
      NQ_RETURN_IF_FAILED(ReadLength(d, &info_size));
      NQ_RETURN_IF_FAILED(d.Bytes(info_size, &info));
    }
  }
  // Fields are stored from here on, so a later failure, such as a malformed audio configuration,
  // returns with the output partly filled.
  out->object_type = object_type;
  // The stream type is the upper six bits: 0x15 gives 5.
  out->es_stream_type = stream_type >> 2u;
  // A buffer size that is already set wins, and the two bitrates stay with it as a group.
  if (out->buffer_size == 0) {
    out->buffer_size = buffer;
    out->max_bitrate = max_rate;
    out->avg_bitrate = avg_rate;
  }
  if (info != nullptr) NQ_RETURN_IF_FAILED(out->config.Assign(info, info_size));
  bool audio = format == FourCC("mp4a") || out->audio;
  if (audio) {
    if (object_type == 0x40 || object_type == 0x66 || object_type == 0x67 || object_type == 0x68) {
      if (object_type == 0x40 && info != nullptr && info_size > 0) {
        AudioSpecificConfig asc;
        NQ_RETURN_IF_FAILED(ReadAudioSpecificConfig(info, info_size, &asc));
        out->profile = asc.object_type;
        out->sample_rate = asc.sample_rate;
        // A count of 0 is unknown, so the channels already in the output are kept.
        if (asc.channels != 0) out->channels = asc.channels;
        SetCodecs(out, "mp4a.40.%u", asc.object_type);
      } else {
        SetCodecs(out, "mp4a.%02X", object_type);
      }
    } else if (object_type == 0xA5) {
      SetCodecs(out, "ac-3");
    } else if (object_type == 0xA6) {
      SetCodecs(out, "ec-3");
    } else {
      SetCodecs(out, "mp4a.%02X", object_type);
    }
  } else if (object_type == 0x20) {
    // MPEG-4 Visual: the profile and level from the visual object sequence
    // header when the configuration starts with one.
    SetCodecs(out, "mp4v.20");
    // Start code 00 00 01 B0 is followed by the profile and level byte; 9 there gives "mp4v.20.9".
    if (info != nullptr && info_size >= 5 && info[0] == 0 && info[1] == 0 && info[2] == 1 && info[3] == 0xB0) {
      out->profile = info[4];
      AppendCodecs(out, ".%u", info[4]);
    }
  } else {
    // MPEG-1/2 video (0x60 to 0x65, 0x6A) and the rest: two lower-case hex
    // digits, as RFC 6381 writes object types.
    SetCodecs(out, "mp4v.%02x", object_type);
  }
  return MP4_OK;
}

}  // namespace nq
