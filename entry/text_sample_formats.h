// What the samples of a text track hold, by the format of its sample
// entry, read from a sample held in memory:
//   "tx3g", QuickTime "text": a 16-bit length and the text (UTF-8, or
//       UTF-16 behind a byte order mark), then style boxes (not read);
//   "wvtt": "vttc" boxes (cue id "iden", settings "sttg", text "payl") and
//       "vtte" (no cue);
//   "stpp": a TTML document; "sbtt", "stxt": text as it is.
#ifndef NQMP4CORE_ENTRY_TEXT_SAMPLE_FORMATS_H
#define NQMP4CORE_ENTRY_TEXT_SAMPLE_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "box/four_cc.h"
#include "platform/nq_status.h"

namespace nq {

enum class TextFormat { kNone, kTimedText, kWebVtt, kTtml, kPlain };

// kNone for an entry type that is not text.
TextFormat TextFormatOf(uint32_t entry_type);

// One cue's strings, in place in the sample. `utf16_big_endian` or
// `utf16_little_endian` say the text is UTF-16 (its byte order mark passed
// over), to be converted.
struct TextCueView {
  const uint8_t* text = nullptr;
  size_t text_size = 0;
  bool utf16_big_endian = false;
  bool utf16_little_endian = false;
  const uint8_t* settings = nullptr;
  size_t settings_size = 0;
  const uint8_t* id = nullptr;
  size_t id_size = 0;
};

class TextCueSink {
 public:
  virtual ~TextCueSink() = default;
  // Any status but MP4_OK ends the walk with it.
  [[nodiscard]] virtual Mp4Status Cue(const TextCueView& cue) = 0;
};

// Hands each cue of the sample to `sink`, in order. MP4_END_OF_FILE when a
// length or a box runs past the sample (the cues before it were handed on).
[[nodiscard]] Mp4Status ReadTextSample(TextFormat format, const uint8_t* data, size_t size, TextCueSink* sink);

// The UTF-8 form of UTF-16 text: its size, and with `out` the bytes written
// there (`out` holding at least that size). An unpaired surrogate becomes
// U+FFFD; an odd last byte is dropped.
size_t Utf16ToUtf8(const uint8_t* data, size_t size, bool big_endian, uint8_t* out);

// Where the strings of the cues last handed out live: one block on
// NQMalloc, sized once per sample and filled front to back, so that a
// string placed stays where it is until the next Reset.
class CueStrings {
 public:
  CueStrings() = default;
  ~CueStrings();
  CueStrings(const CueStrings&) = delete;
  CueStrings& operator=(const CueStrings&) = delete;

  // Empties the block and makes room for `capacity` bytes; false when
  // memory runs out.
  [[nodiscard]] bool Reset(size_t capacity);
  // The next `n` bytes of the block, or nullptr when fewer are left.
  uint8_t* Take(size_t n);

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

}  // namespace nq

#endif
