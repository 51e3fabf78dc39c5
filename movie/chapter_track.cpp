/*
 * Finds a movie's chapter track once, in the constructor, and then serves its samples as chapters.
 * The constructor follows a track's "chap" reference to the target track and keeps that track's
 * sample table, count, time scale and end. Get() depends on this state: it takes times and data
 * positions from the table, converts the times to 100 ns units, and reads the title from the
 * caller's stream.
 */
#include "movie/chapter_track.h"

#include <cstring>

#include "box/box_property.h"
#include "box/four_cc.h"
#include "media/media_box.h"
#include "media/media_information_box.h"
#include "media/track_reference_box.h"
#include "movie/item_list_box.h"
#include "movie/movie_box.h"
#include "movie/tag_table.h"
#include "movie/track_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "sample/sample_table_box.h"

uint64_t UnitsToHundredNs(uint64_t units, uint32_t timescale) {
  // A time scale of 0 would divide by zero; every time then becomes 0.
  if (timescale == 0) return 0;
  // Whole seconds and the remainder are scaled apart: 1500 units at 1000 per second give 1 and
  // 500, so 10000000 + 5000000 = 15000000.
  const uint64_t whole = units / timescale;
  const uint64_t rest = units % timescale;
  if (whole > UINT64_MAX / 10000000u) return UINT64_MAX;
  // rest < timescale < 2^32, so rest * 10^7 fits in 64 bits.
  return whole * 10000000u + rest * 10000000u / timescale;
}

namespace {

uint32_t Word(TrackBox* track, uint32_t key) {
  // Zeroed because the status is ignored: a Get() that writes nothing reads as 0.
  alignas(8) uint32_t answer[8] = {};
  (void)track->Get(key, answer);
  return answer[0];
}

TrackBox* TrackWithId(MovieBox* movie, uint32_t id) {
  for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
    TrackBox* track = movie->GetTrack(PROP_TRACK_INDEX, i);
    if (track != nullptr && Word(track, PROP_TRACK_ID) == id) return track;
  }
  return nullptr;
}

// The first identifier of the track's "chap" reference, read from the file:
// the track reference box keeps only the kinds of reference that ISO files
// use.
uint32_t ChapterReference(TrackReferenceBox* references) {
  NQfileStream* shared = references->GetStream();
  NQfileStream* stream = shared != nullptr ? shared->Clone() : nullptr;
  if (stream == nullptr) return 0;
  const uint64_t end = BoxEnd(*references);
  uint64_t position = references->GetStartPosition() + references->GetHeaderSize();
  uint32_t id = 0;
  // Testing position < end first keeps the unsigned subtraction from wrapping. An identifier of 0
  // does not end the search.
  while (id == 0 && position < end && end - position >= 8 && stream->Seek(position) == MP4_OK) {
    uint32_t size = 0;
    uint32_t type = 0;
    if (stream->ReadU32(&size) != MP4_OK || stream->ReadU32(&type) != MP4_OK) break;
    // A size below 8 could not cover its own header, and a size of 0 would keep the loop in place
    // forever.
    if (size < 8 || size > end - position) break;
    if (type == FourCC("chap") && size >= 12 && stream->ReadU32(&id) != MP4_OK) break;
    position += size;
  }
  stream->Release();
  return id;
}

}  // namespace

ChapterTrack::ChapterTrack(MovieBox* movie) {
  if (movie == nullptr) return;
  for (uint32_t i = 0; i < movie->GetTrackCount() && table_ == nullptr; ++i) {
    TrackBox* track = movie->GetTrack(PROP_TRACK_INDEX, i);
    TrackReferenceBox* references = track != nullptr ? track->GetTrackReference() : nullptr;
    if (references == nullptr) continue;
    const uint32_t id = ChapterReference(references);
    TrackBox* chapters = id != 0 ? TrackWithId(movie, id) : nullptr;
    // A track that names itself is passed over, and the search goes on with the next track.
    if (chapters == nullptr || chapters == track) continue;
    MediaBox* media = chapters->GetMedia();
    MediaInformationBox* information = media != nullptr ? media->GetMediaInformation() : nullptr;
    SampleTableBox* table = information != nullptr ? information->GetSampleTable() : nullptr;
    const uint32_t count = Word(chapters, PROP_SAMPLE_COUNT);
    if (table == nullptr || count == 0) continue;
    // Borrowed, not owned: the media information box deletes the table, so it must outlive this
    // object.
    table_ = table;
    count_ = count;
    timescale_ = Word(chapters, PROP_TIMESCALE);
    alignas(8) uint32_t duration[8] = {};
    (void)chapters->Get(PROP_DURATION, duration);
    // The duration arrives high word first: the words 1 and 0 mean 2^32 units.
    end_ = UnitsToHundredNs((uint64_t{duration[0]} << 32) | duration[1], timescale_);
    uint64_t last = 0;
    // StartOf() uses table_ and timescale_, so both are set before this call. If it fails, the
    // media duration stays as the end.
    if (StartOf(count_ - 1, &last) == MP4_OK && last > end_) end_ = last;
  }
}

