#include "entry/pcm_boxes.h"

#include "box/four_cc.h"
#include "entry/config_reader.h"

namespace nq {

namespace {

// Format flags of a QuickTime version 2 sound description.
constexpr uint32_t kLpcmFloat = 1u;
constexpr uint32_t kLpcmBigEndian = 2u;

// The pcm_format values of the record (the C interface names them alike).
constexpr uint32_t kPcmInt = 1u;
constexpr uint32_t kPcmFloat = 2u;

}  // namespace

Mp4Status ReadPcmConfiguration(const uint8_t* payload, size_t size, CodecConfiguration* out) {
  ByteReader r(payload, size);
  uint8_t flags = 0, sample_size = 0;
  NQ_RETURN_IF_FAILED(r.U8(&flags));
  NQ_RETURN_IF_FAILED(r.U8(&sample_size));
  out->has_pcmc = true;
  out->pcm_little_endian = flags & 1u;
  out->pcm_sample_size = sample_size;
  return MP4_OK;
}

Mp4Status ReadEndianness(const uint8_t* payload, size_t size, CodecFields* out) {
  ByteReader r(payload, size);
  uint16_t little = 0;
  NQ_RETURN_IF_FAILED(r.U16(&little));
  out->enda = little != 0 ? 1 : 0;
  return MP4_OK;
}

bool IsPcmEntry(uint32_t type) {
  switch (type) {
    case FourCC("ipcm"): case FourCC("fpcm"): case FourCC("lpcm"): case FourCC("twos"): case FourCC("sowt"):
    case FourCC("in24"): case FourCC("in32"): case FourCC("fl32"): case FourCC("fl64"): case FourCC("raw "):
      return true;
    default:
      return false;
  }
}

void DescribePcm(CodecFields* out) {
  // Without "enda" the QuickTime types are big endian.
  uint32_t quicktime_little = out->enda == 1 ? 1u : 0u;
  uint32_t format = 0, bits = 0, little = 0;
  switch (out->format) {
    case FourCC("ipcm"):
    case FourCC("fpcm"):
      if (!out->has_pcmc) return;
      format = out->format == FourCC("fpcm") ? kPcmFloat : kPcmInt;
      bits = out->pcm_sample_size;
      little = out->pcm_little_endian;
      break;
    case FourCC("lpcm"):
      if (!out->lpcm_flags_read) return;
      format = (out->lpcm_flags & kLpcmFloat) != 0 ? kPcmFloat : kPcmInt;
      bits = out->bits_per_sample;
      little = (out->lpcm_flags & kLpcmBigEndian) != 0 ? 0u : 1u;
      break;
    case FourCC("twos"):
      format = kPcmInt, bits = out->bits_per_sample, little = 0;
      break;
    case FourCC("sowt"):
      format = kPcmInt, bits = out->bits_per_sample, little = 1;
      break;
    case FourCC("raw "):
      // Unsigned 8-bit samples: no byte order to tell.
      format = kPcmInt, bits = 8, little = 0;
      break;
    case FourCC("in24"):
      format = kPcmInt, bits = 24, little = quicktime_little;
      break;
    case FourCC("in32"):
      format = kPcmInt, bits = 32, little = quicktime_little;
      break;
    case FourCC("fl32"):
      format = kPcmFloat, bits = 32, little = quicktime_little;
      break;
    case FourCC("fl64"):
      format = kPcmFloat, bits = 64, little = quicktime_little;
      break;
    default:
      return;
  }
  out->pcm_format = format;
  out->pcm_sample_size = bits;
  out->pcm_little_endian = little;
  // The entry's sample size field says 16 for these types in version 1
  // sound descriptions; the type says the real size.
  if (bits != 0) out->bits_per_sample = bits;
}

}  // namespace nq
