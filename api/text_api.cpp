// nqmp4coretrack_get_cues and nqmp4coretrack_get_captions: one sample read
// whole (through a stream of its own, at the position and size that
// get_sample_info answers) and taken apart by the sample format's reader.
#include <cstring>

#include "api/handles.h"
#include "api/nqmp4core.h"
#include "api/stream_bytes.h"
#include "api/track_extras.h"
#include "box/four_cc.h"
#include "entry/caption_data.h"
#include "entry/text_sample_formats.h"

namespace {

// No text or caption sample comes near this; a larger one is refused
// rather than held in memory.
constexpr uint32_t kMaxSampleBytes = 16u << 20;

// Stands in for empty settings and ids. Being static, it stays valid whatever later happens to the
// track's cue strings.
const char kEmpty[] = "";

// The first sample entry's type and coded format, as get_codec_info reads
// them (it also knows entries the sample table keeps no class for).
bool EntryFormat(Mp4CoreTrack* track, uint32_t* entry_type, uint32_t* format, uint32_t* nal_length_size) {
  Mp4CodecInfo info;
  std::memset(&info, 0, sizeof info);
  // The size goes in after the zeroing, which would otherwise wipe it.
  info.size = sizeof info;
  // A configuration that does not read still names the entry.
  (void)nqmp4coretrack_get_codec_info(track, &info);
  // The structure was zeroed, so a call that never reached the entry type leaves an empty string
  // here. The status could not tell that apart from an entry that is named but whose configuration
  // fails to read.
  if (info.entry_type[0] == '\0') return false;
  *entry_type = BoxID(info.entry_type);
  *format = info.format[0] != '\0' ? BoxID(info.format) : *entry_type;
  *nal_length_size = info.nal_length_size;
  return true;
}

// Fills both `info` and `bytes`, because get_cues still needs the sample's pts and duration after
// the read.
Mp4Status ReadSample(Mp4CoreTrack* track, uint32_t index, Mp4SampleInfo* info, nq::ByteBuffer* bytes) {
  NQ_RETURN_IF_FAILED(nqmp4coretrack_get_sample_info(track, index, info));
  // Checked before the read, so a size taken from the file cannot ask for an arbitrary amount of
  // memory. Exactly 16777216 bytes still passes.
  if (info->size > kMaxSampleBytes) return MP4_ERROR;
  return nq::ReadFileBytes(track->stream, info->position, info->size, bytes);
}

// Counts the cues and the bytes their strings take, each with its zero.
class CueMeasure : public nq::TextCueSink {
 public:
  explicit CueMeasure(uint32_t capacity) : capacity_(capacity) {}
  Mp4Status Cue(const nq::TextCueView& cue) override {
    // Only cues that CueWriter will store add bytes, and the 3 are the closing zeros of text,
    // settings and id. A cue with 5 bytes of text, no settings and a 2-byte id adds 5 + 0 + 2 + 3
    // = 10, matching the writer's three takes of 6, 1 and 3.
    if (count_ < capacity_) bytes_ += TextSize(cue) + cue.settings_size + cue.id_size + 3;
    // Cues beyond the capacity still count, so the caller learns how large an array would hold
    // them all.
    ++count_;
    return MP4_OK;
  }
  // The length of the text as UTF-8, without its zero. Both passes use this one function, so what
  // is measured and what is taken cannot drift apart.
  static size_t TextSize(const nq::TextCueView& cue) {
    if (cue.utf16_big_endian || cue.utf16_little_endian) {
      // With no output buffer the conversion is run for its length alone.
      return nq::Utf16ToUtf8(cue.text, cue.text_size, cue.utf16_big_endian, nullptr);
    }
    return cue.text_size;
  }
  uint32_t Count() const { return count_; }
  size_t Bytes() const { return bytes_; }

 private:
  uint32_t capacity_;
  uint32_t count_ = 0;
  size_t bytes_ = 0;
};

// Writes the first `capacity` cues, their strings placed in `strings`
// (sized by a CueMeasure of the same sample).
class CueWriter : public nq::TextCueSink {
 public:
  CueWriter(Mp4TextCue* cues, uint32_t stride, uint32_t capacity, int64_t start, int64_t end,
            nq::CueStrings* strings)
      : cues_(cues), stride_(stride), capacity_(capacity), start_(start), end_(end), strings_(strings) {}

  Mp4Status Cue(const nq::TextCueView& cue) override {
    // Answers MP4_OK rather than an error, so a short array does not make the whole read fail.
    if (written_ >= capacity_) return MP4_OK;
    Mp4TextCue out;
    std::memset(&out, 0, sizeof out);
    // The record copied below overwrites the caller's `size` field, so the stride is put back into
    // it and the array can be passed in again.
    out.size = stride_;
    out.start = start_;
    out.end = end_;
    size_t text_size = CueMeasure::TextSize(cue);
    uint8_t* text = strings_->Take(text_size + 1);
    if (text == nullptr) return MP4_ERROR;
    if (cue.utf16_big_endian || cue.utf16_little_endian) {
      (void)nq::Utf16ToUtf8(cue.text, cue.text_size, cue.utf16_big_endian, text);
    } else if (text_size != 0) {
      // Skipped for empty text, since memcpy must not be given a null pointer even for zero bytes.
      std::memcpy(text, cue.text, text_size);
    }
    text[text_size] = 0;
    out.text = reinterpret_cast<const char*>(text);
    out.text_size = static_cast<uint32_t>(text_size);
    NQ_RETURN_IF_FAILED(Put(cue.settings, cue.settings_size, &out.settings, &out.settings_size));
    NQ_RETURN_IF_FAILED(Put(cue.id, cue.id_size, &out.id, &out.id_size));
    // Records lie `stride_` bytes apart, which may be more than this build's Mp4TextCue: with a
    // stride of 80, the third record starts at byte 160. Widening to size_t first keeps the
    // product from wrapping at 32 bits.
    auto* record = reinterpret_cast<uint8_t*>(cues_) + size_t{stride_} * written_;
    // Copies only the fields known here; whatever a larger caller structure holds after them is
    // left untouched.
    std::memcpy(record, &out, sizeof out);
    ++written_;
    return MP4_OK;
  }

