/*
 * Makes AAC and H.264 samples readable outside their container. For AAC, the configuration bytes
 * pass through a bit reader into the core stream's fields, which are checked against what ADTS can
 * express and then packed into a header for a given payload size. For H.264, the length before a
 * NAL unit gives way to a start code. No state is kept between calls; results go through
 * out-parameters.
 */
#include "elementary.h"

namespace nqmp4tool {
namespace {

// The position is the 4-bit index, so 4 means 44100 Hz. 13 and 14 have no entry, and 15 announces
// an explicit rate.
constexpr uint32_t kFrequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}
  // Takes bits from the top of each byte down. A read that does not fit consumes nothing, so pos_
  // never passes bits_ and the subtraction cannot wrap.
  bool Read(unsigned n, uint32_t* v) {
    if (n > 32 || bits_ - pos_ < n) return false;
    uint32_t r = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) r = (r << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    *v = r;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
};

bool ReadObjectType(BitReader& b, uint32_t* type) {
  if (!b.Read(5, type)) return false;
  // 31 is an escape: six more bits extend the range to 32..95.
  if (*type == 31) {
    uint32_t ext;
    if (!b.Read(6, &ext)) return false;
    *type = 32 + ext;
  }
  return true;
}

bool ReadFrequency(BitReader& b, uint32_t* index, uint32_t* frequency) {
  if (!b.Read(4, index)) return false;
  if (*index == 15) return b.Read(24, frequency);
  if (*index >= 13) return false;
  *frequency = kFrequencies[*index];
  return true;
}

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

// The bytes 12 10 give type 2, index 4 (44100 Hz) and channel configuration 2. `out` is written
// only on success.
bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AudioSpecificConfig* out,
                              std::string* error) {
  if (data == nullptr || size < 2) return Fail(error, "AudioSpecificConfig missing or shorter than 2 bytes");
  BitReader b(data, size);
  AudioSpecificConfig c;
  if (!ReadObjectType(b, &c.object_type)) return Fail(error, "AudioSpecificConfig cut short");
  if (!ReadFrequency(b, &c.frequency_index, &c.sampling_frequency)) {
    return Fail(error, "AudioSpecificConfig has a reserved sampling frequency index");
  }
  if (!b.Read(4, &c.channel_configuration)) return Fail(error, "AudioSpecificConfig cut short");
  c.core_object_type = c.object_type;
  if (c.object_type == 5 || c.object_type == 29) {
    // Explicit SBR/PS: the extension rate follows, then the core object type. ADTS carries the core.
    uint32_t ext_index, ext_frequency;
    // The extension rate is read only to bring the reader to the core type behind it.
    if (!ReadFrequency(b, &ext_index, &ext_frequency) || !ReadObjectType(b, &c.core_object_type)) {
      return Fail(error, "AudioSpecificConfig cut short");
    }
  }
  *out = c;
  return true;
}

bool IsAacObjectType(uint32_t object_type) {
  return object_type == 0x40 || (object_type >= 0x66 && object_type <= 0x68);
}

bool MakeAdtsParams(uint32_t object_type, const uint8_t* config, size_t size, AdtsParams* out,
                    std::string* error) {
  if (!IsAacObjectType(object_type)) return Fail(error, "not an AAC stream");
  AudioSpecificConfig asc;
  if (!ParseAudioSpecificConfig(config, size, &asc, error)) return false;
  uint32_t type = asc.core_object_type;
  // 0x67 gives type 2; rate and channels still come from the configuration.
  if (object_type != 0x40) type = object_type - 0x66 + 1;  // MPEG-2 AAC Main, LC, SSR
  // The profile field has two bits, so types 1..4 become 0..3.
  if (type < 1 || type > 4) return Fail(error, "audio object type does not fit an ADTS header");
  uint32_t index = asc.frequency_index;
  // An explicit rate passes if the table has it: 48000 becomes index 3.
  if (index == 15) {
    for (uint32_t i = 0; i < 13; ++i) {
      if (kFrequencies[i] == asc.sampling_frequency) index = i;
    }
    if (index == 15) return Fail(error, "sampling frequency has no ADTS index");
  }
  if (asc.channel_configuration == 0 || asc.channel_configuration > 7) {
    return Fail(error,
                "channel configuration is given by a program config element, which ADTS cannot carry here");
  }
  out->profile = type - 1;
  out->frequency_index = index;
  out->channel_configuration = asc.channel_configuration;
  return true;
}

bool WriteAdtsHeader(const AdtsParams& p, size_t payload_size, uint8_t h[kAdtsHeaderSize]) {
  if (payload_size > kAdtsMaxPayload) return false;
  // The length counts the header too; the largest payload, 8184, gives 8191, which just fills 13
  // bits.
  const uint32_t length = static_cast<uint32_t>(payload_size + kAdtsHeaderSize);
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // Profile 1, index 4 and 2 channels give 0x50 here; the channels' low two bits open the next
  // byte.
  h[2] = static_cast<uint8_t>((p.profile << 6) | (p.frequency_index << 2) | (p.channel_configuration >> 2));
  h[3] = static_cast<uint8_t>(((p.channel_configuration & 3) << 6) | (length >> 11));
  h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF: variable rate
  h[6] = 0xFC;                                              // ... and one raw data block
  return true;
}

long AppendAnnexB(const uint8_t* sample, size_t size, uint32_t length_size, std::vector<uint8_t>* out) {
  if (length_size < 1 || length_size > 4) return -1;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  long units = 0;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < length_size) return -1;
    size_t length = 0;
    for (uint32_t i = 0; i < length_size; ++i) length = (length << 8) | sample[pos + i];
    pos += length_size;
    // Compared with what is left, not by adding to pos, so a huge length cannot overflow the test.
    if (length > size - pos) return -1;
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), sample + pos, sample + pos + length);
    pos += length;
    ++units;
  }
  return units;
}

}  // namespace nqmp4tool