Mp4Status ChapterTrack::StartOf(uint32_t index, uint64_t* start) {
  tagBoxSample sample{};
  NQ_RETURN_IF_FAILED(table_->GetSample(index, &sample));
  *start = UnitsToHundredNs(sample.decodingTime, timescale_);
  return MP4_OK;
}

Mp4Status ChapterTrack::ReadTitle(uint64_t position, uint32_t size, NQfileStream* stream, char* title,
                                  uint32_t capacity) {
  // The buffer needs capacity + 1 bytes, as the zero may land at title[capacity]. Clearing it
  // first leaves an empty title on failure.
  title[0] = '\0';
  if (size < 2) return MP4_OK;  // an empty sample: a chapter without a title
  NQfileStream* reader = stream->Clone();
  if (reader == nullptr) return MP4_ERROR;
  uint16_t length = 0;
  Mp4Status status = reader->Seek(position);
  if (status == MP4_OK) status = reader->ReadU16(&length);
  // The text is bounded by the sample, whatever its length field says.
  const uint32_t stored = length < size - 2 ? length : size - 2;
  // The extra byte keeps the request above zero for an empty text, so a null result can be taken
  // as failure.
  uint8_t* text = status == MP4_OK ? static_cast<uint8_t*>(NQMalloc(stored + 1u)) : nullptr;
  if (status == MP4_OK && text == nullptr) status = MP4_ERROR;
  if (status == MP4_OK) status = reader->ReadBytes(stored, text);
  reader->Release();
  if (status != MP4_OK) {
    NQFree(text);
    return status;
  }
  // From here on utf8 names the one buffer left to free, either the text itself or its converted
  // copy.
  uint8_t* utf8 = text;
  uint32_t utf8_length = stored;
  if (stored >= 2 && ((text[0] == 0xFE && text[1] == 0xFF) || (text[0] == 0xFF && text[1] == 0xFE))) {
    utf8 = Utf16ToUtf8(text, stored, &utf8_length);
    NQFree(text);
    if (utf8 == nullptr) return MP4_ERROR;
  }
  // With capacity 4 and the bytes 61 62 63 C3 A9, the cut at 4 falls on A9, a continuation byte,
  // and moves back to 3, leaving "abc".
  uint32_t cut = utf8_length < capacity ? utf8_length : capacity;
  // Never end inside a multi-byte character.
  if (cut < utf8_length)
    while (cut > 0 && (utf8[cut] & 0xC0) == 0x80) --cut;
  std::memcpy(title, utf8, cut);
  title[cut] = '\0';
  NQFree(utf8);
  return MP4_OK;
}

Mp4Status ChapterTrack::Get(uint32_t index, NQfileStream* stream, uint64_t* start, uint64_t* end, char* title,
                            uint32_t capacity) {
  if (table_ == nullptr || index >= count_) return MP4_ERROR;
  tagBoxSample sample{};
  NQ_RETURN_IF_FAILED(table_->GetSample(index, &sample));
  const uint64_t begin = UnitsToHundredNs(sample.decodingTime, timescale_);
  // Sample times that run backwards give an empty chapter: a start of 50 followed by one of 40
  // ends at 50.
  uint64_t finish = end_;
  if (index + 1 < count_) NQ_RETURN_IF_FAILED(StartOf(index + 1, &finish));
  if (title != nullptr) {
    const uint64_t position = sample.chunkOffset + sample.offsetInChunk;
    // The stream is used only here, and a failed title read returns before start and end are
    // written.
    NQ_RETURN_IF_FAILED(ReadTitle(position, sample.size, stream, title, capacity));
  }
  *start = begin;
  *end = finish < begin ? begin : finish;
  return MP4_OK;
}