 private:
  // Takes its closing byte even for an empty string, because CueMeasure counted one for it.
  Mp4Status Put(const uint8_t* from, size_t size, const char** to, uint32_t* to_size) {
    uint8_t* at = strings_->Take(size + 1);
    if (at == nullptr) return MP4_ERROR;
    if (size != 0) std::memcpy(at, from, size);
    at[size] = 0;
    *to = size != 0 ? reinterpret_cast<const char*>(at) : kEmpty;
    *to_size = static_cast<uint32_t>(size);
    return MP4_OK;
  }

  Mp4TextCue* cues_;
  uint32_t stride_;
  uint32_t capacity_;
  int64_t start_, end_;
  nq::CueStrings* strings_;
  uint32_t written_ = 0;
};

}  // namespace

extern "C" {

// Runs the format's reader twice over the same bytes, first to count and measure, then to write. A
// capacity of 0 asks for the count alone and needs no array. `*count` is set only at the end, so
// it stays 0 on any failure, even if some records were already written.
Mp4Status nqmp4coretrack_get_cues(Mp4CoreTrack* track, uint32_t index, Mp4TextCue* cues, uint32_t capacity,
                                  uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (track == nullptr || count == nullptr) return MP4_ERROR;
  // Only the first record's `size` is looked at; it serves as the stride for the whole array.
  if (capacity != 0 && (cues == nullptr || cues[0].size < sizeof(Mp4TextCue))) return MP4_ERROR;
  uint32_t entry_type = 0, format = 0, nal_length_size = 0;
  if (!EntryFormat(track, &entry_type, &format, &nal_length_size)) return MP4_ERROR;
  nq::TextFormat text_format = nq::TextFormatOf(entry_type);
  if (text_format == nq::TextFormat::kNone) return MP4_ERROR;
  nq::TrackExtras* extras = nq::ExtrasOf(track);
  if (extras == nullptr) return MP4_ERROR;
  uint32_t stride = capacity != 0 ? cues[0].size : 0;

  Mp4SampleInfo info;
  nq::ByteBuffer bytes;
  NQ_RETURN_IF_FAILED(ReadSample(track, index, &info, &bytes));
  CueMeasure measure(capacity);
  NQ_RETURN_IF_FAILED(nq::ReadTextSample(text_format, bytes.data(), bytes.size(), &measure));
  // A call that only counts, or finds no cues, skips the reset and leaves the strings of earlier
  // cues in place.
  if (capacity != 0 && measure.Count() != 0) {
    if (!extras->cue_strings.Reset(measure.Bytes())) return MP4_ERROR;
    // Every cue of the sample gets the same span: a pts of 9000 with a duration of 3000 gives 9000
    // to 12000.
    CueWriter writer(cues, stride, capacity, info.pts, info.pts + static_cast<int64_t>(info.duration),
                     &extras->cue_strings);
    NQ_RETURN_IF_FAILED(nq::ReadTextSample(text_format, bytes.data(), bytes.size(), &writer));
  }
  *count = measure.Count();
  return MP4_OK;
}

Mp4Status nqmp4coretrack_get_captions(Mp4CoreTrack* track, uint32_t index, uint8_t* cc_data, uint32_t capacity,
                                      uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (track == nullptr || count == nullptr) return MP4_ERROR;
  if (capacity != 0 && cc_data == nullptr) return MP4_ERROR;
  uint32_t entry_type = 0, format = 0, nal_length_size = 0;
  bool named = EntryFormat(track, &entry_type, &format, &nal_length_size);
  // Captions go by the coded format, whereas get_cues goes by the entry type.
  nq::CaptionCarrier carrier = named ? nq::CaptionCarrierOf(format) : nq::CaptionCarrier::kNone;
  bool video = nqmp4coretrack_get_media_type(track) == MEDIA_TYPE_VIDEO;
  bool caption_track = carrier == nq::CaptionCarrier::kCea608 || carrier == nq::CaptionCarrier::kCea708;
  if (!video && !caption_track) return MP4_ERROR;
  // Needed ahead of the next line, which would otherwise answer MP4_OK for an index past the end.
  if (index >= nqmp4coretrack_get_sample_count(track)) return MP4_ERROR;
  if (carrier == nq::CaptionCarrier::kNone) return MP4_OK;  // a video format that carries none here

  Mp4SampleInfo info;
  nq::ByteBuffer bytes;
  NQ_RETURN_IF_FAILED(ReadSample(track, index, &info, &bytes));
  nq::CcTriples triples;
  triples.out = cc_data;
  triples.capacity = capacity;
  Mp4Status status = nq::ReadSampleCaptions(carrier, nal_length_size, bytes.data(), bytes.size(), &triples);
  *count = triples.count;
  // The count has been stored whatever the status is, unlike in get_cues, where a failure leaves
  // it at 0.
  return status;
}

}  // extern "C"
