#include "entry/codec_configuration.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "box/box.h"
#include "entry/ac3_specific_boxes.h"
#include "entry/ac4_specific_box.h"
#include "entry/alac_specific_box.h"
#include "entry/amr_specific_box.h"
#include "entry/av1_configuration_box.h"
#include "entry/child_boxes.h"
#include "entry/config_reader.h"
#include "entry/dolby_vision_box.h"
#include "entry/dts_specific_boxes.h"
#include "entry/entry_property_boxes.h"
#include "entry/flac_specific_box.h"
#include "entry/h263_specific_box.h"
#include "entry/hdr_boxes.h"
#include "entry/hevc_configuration_box.h"
#include "entry/iamf_configuration_box.h"
#include "entry/mpeg4_decoder_config.h"
#include "entry/mpegh_configuration_box.h"
#include "entry/opus_specific_box.h"
#include "entry/pcm_boxes.h"
#include "entry/protection_scheme_info_box.h"
#include "entry/sample_entry.h"
#include "entry/vp_configuration_box.h"
#include "entry/vvc_configuration_box.h"
#include "platform/nq_memory.h"

namespace nq {

namespace {

// An entry larger than this holds no configuration a decoder would take;
// it is not read into memory.
constexpr uint64_t kMaxEntrySize = 16u << 20;

// QuickTime puts the configuration one "wave" down; nothing puts it deeper,
// and a file nesting "wave" boxes without end must not exhaust the stack.
constexpr int kMaxWaveDepth = 2;

struct Walk {
  CodecConfiguration* out;
  bool found = false;          // a configuration box was taken
  Mp4Status status = MP4_OK;   // of that box
  int depth = 0;               // "wave" boxes entered

  // Runs a configuration reader on a scratch copy, so that a failure leaves
  // nothing of the box behind. The record's bytes (and parameter sets) are
  // those of the last box taken.
  template <class Reader>
  Mp4Status Take(const uint8_t* payload, size_t size, Reader&& read, bool keep_bytes = true) {
    CodecConfiguration scratch;
    // The reader sees the fields set so far, but the two byte buffers are not copied.
    static_cast<CodecFields&>(scratch) = *out;
    Mp4Status s = keep_bytes ? scratch.config.Assign(payload, size) : MP4_OK;
    if (s == MP4_OK) s = read(payload, size, &scratch);
    found = true;
    status = s;
    if (s == MP4_OK) {
      // Reached only on success. The buffers are moved even when empty, so nothing of an earlier
      // box's bytes survives beside the new fields.
      static_cast<CodecFields&>(*out) = scratch;
      out->config.Take(scratch.config);
      out->annexb.Take(scratch.annexb);
    }
    return MP4_OK;
  }

  // Boxes whose payload begins with a version/flags word.
  static bool VersionOf(const uint8_t*& payload, size_t& size, uint8_t* version) {
    // Both references are advanced past the word, so the reader called next sees only the body; a
    // payload that is too short leaves them unchanged.
    if (size < 4) return false;
    *version = payload[0];
    payload += 4;
    size -= 4;
    return true;
  }

