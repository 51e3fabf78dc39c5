#include "entry/iamf_configuration_box.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

namespace {

constexpr uint32_t kCodecConfigObu = 0;
constexpr uint32_t kSequenceHeaderObu = 31;

// Unsigned LEB128 of at most 8 bytes, as the OBUs code their sizes; a
// value beyond 32 bits is an error (nothing in a configuration is that big).
Mp4Status Leb128(ByteReader& r, uint32_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t byte = 0;
    NQ_RETURN_IF_FAILED(r.U8(&byte));
    v |= uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      if (v > UINT32_MAX) return MP4_ERROR;
      *value = static_cast<uint32_t>(v);
      return MP4_OK;
    }
  }
  return MP4_ERROR;
}

// The rate a codec configuration OBU's decoder_config says: ipcm's field,
// FLAC's STREAMINFO, 48 kHz for Opus (IAMF decodes Opus at that rate).
void RateOf(uint32_t codec, ByteReader r, CodecConfiguration* out) {
  if (codec == FourCC("Opus")) {
    out->sample_rate = 48000;
  } else if (codec == FourCC("ipcm")) {
    uint8_t flags = 0, sample_size = 0;
    uint32_t rate = 0;
    if (r.U8(&flags) == MP4_OK && r.U8(&sample_size) == MP4_OK && r.U32(&rate) == MP4_OK) {
      out->sample_rate = rate;
      out->bits_per_sample = sample_size;
    }
  } else if (codec == FourCC("fLaC")) {
    // METADATA_BLOCK_HEADER (4 bytes), then STREAMINFO: two 16-bit and two
    // 24-bit sizes, then the 20-bit rate.
    const uint8_t* info = nullptr;
    if (r.Skip(4) == MP4_OK && r.Skip(10) == MP4_OK && r.Bytes(3, &info) == MP4_OK) {
      out->sample_rate = (uint32_t{info[0]} << 12) | (uint32_t{info[1]} << 4) | (info[2] >> 4);
    }
  }
}

}  // namespace

Mp4Status ReadIamfConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t version = 0;
  uint32_t obus_size = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  NQ_RETURN_IF_FAILED(Leb128(r, &obus_size));
  if (version != 1) return MP4_ERROR;
  if (obus_size > r.Left()) return MP4_END_OF_FILE;
  const uint8_t* obus = r.Here();
  ByteReader o(obus, obus_size);
  bool have_header = false, have_codec = false;
  uint32_t primary = 0, additional = 0, codec = 0;
  uint8_t aac_object_type = 0;
  // Each OBU takes at least its header byte and size: the walk ends.
  while (o.Left() > 0 && !(have_header && have_codec)) {
    uint8_t header = 0;
    uint32_t obu_size = 0;
    NQ_RETURN_IF_FAILED(o.U8(&header));
    NQ_RETURN_IF_FAILED(Leb128(o, &obu_size));
    const uint8_t* body = nullptr;
    NQ_RETURN_IF_FAILED(o.Bytes(obu_size, &body));
    ByteReader b(body, obu_size);
    uint32_t type = header >> 3, skip = 0;
    if ((header & 0x02) != 0) {  // trimming status: two sizes
      NQ_RETURN_IF_FAILED(Leb128(b, &skip));
      NQ_RETURN_IF_FAILED(Leb128(b, &skip));
    }
    if ((header & 0x01) != 0) {  // extension header
      NQ_RETURN_IF_FAILED(Leb128(b, &skip));
      NQ_RETURN_IF_FAILED(b.Skip(skip));
    }
    if (type == kSequenceHeaderObu && !have_header) {
      uint32_t code = 0;
      uint8_t p = 0, a = 0;
      NQ_RETURN_IF_FAILED(b.U32(&code));
      NQ_RETURN_IF_FAILED(b.U8(&p));
      NQ_RETURN_IF_FAILED(b.U8(&a));
      if (code != FourCC("iamf")) return MP4_ERROR;
      primary = p, additional = a, have_header = true;
    } else if (type == kCodecConfigObu && !have_codec) {
      uint32_t id = 0, samples_per_frame = 0;
      NQ_RETURN_IF_FAILED(Leb128(b, &id));
      NQ_RETURN_IF_FAILED(b.U32(&codec));
      NQ_RETURN_IF_FAILED(Leb128(b, &samples_per_frame));
      NQ_RETURN_IF_FAILED(b.Skip(2));  // audio roll distance
      if (codec == FourCC("mp4a")) {
        // A DecoderConfigDescriptor (tag 4, size, 13 fixed bytes), then the
        // DecoderSpecificInfo whose first 5 bits are the AAC object type.
        uint8_t tag = 0;
        if (b.U8(&tag) == MP4_OK && tag == 0x04) {
          uint8_t len = 0x80;
          while ((len & 0x80) != 0 && b.U8(&len) == MP4_OK) {}
          uint8_t dsi_tag = 0, first = 0;
          if (b.Skip(13) == MP4_OK && b.U8(&dsi_tag) == MP4_OK && dsi_tag == 0x05) {
            len = 0x80;
            while ((len & 0x80) != 0 && b.U8(&len) == MP4_OK) {}
            if (b.U8(&first) == MP4_OK) aac_object_type = static_cast<uint8_t>(first >> 3);
          }
        }
      } else {
        RateOf(codec, b, out);
      }
      have_codec = true;
    }
  }
  if (!have_header || !have_codec) return MP4_ERROR;
  if (codec == FourCC("mp4a")) {
    SetCodecs(out, "iamf.%03u.%03u.mp4a.40.%u", primary, additional, aac_object_type != 0 ? aac_object_type : 2u);
  } else {
    SetCodecs(out, "iamf.%03u.%03u.%s", primary, additional, FourCCText(codec).text);
  }
  return MP4_OK;
}

}  // namespace nq
