/*
 * Maps a sample entry's type to a text format and splits a sample of that format into cues for a
 * sink. The views handed out point into the sample's own bytes, so they last only as long as that
 * memory does. UTF-16 text is only flagged during the split; Utf16ToUtf8 does the conversion as a
 * separate step, and CueStrings offers a reusable block for strings that need a place of their
 * own.
 */
#include "entry/text_sample_formats.h"

#include "entry/child_boxes.h"
#include "entry/config_reader.h"
#include "platform/nq_memory.h"

namespace nq {

TextFormat TextFormatOf(uint32_t entry_type) {
  switch (entry_type) {
    case FourCC("tx3g"):
    case FourCC("text"):
      return TextFormat::kTimedText;
    case FourCC("wvtt"):
      return TextFormat::kWebVtt;
    case FourCC("stpp"):
      return TextFormat::kTtml;
    case FourCC("sbtt"):
    case FourCC("stxt"):
      return TextFormat::kPlain;
    default:
      return TextFormat::kNone;
  }
}

namespace {

Mp4Status ReadTimedText(const uint8_t* data, size_t size, TextCueSink* sink) {
  // An empty sample (no length at all) shows nothing, like length 0.
  if (size == 0) return MP4_OK;
  ByteReader r(data, size);
  uint16_t length = 0;
  NQ_RETURN_IF_FAILED(r.U16(&length));
  if (length == 0) return MP4_OK;
  const uint8_t* text = nullptr;
  NQ_RETURN_IF_FAILED(r.Bytes(length, &text));
  TextCueView cue;
  cue.text = text;
  cue.text_size = length;
  if (length >= 2 && text[0] == 0xFE && text[1] == 0xFF) cue.utf16_big_endian = true;
  if (length >= 2 && text[0] == 0xFF && text[1] == 0xFE) cue.utf16_little_endian = true;
  // The mark is cut off here, so the flag is all that records the byte order. A length of 6
  // starting FE FF leaves 4 bytes, and a lone mark still gives a cue, with empty text.
  if (cue.utf16_big_endian || cue.utf16_little_endian) {
    cue.text += 2;
    cue.text_size -= 2;
  } else if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
    cue.text += 3;  // a UTF-8 byte order mark is no part of the text
    cue.text_size -= 3;
  }
  return sink->Cue(cue);
}

Mp4Status ReadWebVtt(const uint8_t* data, size_t size, TextCueSink* sink) {
  return ForEachChild(data, size, [sink](uint32_t type, const uint8_t* p, size_t n) -> Mp4Status {
    // "vtte" (an empty stretch) and "vtta" (a comment) hold no cue.
    if (type != FourCC("vttc")) return MP4_OK;
    TextCueView cue;
    // This walk ends before the cue is handed on, so when it fails the sink never sees the cue.
    // Children may come in any order, a repeated one replaces the earlier, and without "payl" the
    // text stays null with size 0.
    NQ_RETURN_IF_FAILED(ForEachChild(p, n, [&cue](uint32_t child, const uint8_t* q, size_t m) -> Mp4Status {
      if (child == FourCC("payl")) {
        cue.text = q;
        cue.text_size = m;
      } else if (child == FourCC("sttg")) {
        cue.settings = q;
        cue.settings_size = m;
      } else if (child == FourCC("iden")) {
        cue.id = q;
        cue.id_size = m;
      }
      return MP4_OK;
    }));
    return sink->Cue(cue);
  });
}

// Advances `at` even when `out` is null, which lets the same code measure and write.
void PutUtf8(uint32_t c, uint8_t* out, size_t* at) {
  uint8_t bytes[4];
  size_t n = 0;
  if (c < 0x80) {
    bytes[n++] = static_cast<uint8_t>(c);
  } else if (c < 0x800) {
    bytes[n++] = static_cast<uint8_t>(0xC0 | (c >> 6));
    bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes[n++] = static_cast<uint8_t>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    bytes[n++] = static_cast<uint8_t>(0xF0 | (c >> 18));
    bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    bytes[n++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
  for (size_t i = 0; i < n; ++i) {
    if (out != nullptr) out[*at] = bytes[i];
    ++*at;
  }
}

}  // namespace

size_t Utf16ToUtf8(const uint8_t* data, size_t size, bool big_endian, uint8_t* out) {
  auto unit = [&](size_t i) -> uint32_t {
    return big_endian ? (uint32_t{data[i]} << 8 | data[i + 1]) : (uint32_t{data[i + 1]} << 8 | data[i]);
  };
  size_t at = 0;
  size_t units = size / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = unit(2 * i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t low = unit(2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600,
        // written as F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        // The second unit is not consumed, so the next round reads it on its own.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    PutUtf8(c, out, &at);
  }
  return at;
}

CueStrings::~CueStrings() { NQFree(data_); }

bool CueStrings::Reset(size_t capacity) {
  used_ = 0;
  // A block that is large enough is kept, so strings taken before are overwritten by later ones.
  if (capacity <= capacity_ && data_ != nullptr) return true;
  NQFree(data_);
  capacity_ = 0;
  // Asking for at least one byte keeps data_ non-null for capacity 0, so null means only that
  // there is no block.
  data_ = static_cast<uint8_t*>(NQMalloc(capacity == 0 ? 1 : capacity));
  if (data_ == nullptr) return false;
  capacity_ = capacity;
  return true;
}

uint8_t* CueStrings::Take(size_t n) {
  // used_ never exceeds capacity_, so the subtraction cannot wrap, whereas used_ + n could.
  if (data_ == nullptr || n > capacity_ - used_) return nullptr;
  uint8_t* at = data_ + used_;
  used_ += n;
  return at;
}

Mp4Status ReadTextSample(TextFormat format, const uint8_t* data, size_t size, TextCueSink* sink) {
  switch (format) {
    case TextFormat::kTimedText:
      return ReadTimedText(data, size, sink);
    case TextFormat::kWebVtt:
      return ReadWebVtt(data, size, sink);
    case TextFormat::kTtml:
    case TextFormat::kPlain: {
      if (size == 0) return MP4_OK;
      TextCueView cue;
      cue.text = data;
      cue.text_size = size;
      return sink->Cue(cue);
    }
    case TextFormat::kNone:
      break;
  }
  return MP4_ERROR;
}

}  // namespace nq
