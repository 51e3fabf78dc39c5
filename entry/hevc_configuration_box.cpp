#include "entry/hevc_configuration_box.h"

#include "entry/config_reader.h"

namespace nq {

namespace {

// Appends one NAL unit of `reader` (16-bit length, then the bytes) behind a
// start code. An empty unit is malformed: no decoder takes it.
Mp4Status AppendNal(ByteReader& reader, ByteBuffer& annexb) {
  uint16_t length = 0;
  NQ_RETURN_IF_FAILED(reader.U16(&length));
  if (length == 0) return MP4_ERROR;
  const uint8_t* bytes = nullptr;
  NQ_RETURN_IF_FAILED(reader.Bytes(length, &bytes));
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  NQ_RETURN_IF_FAILED(annexb.Append(kStart, 4));
  return annexb.Append(bytes, length);
}

}  // namespace

Mp4Status ReadHevcConfiguration(const uint8_t* payload, size_t size, uint32_t format, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t version = 0, profile_byte = 0, level = 0, b = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  if (version != 1) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(r.U8(&profile_byte));
  uint32_t compatibility = 0;
  NQ_RETURN_IF_FAILED(r.U32(&compatibility));
  const uint8_t* constraints = nullptr;
  NQ_RETURN_IF_FAILED(r.Bytes(6, &constraints));
  NQ_RETURN_IF_FAILED(r.U8(&level));
  NQ_RETURN_IF_FAILED(r.Skip(4));  // segmentation, parallelism, chroma format
  NQ_RETURN_IF_FAILED(r.U8(&b));
  uint32_t bit_depth = (b & 7u) + 8;
  NQ_RETURN_IF_FAILED(r.Skip(3));  // chroma bit depth, average frame rate
  NQ_RETURN_IF_FAILED(r.U8(&b));
  uint32_t length_size = (b & 3u) + 1;
  uint8_t arrays = 0;
  NQ_RETURN_IF_FAILED(r.U8(&arrays));
  ByteBuffer annexb;
  for (uint32_t i = 0; i < arrays; ++i) {
    uint8_t type = 0;
    uint16_t count = 0;
    NQ_RETURN_IF_FAILED(r.U8(&type));
    NQ_RETURN_IF_FAILED(r.U16(&count));
    for (uint32_t j = 0; j < count; ++j) NQ_RETURN_IF_FAILED(AppendNal(r, annexb));
  }
  out->profile = profile_byte & 0x1Fu;
  out->tier = (profile_byte >> 5) & 1u;
  out->level = level;
  out->bit_depth = bit_depth;
  out->nal_length_size = length_size;
  out->annexb.Take(annexb);
  // ISO/IEC 14496-15 Annex E: profile space as a letter, the compatibility
  // flags bit-reversed in hexadecimal, tier and level, then the constraint
  // bytes up to the last nonzero one.
  uint32_t reversed = 0;
  for (int i = 0; i < 32; ++i) reversed |= ((compatibility >> i) & 1u) << (31 - i);
  uint32_t space = profile_byte >> 6;
  char space_letter[2] = {space != 0 ? static_cast<char>('A' + space - 1) : '\0', '\0'};
  SetCodecs(out, "%s.%s%u.%X.%c%u", FourCCText(format).text, space_letter, out->profile, reversed,
            out->tier != 0 ? 'H' : 'L', level);
  int last = 5;
  while (last >= 0 && constraints[last] == 0) --last;
  for (int i = 0; i <= last; ++i) AppendCodecs(out, ".%02X", constraints[i]);
  return MP4_OK;
}

Mp4Status ReadAvcConfiguration(const uint8_t* payload, size_t size, uint32_t format, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t version = 0, profile = 0, compatibility = 0, level = 0, b = 0;
  NQ_RETURN_IF_FAILED(r.U8(&version));
  if (version != 1) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(r.U8(&profile));
  NQ_RETURN_IF_FAILED(r.U8(&compatibility));
  NQ_RETURN_IF_FAILED(r.U8(&level));
  NQ_RETURN_IF_FAILED(r.U8(&b));
  uint32_t length_size = (b & 3u) + 1;
  ByteBuffer annexb;
  NQ_RETURN_IF_FAILED(r.U8(&b));
  for (uint32_t i = 0; i < (b & 31u); ++i) NQ_RETURN_IF_FAILED(AppendNal(r, annexb));
  NQ_RETURN_IF_FAILED(r.U8(&b));
  for (uint32_t i = 0; i < b; ++i) NQ_RETURN_IF_FAILED(AppendNal(r, annexb));
  out->profile = profile;
  out->level = level;
  out->nal_length_size = length_size;
  out->bit_depth = 8;
  // The High profiles say their bit depth after the picture parameter sets.
  if ((profile == 100 || profile == 110 || profile == 122 || profile == 244) && r.Left() >= 3) {
    uint8_t chroma = 0, luma = 0;
    NQ_RETURN_IF_FAILED(r.U8(&chroma));
    NQ_RETURN_IF_FAILED(r.U8(&luma));
    out->bit_depth = (luma & 7u) + 8;
  }
  out->annexb.Take(annexb);
  SetCodecs(out, "%s.%02X%02X%02X", FourCCText(format).text, profile, compatibility, level);
  return MP4_OK;
}

}  // namespace nq
