/*
 * Gathers the caption triples of one sample into a CcTriples. The carrier chosen from the entry's
 * format selects the route: H.264 and HEVC samples are split into NAL units, SEI units into
 * messages, and registered user data into triples, while "c608" and "c708" samples are walked as
 * boxes. Each layer hands the next only its own bytes. Triples are added as they are found and the
 * count is not reset, so a failure keeps the earlier ones and a further call appends.
 */
#include "entry/caption_data.h"

#include "box/four_cc.h"
#include "entry/child_boxes.h"
#include "entry/config_reader.h"

namespace nq {

// A format not listed gives kNone, which ReadSampleCaptions answers with MP4_ERROR.
CaptionCarrier CaptionCarrierOf(uint32_t format) {
  switch (format) {
    case FourCC("avc1"):
    case FourCC("avc3"):
      return CaptionCarrier::kAvc;
    case FourCC("hvc1"):
    case FourCC("hev1"):
      return CaptionCarrier::kHevc;
    case FourCC("c608"):
      return CaptionCarrier::kCea608;
    case FourCC("c708"):
      return CaptionCarrier::kCea708;
    default:
      return CaptionCarrier::kNone;
  }
}

namespace {

constexpr uint8_t kAvcSei = 6;
constexpr uint8_t kHevcPrefixSei = 39;
constexpr uint32_t kUserDataRegistered = 4;
constexpr uint8_t kCountryUnitedStates = 0xB5;
constexpr uint16_t kProviderAtsc = 0x0031;
constexpr uint32_t kGa94 = FourCC("GA94");
constexpr uint8_t kCcData = 3;

// The RBSP of a NAL unit's payload: emulation prevention bytes (the 03 of
// 00 00 03) are dropped as the bytes are read.
class RbspReader {
 public:
  RbspReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool Byte(uint8_t* v) {
    if (pos_ >= size_) return false;
    uint8_t b = data_[pos_++];
    // The zero count restarts at a dropped 03, so that 00 00 03 00 00 03 01 comes out as 00 00 00
    // 00 01. A 03 in that place with nothing after it counts as the end of the data.
    if (zeros_ >= 2 && b == 3) {
      zeros_ = 0;
      if (pos_ >= size_) return false;
      b = data_[pos_++];
    }
    zeros_ = b == 0 ? zeros_ + 1 : 0;
    *v = b;
    return true;
  }
  // Whether another SEI message may follow: more than the trailing bits
  // (0x80, perhaps zero bytes after it) are left.
  bool MoreMessages() const { return size_ - pos_ > 2 || (size_ - pos_ == 2 && data_[pos_] != 0x80); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int zeros_ = 0;
};

// payloadType and payloadSize: 0xFF bytes adding 255 each, then a last byte.
bool ReadSeiNumber(RbspReader& r, uint32_t* value) {
  // FF FF 05 gives 255 + 255 + 5 = 515.
  uint32_t v = 0;
  uint8_t b = 0;
  do {
    if (!r.Byte(&b)) return false;
    // No message is anywhere near this large; stop rather than wrap.
    if (v > (1u << 24)) return false;
    v += b;
  } while (b == 0xFF);
  *value = v;
  return true;
}

// One user_data_registered_itu_t_t35 payload of `size` bytes; every byte
// of it is consumed, so that the next message starts in its place.
Mp4Status ReadRegisteredUserData(RbspReader& r, uint32_t size, CcTriples* triples) {
  // `left` counts bytes after the emulation prevention bytes are dropped, as the message size
  // does. `next` fails at the end of the message or of the NAL unit, whichever comes first.
  uint32_t left = size;
  auto next = [&r, &left](uint8_t* v) {
    if (left == 0 || !r.Byte(v)) return false;
    --left;
    return true;
  };
  uint8_t h[9];
  bool a53 = true;
  // Failing here is not yet an error. If the message itself was under nine bytes, `left` is 0 and
  // the result is MP4_OK; if the NAL unit ended first, `left` is above 0 and the draining loop at
  // the end returns MP4_END_OF_FILE.
  for (uint8_t& b : h) {
    if (!next(&b)) {
      a53 = false;
      break;
    }
  }
  if (a53) {
    uint32_t identifier = uint32_t{h[3]} << 24 | uint32_t{h[4]} << 16 | uint32_t{h[5]} << 8 | h[6];
    a53 = h[0] == kCountryUnitedStates && (uint16_t{h[1]} << 8 | h[2]) == kProviderAtsc && identifier == kGa94 &&
          h[7] == kCcData && (h[8] & 0x40) != 0;
  }
  if (a53) {
    uint8_t em_data = 0;
    if (!next(&em_data)) return MP4_END_OF_FILE;
    uint32_t cc_count = h[8] & 0x1F;
    // Checked before the first Add, so a count larger than the message can hold adds nothing: 5
    // bytes left hold one triple, and a count of 2 fails.
    if (left / 3 < cc_count) return MP4_END_OF_FILE;
    for (uint32_t i = 0; i < cc_count; ++i) {
      uint8_t t[3];
      for (uint8_t& b : t) {
        if (!next(&b)) return MP4_END_OF_FILE;
      }
      triples->Add(t[0], t[1], t[2]);
    }
  }
  // Takes what follows the triples, or the rest of a message that is not caption data.
  for (uint8_t b = 0; left > 0;) {
    if (!next(&b)) return MP4_END_OF_FILE;
  }
  return MP4_OK;
}

Mp4Status ReadSei(const uint8_t* payload, size_t size, CcTriples* triples) {
  RbspReader r(payload, size);
  while (r.MoreMessages()) {
    uint32_t type = 0, message_size = 0;
    if (!ReadSeiNumber(r, &type) || !ReadSeiNumber(r, &message_size)) return MP4_END_OF_FILE;
    if (type == kUserDataRegistered) {
      NQ_RETURN_IF_FAILED(ReadRegisteredUserData(r, message_size, triples));
      continue;
    }
    // Skipped byte by byte through the reader, since the message size does not include emulation
    // prevention bytes and a plain jump would land short.
    for (uint32_t i = 0; i < message_size; ++i) {
      uint8_t b = 0;
      if (!r.Byte(&b)) return MP4_END_OF_FILE;
    }
  }
  return MP4_OK;
}

Mp4Status ReadNalUnits(bool hevc, uint32_t length_size, const uint8_t* data, size_t size, CcTriples* triples) {
  if (length_size < 1 || length_size > 4) return MP4_ERROR;
  ByteReader r(data, size);
  size_t header = hevc ? 2 : 1;
  while (r.Left() > 0) {
    uint32_t length = 0;
    for (uint32_t i = 0; i < length_size; ++i) {
      uint8_t b = 0;
      NQ_RETURN_IF_FAILED(r.U8(&b));
      length = length << 8 | b;
    }
    const uint8_t* nal = nullptr;
    // Moves past the whole NAL unit before its type is looked at, so each `continue` below lands
    // on the next length field.
    NQ_RETURN_IF_FAILED(r.Bytes(length, &nal));
    // Keeps `nal[0]` from being read in an empty unit and `length - header` from wrapping.
    if (length <= header) continue;
    // The HEVC type sits in bits 1 to 6 of the first byte: 0x4E gives 39. In H.264 it is the low
    // five bits.
    uint8_t type = hevc ? static_cast<uint8_t>((nal[0] >> 1) & 0x3F) : static_cast<uint8_t>(nal[0] & 0x1F);
    if (type != (hevc ? kHevcPrefixSei : kAvcSei)) continue;
    NQ_RETURN_IF_FAILED(ReadSei(nal + header, length - header, triples));
  }
  return MP4_OK;
}

// "cdat" holds field 1 pairs, "cdt2" field 2 pairs: valid triples of
// cc_type 0 and 1.
Mp4Status ReadCaptionBoxes(bool cea708, const uint8_t* data, size_t size, CcTriples* triples) {
  return ForEachChild(data, size, [cea708, triples](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    if (type == FourCC("cdat") || type == FourCC("cdt2")) {
      uint8_t flags = type == FourCC("cdat") ? 0xFC : 0xFD;
      // An odd last byte is left out: 5 bytes give two pairs. Comparing `i + 1` also holds for an
      // empty box, where `n - 1` would wrap.
      for (size_t i = 0; i + 1 < n; i += 2) triples->Add(flags, p[i], p[i + 1]);
      return MP4_OK;
    }
    if (!cea708 || type != FourCC("ccdp")) return MP4_OK;
    // A caption distribution packet: identifier 0x9669, length, frame
    // rate, flags, sequence counter, then the sections the flags announce.
    ByteReader r(p, n);
    uint16_t identifier = 0, sequence = 0;
    uint8_t length = 0, rate = 0, flags = 0;
    NQ_RETURN_IF_FAILED(r.U16(&identifier));
    // A packet with another identifier, or with an unexpected section marker below, adds nothing
    // and returns MP4_OK, so the walk goes on to the next box.
    if (identifier != 0x9669) return MP4_OK;
    NQ_RETURN_IF_FAILED(r.U8(&length));
    NQ_RETURN_IF_FAILED(r.U8(&rate));
    NQ_RETURN_IF_FAILED(r.U8(&flags));
    NQ_RETURN_IF_FAILED(r.U16(&sequence));
    uint8_t section = 0;
    if ((flags & 0x80) != 0) {  // time code section
      NQ_RETURN_IF_FAILED(r.U8(&section));
      if (section != 0x71) return MP4_OK;
      NQ_RETURN_IF_FAILED(r.Skip(4));
    }
    if ((flags & 0x40) == 0) return MP4_OK;
    NQ_RETURN_IF_FAILED(r.U8(&section));
    if (section != 0x72) return MP4_OK;
    uint8_t marker = 0;
    NQ_RETURN_IF_FAILED(r.U8(&marker));
    uint32_t cc_count = marker & 0x1F;
    for (uint32_t i = 0; i < cc_count; ++i) {
      const uint8_t* t = nullptr;
      // The count is not checked ahead here, so a packet cut short keeps the triples before the
      // cut.
      NQ_RETURN_IF_FAILED(r.Bytes(3, &t));
      triples->Add(t[0], t[1], t[2]);
    }
    return MP4_OK;
  });
}

}  // namespace

// Only the NAL carriers use `nal_length_size`; the box carriers accept any value. kNone breaks out
// to the MP4_ERROR at the end.
Mp4Status ReadSampleCaptions(CaptionCarrier carrier, uint32_t nal_length_size, const uint8_t* data, size_t size,
                             CcTriples* triples) {
  switch (carrier) {
    case CaptionCarrier::kAvc:
      return ReadNalUnits(false, nal_length_size, data, size, triples);
    case CaptionCarrier::kHevc:
      return ReadNalUnits(true, nal_length_size, data, size, triples);
    case CaptionCarrier::kCea608:
      return ReadCaptionBoxes(false, data, size, triples);
    case CaptionCarrier::kCea708:
      return ReadCaptionBoxes(true, data, size, triples);
    case CaptionCarrier::kNone:
      break;
  }
  return MP4_ERROR;
}

}  // namespace nq