  Mp4Status Child(uint32_t type, const uint8_t* p, size_t n) {
    uint32_t format = out->format;
    uint8_t version = 0;
    switch (type) {
      case FourCC("avcC"):
        return Take(p, n, [format](const uint8_t* d, size_t s, CodecConfiguration* c) {
          return ReadAvcConfiguration(d, s, format, c);
        });
      case FourCC("hvcC"):
        return Take(p, n, [format](const uint8_t* d, size_t s, CodecConfiguration* c) {
          return ReadHevcConfiguration(d, s, format, c);
        });
      case FourCC("av1C"):
        return Take(p, n, ReadAv1Configuration);
      case FourCC("dOps"):
        return Take(p, n, ReadOpusConfiguration);
      case FourCC("dac3"):
        return Take(p, n, ReadAc3Configuration);
      case FourCC("dec3"):
        return Take(p, n, ReadEac3Configuration);
      case FourCC("damr"):
        return Take(p, n, [format](const uint8_t* d, size_t s, CodecConfiguration* c) {
          return ReadAmrConfiguration(d, s, format, c);
        });
      case FourCC("dac4"):
        return Take(p, n, ReadAc4Configuration);
      case FourCC("mhaC"):
        return Take(p, n, [format](const uint8_t* d, size_t s, CodecConfiguration* c) {
          return ReadMpeghConfiguration(d, s, format, c);
        });
      case FourCC("iacb"):
        return Take(p, n, ReadIamfConfiguration);
      case FourCC("ddts"):
        return Take(p, n, ReadDtsConfiguration);
      case FourCC("udts"):
        return Take(p, n, ReadDtsUhdConfiguration);
      case FourCC("d263"):
        return Take(p, n, ReadH263Configuration);
      case FourCC("dmlp"):
        // Kept for the decoder; the entry already says rate and channels.
        return Take(p, n, [](const uint8_t*, size_t, CodecConfiguration*) { return MP4_OK; });
      case FourCC("vvcC"):
      case FourCC("pcmC"):
      case FourCC("vpcC"):
      case FourCC("dfLa"):
      case FourCC("alac"):
      case FourCC("esds"): {
        if (!VersionOf(p, n, &version)) {
          found = true;
          status = MP4_END_OF_FILE;
          return MP4_OK;
        }
        if (type == FourCC("vvcC")) {
          return Take(p, n, [format](const uint8_t* d, size_t s, CodecConfiguration* c) {
            return ReadVvcConfiguration(d, s, format, c);
          });
        }
        if (type == FourCC("pcmC")) return Take(p, n, ReadPcmConfiguration);
        if (type == FourCC("vpcC")) {
          return Take(p, n, [version, format](const uint8_t* d, size_t s, CodecConfiguration* c) {
            return ReadVpConfiguration(version, d, s, format, c);
          });
        }
        if (type == FourCC("dfLa")) return Take(p, n, ReadFlacConfiguration);
        if (type == FourCC("alac")) return Take(p, n, ReadAlacConfiguration);
        // The descriptor keeps only its DecoderSpecificInfo as the bytes.
        return Take(
            p, n,
            [format](const uint8_t* d, size_t s, CodecConfiguration* c) { return ReadEsDescriptor(d, s, format, c); },
            false);
      }
      case FourCC("wave"):
        // A failure inside ends that level only.
        if (depth >= kMaxWaveDepth) return MP4_OK;
        ++depth;
        (void)ForEachChild(p, n, [this](uint32_t t, const uint8_t* d, size_t s) { return Child(t, d, s); });
        --depth;
        return MP4_OK;
      case FourCC("colr"):
        (void)ReadColourInformation(p, n, out);
        return MP4_OK;
      case FourCC("pasp"):
        (void)ReadPixelAspectRatio(p, n, out);
        return MP4_OK;
      case FourCC("btrt"):
        (void)ReadBitRate(p, n, out);
        return MP4_OK;
      // Properties beside the configuration; one that cannot be read is
      // left out, as for "colr".
      case FourCC("dvcC"):
      case FourCC("dvvC"):
      case FourCC("dvwC"):
        (void)ReadDolbyVisionConfiguration(p, n, out);
        return MP4_OK;
      case FourCC("mdcv"):
        (void)ReadMasteringDisplay(p, n, out);
        return MP4_OK;
      case FourCC("clli"):
        (void)ReadContentLightLevel(p, n, out);
        return MP4_OK;
      case FourCC("enda"):
        (void)ReadEndianness(p, n, out);
        return MP4_OK;
      default:
        return MP4_OK;
    }
  }
};

// The codecs string of formats that need no configuration to name, or
// nullptr.
const char* PlainCodecs(uint32_t format) {
  switch (format) {
    case FourCC("ac-3"):
      return "ac-3";
    case FourCC("ec-3"):
      return "ec-3";
    case FourCC("Opus"):
      return "opus";
    case FourCC("fLaC"):
      return "fLaC";
    case FourCC("alac"):
      return "alac";
    case FourCC("samr"):
      return "samr";
    case FourCC("sawb"):
      return "sawb";
    default:
      return nullptr;
  }
}

// Formats named by their entry type alone (players know no other string
// for them): DTS, TrueHD, PCM, ProRes, JPEG, H.263, QuickTime MPEG-1/2
// video, and AC-4 and MPEG-H whose configuration is missing (in band).
bool NamedByEntryType(uint32_t format) {
  switch (format) {
    case FourCC("dtsc"): case FourCC("dtse"): case FourCC("dtsh"): case FourCC("dtsl"): case FourCC("dtsx"):
    case FourCC("dtsy"): case FourCC("mlpa"):
    case FourCC("ipcm"): case FourCC("fpcm"): case FourCC("lpcm"): case FourCC("twos"): case FourCC("sowt"):
    case FourCC("in24"): case FourCC("in32"): case FourCC("fl32"): case FourCC("fl64"): case FourCC("raw "):
    case FourCC("apch"): case FourCC("apcn"): case FourCC("apcs"): case FourCC("apco"): case FourCC("ap4h"):
    case FourCC("ap4x"):
    case FourCC("jpeg"): case FourCC("mjpa"): case FourCC("mjpb"):
    case FourCC("s263"): case FourCC("h263"):
    case FourCC("m1v "): case FourCC("m2v1"): case FourCC("mpeg"): case FourCC("mp1v"): case FourCC("mp2v"):
    case FourCC("ac-4"): case FourCC("mha1"): case FourCC("mha2"): case FourCC("mhm1"): case FourCC("mhm2"):
      return true;
    default:
      return false;
  }
}

void VAppend(CodecFields* out, size_t at, const char* format, va_list args) {
  // An offset past the array would make the remaining size wrap to a huge value. Text that does
  // not fit is cut, and vsnprintf still writes the terminator.
  if (at >= sizeof out->codecs) return;
  vsnprintf(out->codecs + at, sizeof out->codecs - at, format, args);
}

}  // namespace

ByteBuffer::~ByteBuffer() { NQFree(data_); }

// Moves the allocation. `other` must give up its pointer, or both destructors would free the same
// block; without the self check the buffer would free its own data and lose it.
void ByteBuffer::Take(ByteBuffer& other) {
  if (&other == this) return;
  NQFree(data_);
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

void ByteBuffer::Clear() {
  NQFree(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// The old block is freed before the copy, so `data` must not point into this buffer.
Mp4Status ByteBuffer::Assign(const uint8_t* data, size_t size) {
  Clear();
  return Append(data, size);
}

Mp4Status ByteBuffer::Append(const uint8_t* data, size_t size) {
  if (size == 0) return MP4_OK;
  // size_ never exceeds capacity_, so this subtraction cannot wrap. With 30 of 40 bytes used,
  // appending 20 grows to 80 (doubling beats 50), while appending 100 grows to 130.
  if (size > capacity_ - size_) {
    // Doubling keeps appending parameter sets one by one linear.
    size_t want = capacity_ * 2 > size_ + size ? capacity_ * 2 : size_ + size;
    auto* grown = static_cast<uint8_t*>(NQMalloc(want));
    if (grown == nullptr) {
      // Running out of memory also drops what was gathered before, so no partial data remains
      // after MP4_ERROR.
      Clear();
      return MP4_ERROR;
    }
    if (size_ != 0) std::memcpy(grown, data_, size_);
    NQFree(data_);
    data_ = grown;
    capacity_ = want;
  }
  std::memcpy(data_ + size_, data, size);
  size_ += size;
  return MP4_OK;
}

void SetCodecs(CodecFields* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VAppend(out, 0, format, args);
  va_end(args);
}

// Writing starts at the current terminator, so `codecs` must already hold a terminated string.
void AppendCodecs(CodecFields* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VAppend(out, std::strlen(out->codecs), format, args);
  va_end(args);
}

FourCCText::FourCCText(uint32_t type) {
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xFF);
  text[4] = '\0';
}

Mp4Status ParseSampleEntry(const uint8_t* data, size_t size, EntryKind kind, CodecConfiguration* out) {
  ByteReader r(data, size);
  uint32_t size32 = 0, type = 0;
  NQ_RETURN_IF_FAILED(r.U32(&size32));
  NQ_RETURN_IF_FAILED(r.U32(&type));
  if (size32 == 1) NQ_RETURN_IF_FAILED(r.Skip(8));
  out->entry_type = type;
  out->format = type;
  NQ_RETURN_IF_FAILED(r.Skip(8));  // reserved, data reference index
  if (kind == EntryKind::kVisual) {
    out->visual = true;
    NQ_RETURN_IF_FAILED(r.Skip(16));
    uint16_t w = 0, h = 0;
    NQ_RETURN_IF_FAILED(r.U16(&w));
    NQ_RETURN_IF_FAILED(r.U16(&h));
    out->width = w;
    out->height = h;
    NQ_RETURN_IF_FAILED(r.Skip(50));
  } else if (kind == EntryKind::kAudio) {
    out->audio = true;
    uint16_t version = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    NQ_RETURN_IF_FAILED(r.U16(&version));
    NQ_RETURN_IF_FAILED(r.Skip(6));
    NQ_RETURN_IF_FAILED(r.U16(&channels));
    NQ_RETURN_IF_FAILED(r.U16(&bits));
    NQ_RETURN_IF_FAILED(r.Skip(4));
    NQ_RETURN_IF_FAILED(r.U32(&rate));
    out->channels = channels;
    out->bits_per_sample = bits;
    out->sample_rate = rate >> 16;  // 16.16
    // TrueHD writers store the rate as a plain 32-bit integer there (rates
    // above 65535 Hz would not fit the 16.16 field).
    if (type == FourCC("mlpa") && version < 2) out->sample_rate = rate;
    if (version == 1) {
      NQ_RETURN_IF_FAILED(r.Skip(16));
    } else if (version == 2) {
      // The sound description of version 2 states rate and channels anew.
      uint64_t rate_bits = 0;
      uint32_t channels32 = 0, bits32 = 0;
      NQ_RETURN_IF_FAILED(r.Skip(4));
      NQ_RETURN_IF_FAILED(r.U64(&rate_bits));
      NQ_RETURN_IF_FAILED(r.U32(&channels32));
      NQ_RETURN_IF_FAILED(r.Skip(4));
      NQ_RETURN_IF_FAILED(r.U32(&bits32));
      uint32_t flags = 0;
      NQ_RETURN_IF_FAILED(r.U32(&flags));
      NQ_RETURN_IF_FAILED(r.Skip(8));
      out->lpcm_flags = flags;
      out->lpcm_flags_read = true;
      double rate_value = 0;
      std::memcpy(&rate_value, &rate_bits, sizeof rate_value);
      if (rate_value > 0 && rate_value < 4294967296.0) out->sample_rate = static_cast<uint32_t>(rate_value);
      out->channels = channels32;
      out->bits_per_sample = bits32;
    }
  } else if (type != FourCC("mp4s")) {
    return MP4_OK;
  }
  const uint8_t* children = r.Here();
  size_t left = r.Left();
  // The original format first: the configuration's codecs string is named
  // after it, and "sinf" usually follows the configuration.
  (void)ForEachChild(children, left, [out](uint32_t t, const uint8_t* p, size_t n) -> Mp4Status {
    if (t == FourCC("sinf")) (void)ReadProtectionSchemeInfo(p, n, out);
    return MP4_OK;
  });
  Walk walk{out};
  Mp4Status structure =
      ForEachChild(children, left, [&walk](uint32_t t, const uint8_t* p, size_t n) { return walk.Child(t, p, n); });
  if (!walk.found && structure != MP4_OK) walk.status = structure;  // a configuration box cut short
  if (walk.status != MP4_OK) {
    out->config.Clear();
    out->annexb.Clear();
    out->codecs[0] = '\0';
    out->nal_length_size = 0;
  } else if (out->codecs[0] == '\0' && PlainCodecs(out->format) != nullptr) {
    SetCodecs(out, "%s", PlainCodecs(out->format));
  } else if (out->codecs[0] == '\0' && NamedByEntryType(out->format)) {
    // Without the padding of three-letter types ("raw ", "m1v ").
    FourCCText name(out->format);
    for (int i = 3; i > 0 && name.text[i] == ' '; --i) name.text[i] = '\0';
    SetCodecs(out, "%s", name.text);
  }
  DescribePcm(out);
  NameDolbyVision(out);
  // AMR is mono at a rate fixed by its kind, whatever the entry's fields say
  // (writers copy 2 channels into them), with or without a readable "damr".
  if (out->format == FourCC("samr") || out->format == FourCC("sawb")) {
    out->channels = 1;
    out->sample_rate = out->format == FourCC("sawb") ? 16000 : 8000;
  }
  out->config_status = walk.status;
  return walk.status;
}

Mp4Status ReadCodecConfiguration(SampleEntry* entry, CodecConfiguration* out) {
  if (entry == nullptr || out == nullptr) return MP4_ERROR;
  NQfileStream* stream = entry->GetStream();
  if (stream == nullptr) return MP4_ERROR;
  EntryKind kind = EntryKind::kOther;
  // The class of the entry, not its four-character type, decides which fixed layout is parsed.
  if (dynamic_cast<VisualSampleEntry*>(entry) != nullptr) kind = EntryKind::kVisual;
  if (dynamic_cast<AudioSampleEntry*>(entry) != nullptr) kind = EntryKind::kAudio;
  uint64_t size = entry->GetSize();
  // Size 0 asks for everything up to the end of the source.
  if (entry->EndWraps()) size = 0;
  return ReadCodecConfigurationAt(stream, entry->GetStartPosition(), size, kind, out);
}

Mp4Status ReadCodecConfigurationAt(NQfileStream* stream, uint64_t start, uint64_t size, EntryKind kind,
                                   CodecConfiguration* out) {
  if (stream == nullptr || out == nullptr) return MP4_ERROR;
  uint64_t source_size = 0;
  bool known = stream->GetSourceSize(&source_size);
  if (size == 0) {
    // An open-ended entry can be measured only when the source knows its length.
    if (!known || source_size < start) return MP4_ERROR;
    size = source_size - start;
  }
  // This limit also keeps the later casts to size_t and uint32_t lossless.
  if (size > kMaxEntrySize) return MP4_ERROR;
  // Never allocate beyond what the source holds.
  if (known ? (start > source_size || size > source_size - start) : ProbeAvailable(stream, start, size) < size) {
    return MP4_END_OF_FILE;
  }
  auto* bytes = static_cast<uint8_t*>(NQMalloc(static_cast<size_t>(size)));
  if (bytes == nullptr) return MP4_ERROR;
  // Reading through a clone leaves the position of the shared stream alone.
  NQfileStream* own = stream->Clone();
  Mp4Status status = own != nullptr ? own->Seek(start) : MP4_ERROR;
  if (status == MP4_OK) status = own->ReadBytes(static_cast<uint32_t>(size), bytes);
  if (own != nullptr) own->Release();
  if (status == MP4_OK) status = ParseSampleEntry(bytes, static_cast<size_t>(size), kind, out);
  NQFree(bytes);
  return status;
}

}  // namespace nq
