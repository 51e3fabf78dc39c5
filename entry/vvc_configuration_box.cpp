#include "entry/vvc_configuration_box.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

namespace {

constexpr uint32_t kOpiNut = 12;  // these two types carry one unit and no count
constexpr uint32_t kDciNut = 13;

// RFC 4648 base32 without padding.
void AppendBase32(CodecFields* out, const uint8_t* bytes, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  uint32_t buffer = 0, held = 0;
  for (size_t i = 0; i < n; ++i) {
    buffer = (buffer << 8) | bytes[i];
    held += 8;
    while (held >= 5) {
      AppendCodecs(out, "%c", kAlphabet[(buffer >> (held - 5)) & 31u]);
      held -= 5;
    }
    buffer &= (1u << held) - 1;
  }
  if (held != 0) AppendCodecs(out, "%c", kAlphabet[(buffer << (5 - held)) & 31u]);
}

// The VvcPTLRecord: profile, tier, level, the constraint bytes (from the
// frame-only flag on) and the sub-profiles, written as the codecs string.
Mp4Status ReadProfileTierLevel(BitReader& r, uint32_t sublayers, uint32_t format, CodecConfiguration* out) {
  uint32_t skip = 0, constraint_bytes = 0, profile = 0, tier = 0, level = 0;
  NQ_RETURN_IF_FAILED(r.Bits(2, &skip));
  NQ_RETURN_IF_FAILED(r.Bits(6, &constraint_bytes));
  NQ_RETURN_IF_FAILED(r.Bits(7, &profile));
  NQ_RETURN_IF_FAILED(r.Bits(1, &tier));
  NQ_RETURN_IF_FAILED(r.Bits(8, &level));
  uint8_t constraints[63] = {};
  for (uint32_t i = 0; i < constraint_bytes; ++i) {
    uint32_t byte = 0;
    NQ_RETURN_IF_FAILED(r.Bits(8, &byte));
    constraints[i] = static_cast<uint8_t>(byte);
  }
  uint32_t present = 0;
  if (sublayers > 1) {
    // One flag per sub-layer below the top, padded to 8 bits; then the
    // levels of those flagged.
    NQ_RETURN_IF_FAILED(r.Bits(sublayers - 1, &present));
    NQ_RETURN_IF_FAILED(r.Bits(8 - (sublayers - 1), &skip));
    for (uint32_t i = 0; i + 1 < sublayers; ++i) {
      if ((present >> i) & 1u) NQ_RETURN_IF_FAILED(r.Bits(8, &skip));
    }
  }
  uint32_t sub_profiles = 0;
  NQ_RETURN_IF_FAILED(r.Bits(8, &sub_profiles));
  uint32_t sub[255] = {};
  for (uint32_t i = 0; i < sub_profiles; ++i) NQ_RETURN_IF_FAILED(r.Bits(32, &sub[i]));
  out->profile = profile;
  out->tier = tier;
  out->level = level;
  SetCodecs(out, "%s.%u.%c%u", FourCCText(format).text, profile, tier != 0 ? 'H' : 'L', level);
  if (constraint_bytes != 0) {
    AppendCodecs(out, ".C");
    AppendBase32(out, constraints, constraint_bytes);
  }
  for (uint32_t i = 0; i < sub_profiles; ++i) AppendCodecs(out, i == 0 ? ".S%X" : "+%X", sub[i]);
  return MP4_OK;
}

// Everything after the length size: the stream's description and its
// parameter sets.
Mp4Status ReadRest(BitReader& r, bool ptl_present, uint32_t format, CodecConfiguration* out) {
  uint32_t skip = 0;
  if (ptl_present) {
    uint32_t sublayers = 0, chroma = 0, depth = 0;
    NQ_RETURN_IF_FAILED(r.Bits(9, &skip));  // ols_idx
    NQ_RETURN_IF_FAILED(r.Bits(3, &sublayers));
    NQ_RETURN_IF_FAILED(r.Bits(2, &skip));  // constant frame rate
    NQ_RETURN_IF_FAILED(r.Bits(2, &chroma));
    NQ_RETURN_IF_FAILED(r.Bits(3, &depth));
    NQ_RETURN_IF_FAILED(r.Bits(5, &skip));
    NQ_RETURN_IF_FAILED(ReadProfileTierLevel(r, sublayers, format, out));
    NQ_RETURN_IF_FAILED(r.Bits(32, &skip));  // maximum picture width and height
    NQ_RETURN_IF_FAILED(r.Bits(16, &skip));  // average frame rate
    out->bit_depth = depth + 8;
  } else {
    SetCodecs(out, "%s", FourCCText(format).text);
  }
  uint32_t arrays = 0;
  NQ_RETURN_IF_FAILED(r.Bits(8, &arrays));
  ByteBuffer annexb;
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  for (uint32_t a = 0; a < arrays; ++a) {
    uint32_t type = 0, count = 1;
    NQ_RETURN_IF_FAILED(r.Bits(3, &skip));
    NQ_RETURN_IF_FAILED(r.Bits(5, &type));
    if (type != kDciNut && type != kOpiNut) NQ_RETURN_IF_FAILED(r.Bits(16, &count));
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      NQ_RETURN_IF_FAILED(r.Bits(16, &length));
      if (length == 0 || length * 8u > r.BitsLeft()) return MP4_END_OF_FILE;
      NQ_RETURN_IF_FAILED(annexb.Append(kStart, 4));
      for (uint32_t j = 0; j < length; ++j) {
        uint32_t byte = 0;
        NQ_RETURN_IF_FAILED(r.Bits(8, &byte));
        auto b = static_cast<uint8_t>(byte);
        NQ_RETURN_IF_FAILED(annexb.Append(&b, 1));
      }
    }
  }
  out->annexb.Take(annexb);
  return MP4_OK;
}

}  // namespace

Mp4Status ReadVvcConfiguration(const uint8_t* payload, size_t size, uint32_t format, CodecConfiguration* out) {
  // The first byte: five reserved bits, LengthSizeMinusOne (2 bits), then
  // ptl_present_flag.
  BitReader r(payload, size);
  uint32_t reserved = 0, length_size_minus_one = 0, ptl_present = 0;
  NQ_RETURN_IF_FAILED(r.Bits(5, &reserved));
  NQ_RETURN_IF_FAILED(r.Bits(2, &length_size_minus_one));
  NQ_RETURN_IF_FAILED(r.Bits(1, &ptl_present));
  out->nal_length_size = length_size_minus_one + 1;
  // The length size is what reading the samples needs; the rest names the
  // stream. A record cut short after the first byte keeps its length size
  // and the bytes, with no codecs string and no parameter sets.
  CodecConfiguration rest;
  static_cast<CodecFields&>(rest) = *out;
  if (ReadRest(r, ptl_present != 0, format, &rest) == MP4_OK) {
    static_cast<CodecFields&>(*out) = rest;
    out->annexb.Take(rest.annexb);
  }
  return MP4_OK;
}

}  // namespace nq
