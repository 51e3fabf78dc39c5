// The track reader's C functions: opening tracks, delivering samples piece
// by piece, seeking, and the per-track properties. The reading state is the
// handle's nq::TrackReader; these check arguments and fill structures.
#include <cstring>
#include <new>

#include "api/nqmp4core.h"
#include "api/handles.h"
#include "box/box_property.h"
#include "entry/sample_description_box.h"
#include "media/media_box.h"
#include "media/media_information_box.h"
#include "fragment/fragment_index.h"
#include "fragment/track_fragments.h"
#include "movie/movie_box.h"
#include "movie/movie_header_box.h"
#include "movie/track_box.h"
#include "movie/track_header_box.h"
#include "platform/nq_file_stream.h"
#include "platform/nq_memory.h"
#include "platform/nq_raw_file.h"
#include "sample/sample_table_box.h"
#include "sample/sync_sample_box.h"
#include "track/track_reader.h"

// Deliver hands the reader's flags to the caller unchanged, so the two sets of bits must have the
// same values.
static_assert(nq::TrackReader::kFirstPiece == MP4_SAMPLE_FIRST_PIECE, "piece flags");
static_assert(nq::TrackReader::kLastPiece == MP4_SAMPLE_LAST_PIECE, "piece flags");
static_assert(nq::TrackReader::kSampleStart == MP4_SAMPLE_START, "piece flags");

namespace {

constexpr uint32_t kAvc1 = FourCC("avc1");
constexpr uint32_t kJpeg = FourCC("jpeg");

// The sample table of the track's media: asked of its owners, never found by
// type (an entry or a descriptor may carry any type).
SampleTableBox* SampleTableOf(TrackBox* track) {
  // Either box may be absent from a file; the null then ends up in the handle's `sampleTable`,
  // which is why the functions below test that field before using it.
  MediaBox* media = track->GetMedia();
  MediaInformationBox* information = media != nullptr ? media->GetMediaInformation() : nullptr;
  return information != nullptr ? information->GetSampleTable() : nullptr;
}

// A call that delivers nothing leaves no flags or size of an earlier piece
// in the caller's structure (a caller reusing it would take the old piece
// for a new one).
Mp4Status Deliver(Mp4CoreSample* out, Mp4Status status, const nq::Piece& piece) {
  // Only flags and size are cleared here; the time fields keep their old values and mean nothing
  // while the size is 0.
  if (!piece.delivered) {
    out->flags = 0;
    out->size = 0;
    return status;
  }
  // The structure carries each 64-bit time as two 32-bit halves: 0x100000002 becomes low 2 and
  // high 1.
  out->dts_low = static_cast<uint32_t>(piece.dts);
  out->dts_high = static_cast<uint32_t>(piece.dts >> 32);
  out->cts_low = static_cast<uint32_t>(piece.cts);
  out->cts_high = static_cast<uint32_t>(piece.cts >> 32);
  out->size = piece.size;
  out->flags = piece.flags;
  return status;
}

// Answers 0 for a missing handle or track box, and also when the lookup writes nothing, so callers
// cannot tell a missing value from a real 0. It needs only `track->track`, which lets
// nqmp4coretrack_open use it before the reader exists.
uint32_t TrackWord(Mp4CoreTrack* track, uint32_t key) {
  uint32_t value = 0;
  if (track != nullptr && track->track != nullptr) (void)track->track->Get(key, &value);
  return value;
}

// Like TrackWord, but asks the sample table, which a valid handle may lack.
uint32_t TableWord(Mp4CoreTrack* track, uint32_t key) {
  uint32_t value = 0;
  if (track != nullptr && track->sampleTable != nullptr) (void)track->sampleTable->Get(key, &value);
  return value;
}

// The H.264 answers of a track whose sample entry holds an "avcC". Its NAL
// length size is 1 to 4, so a length size of 0 means there is none, and the
// zeros the sample table answers then are no profile, level or size at all.
Mp4Status AvcWord(Mp4CoreTrack* track, uint32_t key, uint32_t* out) {
  if (track == nullptr || track->sampleTable == nullptr || out == nullptr) return MP4_ERROR;
  uint32_t length_size = 0;
  (void)track->sampleTable->Get(PROP_AVC_LENGTH_SIZE, &length_size);
  (void)track->sampleTable->Get(key, out);
  // The statuses of both lookups are dropped and the length size alone decides. `*out` may
  // therefore have been written even though MP4_ERROR is returned.
  return length_size != 0 ? MP4_OK : MP4_ERROR;
}

// Zeroes `*out` before looking at the track, so a missing table or description box leaves 0 there,
// and otherwise passes on the status of the lookup itself.
Mp4Status DescriptionWord(Mp4CoreTrack* track, uint32_t key, uint32_t* out) {
  if (out == nullptr) return MP4_ERROR;
  *out = 0;
  if (track == nullptr || track->sampleTable == nullptr) return MP4_ERROR;
  SampleDescriptionBox* stsd = track->sampleTable->GetSampleDescriptions();
  if (stsd == nullptr) return MP4_ERROR;
  return stsd->Get(key, out);
}

// Fails only when the header box or an argument is missing. Unlike DescriptionWord it does not
// clear `*out`, so on an error the caller's value stays as it was.
Mp4Status HeaderWord(Mp4CoreTrack* track, uint32_t key, uint32_t* out) {
  if (track == nullptr || track->track == nullptr || out == nullptr) return MP4_ERROR;
  TrackHeaderBox* tkhd = track->track->GetTrackHeader();
  if (tkhd == nullptr) return MP4_ERROR;
  (void)tkhd->Get(key, out);
  return MP4_OK;
}

// With open options, a track that GetTrack does not hand out: one whose
// samples all come from fragments, or (MP4_OPEN_EMPTY_TRACKS) one without
// samples, such as the tracks of an initialisation segment.
TrackBox* OpenableTrack(Mp4CoreFile* file, uint32_t trackId) {
  for (uint32_t i = 0; i < file->movie->GetTrackCount(); ++i) {
    TrackBox* candidate = file->movie->GetTrack(PROP_TRACK_INDEX, i);
    uint32_t id = 0;
    (void)candidate->Get(PROP_TRACK_ID, &id);
    if (id != trackId) continue;
    // With this flag a matching id is enough, and the fragments are not consulted.
    if ((file->openFlags & MP4_OPEN_EMPTY_TRACKS) != 0) return candidate;
    TrackFragments* fragments = file->fragments != nullptr ? file->fragments->Track(id) : nullptr;
    // One sample is enough to show that the track is not empty, so no more are asked for.
    if (fragments != nullptr && fragments->SamplesUpTo(1) != 0) return candidate;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Builds the handle in dependency order: the track box first, then what is found through it
// (sample table, fragments), and last the reader, which is given all of them. The boxes, fragments
// and stream are borrowed from the file, so the file has to outlive the handle. Any failure
// returns nullptr with nothing left allocated here.
Mp4CoreTrack* nqmp4coretrack_open(Mp4CoreFile* file, uint32_t trackId) {
  if (file == nullptr || file->movie == nullptr || file->stream == nullptr) return nullptr;
  auto* track = static_cast<Mp4CoreTrack*>(NQMalloc(sizeof(Mp4CoreTrack)));
  if (track == nullptr) return nullptr;
  // Fields that are not filled below, such as the fragments of a file without any, must read as
  // null or 0.
  std::memset(track, 0, sizeof(Mp4CoreTrack));
  track->track = file->movie->GetTrack(PROP_TRACK_ID, trackId);
  // Without open options the refusal of GetTrack is final.
  if (track->track == nullptr && file->openFlags != 0) track->track = OpenableTrack(file, trackId);
  if (track->track == nullptr) {
    NQFree(track);
    return nullptr;
  }
  (void)file->stream->GetHandle(&track->fileHandle);
  if (file->movie->GetMovieHeader() != nullptr) track->movieTimescale = file->movie->GetMovieHeader()->GetTimescale();
  track->sampleTable = SampleTableOf(track->track);
  track->stream = file->stream;
  // The id is read back from the box that was found, and the fragments are looked up under it.
  if (file->fragments != nullptr) track->fragments = file->fragments->Track(TrackWord(track, PROP_TRACK_ID));
  void* memory = NQMalloc(sizeof(nq::TrackReader));
  if (memory == nullptr) {
    NQFree(track);
    return nullptr;
  }
  // Constructed in memory from NQMalloc, so nqmp4coretrack_close has to run the destructor by hand
  // and then use NQFree; `delete` would not match.
  track->reader = new (memory) nq::TrackReader(track->track, track->sampleTable, track->fragments, track->stream,
                                               track->fileHandle, track->movieTimescale);
  track->reader->Start();
  return track;
}

// Frees the handle, its extras and its reader, but not the boxes, fragments or stream, which
// belong to the file. Codec configuration bytes and cue strings handed out earlier end here.
void nqmp4coretrack_close(Mp4CoreTrack* track) {
  if (track == nullptr) return;
  // Has to come before the handle itself is freed, as the extras are reached through it.
  ReleaseTrackExtras(track);
  if (track->reader != nullptr) {
    track->reader->~TrackReader();
    NQFree(track->reader);
  }
  NQFree(track);
}

void nqmp4coretrack_print(Mp4CoreTrack* track) {
  if (track == nullptr || track->track == nullptr) return;
  track->track->Print();
  if (track->sampleTable == nullptr) return;
  // Lookups go into this local record, so printing does not disturb the reading position.
  tagBoxSample scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  // The walk ends at the first sample that cannot be looked up, or whose
  // bytes lie past the end of the data: the count comes from the file and
  // may promise far more samples than the tables or the file hold (a
  // constant size needs no table), and every later one would be as absent.
  auto* raw = static_cast<NQrawFile*>(track->fileHandle);
  for (uint32_t i = 0, n = track->reader->Count(); i < n; ++i) {
    if (track->sampleTable->GetSample(i, &scratch) != MP4_OK) break;
    uint64_t start = scratch.chunkOffset + scratch.offsetInChunk;
    // Both sums can wrap with offsets taken from the file. An offset of 2^64 - 4 plus 10 gives 6,
    // which is below the chunk offset and caught by the first test; with 0 added and a size of 8,
    // the second test catches the end instead.
    if (start < scratch.chunkOffset || start > UINT64_MAX - scratch.size) break;
    // Without a raw file handle there is no end to compare with, and the walk is limited by the
    // lookups alone.
    if (raw != nullptr && !raw->Holds(start + scratch.size)) break;
  }
}

// `capacity` is the room in `sample->buffer`, in bytes. The piece starts out as not delivered, so
// if the reader stops before filling it, Deliver clears the caller's flags and size.
Mp4Status nqmp4coretrack_get_next_sample(Mp4CoreTrack* track, Mp4CoreSample* sample, uint32_t capacity) {
  if (track == nullptr || sample == nullptr) return MP4_ERROR;
  nq::Piece piece{};
  Mp4Status status = track->reader->Next(static_cast<uint8_t*>(sample->buffer), capacity, &piece);
  return Deliver(sample, status, piece);
}

Mp4Status nqmp4coretrack_get_next_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                      uint32_t capacity) {
  if (track == nullptr || sample == nullptr) return MP4_ERROR;
  nq::Piece piece{};
  // The last argument gives the direction: true looks forward, and the function below passes false
  // to look back.
  Mp4Status status = track->reader->NextRandomAccess(static_cast<uint8_t*>(sample->buffer), capacity, &piece, true);
  return Deliver(sample, status, piece);
}

Mp4Status nqmp4coretrack_get_prev_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                      uint32_t capacity) {
  if (track == nullptr || sample == nullptr) return MP4_ERROR;
  nq::Piece piece{};
  Mp4Status status = track->reader->NextRandomAccess(static_cast<uint8_t*>(sample->buffer), capacity, &piece, false);
  return Deliver(sample, status, piece);
}

Mp4Status nqmp4coretrack_seekto_sample(Mp4CoreTrack* track, uint32_t index) {
  if (track == nullptr) return MP4_ERROR;
  return track->reader->SeekToSample(index);
}

Mp4Status nqmp4coretrack_seekto_CTS(Mp4CoreTrack* track, uint64_t time, uint64_t* actual) {
  if (track == nullptr) return MP4_ERROR;
  return track->reader->SeekToCompositionTime(time, actual);
}

// Answers 1 only if every sample can be shown to be a sync sample; whatever cannot be established
// counts as 0.
uint32_t nqmp4coretrack_is_random_seekable(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  nq::TrackReader& r = *track->reader;
  // One sample of the table that is not sync settles the matter without reading any fragment.
  if (!r.Table().AllSync()) return 0;
  if (!r.HasFragments()) return 1;
  // Fragment samples say per sample whether they are sync samples.
  if (r.FollowRandomAccess() != MP4_OK) return 0;
  // Compares the sync samples among the fragments with all samples there. If the "moov" has 100
  // samples, all sync, and the totals are 250 samples and 250 random access points, then 150
  // equals 150 and the answer is 1. With 247 random access points it is 147 against 150, so 0.
  return r.RandomAccessCount() - r.Table().SyncKnown() == r.Count() - r.MoovCount();
}

// Lets the reader follow the fragments before counting, so the answer may grow from one call to
// the next. The status is dropped: if following fails, the count known so far is returned.
uint32_t nqmp4coretrack_get_sample_count(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  (void)track->reader->Follow();
  return track->reader->Count();
}

uint32_t nqmp4coretrack_get_next_sample_size(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  return track->reader->NextSize();
}

Mp4Status nqmp4coretrack_get_next_sample_position_in_file(Mp4CoreTrack* track, uint64_t* position) {
  if (track == nullptr || position == nullptr) return MP4_ERROR;
  *position = track->reader->NextPosition();
  return MP4_OK;
}

// Draws on one of three sources: the fragment index when there are fragments, otherwise the sync
// sample box, otherwise the plain sample count.
uint32_t nqmp4coretrack_get_random_access_sample_count(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  nq::TrackReader& r = *track->reader;
  // An index that cannot be followed to its end gives 0 rather than a partial count.
  if (r.HasFragments()) return r.FollowRandomAccess() == MP4_OK ? r.RandomAccessCount() : 0;
  SyncSampleBox* stss = track->sampleTable != nullptr ? track->sampleTable->GetSyncSamples() : nullptr;
  // A box that is present but lists nothing gives 0, which differs from having no box at all.
  if (stss != nullptr) {
    uint32_t count = 0;
    (void)stss->Get(PROP_SYNC_SAMPLE_COUNT, &count);
    return count;
  }
  // In this file format a missing sync sample box means that every sample is a sync sample.
  return r.Count();
}

MediaTypeCode nqmp4coretrack_get_media_type(Mp4CoreTrack* track) { return TrackWord(track, PROP_MEDIA_TYPE); }

uint32_t nqmp4coretrack_get_trackid(Mp4CoreTrack* track) { return TrackWord(track, PROP_TRACK_ID); }

uint32_t nqmp4coretrack_get_timescale(Mp4CoreTrack* track) { return TrackWord(track, PROP_TIMESCALE); }

// Returns the later of the media header's duration and the end of the fragments. A header saying 0
// with fragments ending at 90000 gives 90000; if the end cannot be found, the header's value
// stands.
uint64_t nqmp4coretrack_get_duration(Mp4CoreTrack* track) {
  uint32_t words[2] = {0, 0};
  if (track != nullptr && track->track != nullptr) (void)track->track->Get(PROP_DURATION, words);
  // The high word comes first: {1, 0} stands for 4294967296.
  uint64_t duration = (uint64_t{words[0]} << 32) | words[1];
  // Fragments extend the track beyond the duration its media header gives.
  uint64_t end = 0;
  if (track != nullptr && track->fragments != nullptr &&
      track->fragments->EndTime(track->stream, &end) == MP4_OK && end > duration) {
    duration = end;
  }
  return duration;
}

uint32_t nqmp4coretrack_get_sample_type(Mp4CoreTrack* track) { return TableWord(track, PROP_SAMPLE_TYPE); }

uint32_t nqmp4coretrack_is_esd_with_descriptor(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  uint32_t type = TableWord(track, PROP_SAMPLE_TYPE);
  // Decided by the sample type alone; no descriptor is looked for, so an answer of 1 does not
  // promise that nqmp4coretrack_get_ESD returns one.
  return type == kAvc1 || type == kJpeg ? 0 : 1;
}

// Returns the pointer the track box gave, without making a copy, so the caller must not free it.
// `size` is optional, and is set to 0 when there is no descriptor.
const uint8_t* nqmp4coretrack_get_ESD(Mp4CoreTrack* track, uint32_t* size) {
  tag_esd esd{0, nullptr};
  if (track != nullptr && track->track != nullptr) (void)track->track->Get(PROP_ESD, &esd);
  if (size != nullptr) *size = esd.size;
  return esd.size != 0 ? esd.data : nullptr;
}

Mp4Status nqmp4coretrack_get_h264_LengthSize(Mp4CoreTrack* track, uint32_t* out) {
  // Here AvcWord looks up the same key twice, once to test it and once as the answer.
  return AvcWord(track, PROP_AVC_LENGTH_SIZE, out);
}

Mp4Status nqmp4coretrack_get_h264_level(Mp4CoreTrack* track, uint32_t* out) {
  return AvcWord(track, PROP_AVC_LEVEL, out);
}

Mp4Status nqmp4coretrack_get_h264_profile(Mp4CoreTrack* track, uint32_t* out) {
  return AvcWord(track, PROP_AVC_PROFILE, out);
}

Mp4Status nqmp4coretrack_get_track_sample_rate(Mp4CoreTrack* track, uint32_t* out) {
  // Sample rate, channel count and sample size all come from the sample description box, so a
  // track without a sample table answers MP4_ERROR.
  return DescriptionWord(track, PROP_SAMPLE_RATE, out);
}

Mp4Status nqmp4coretrack_get_track_channel_count(Mp4CoreTrack* track, uint32_t* out) {
  return DescriptionWord(track, PROP_CHANNEL_COUNT, out);
}

Mp4Status nqmp4coretrack_get_track_bit_per_sample(Mp4CoreTrack* track, uint32_t* out) {
  return DescriptionWord(track, PROP_SAMPLE_SIZE_BITS, out);
}

Mp4Status nqmp4coretrack_get_track_width(Mp4CoreTrack* track, uint32_t* out) {
  // Width and height are read from the track header rather than the sample entry, so they are
  // available even without a sample table.
  return HeaderWord(track, PROP_TRACK_WIDTH, out);
}

Mp4Status nqmp4coretrack_get_track_height(Mp4CoreTrack* track, uint32_t* out) {
  return HeaderWord(track, PROP_TRACK_HEIGHT, out);
}

Mp4Status nqmp4coretrack_get_track_size(Mp4CoreTrack* track, uint32_t* total, uint32_t* count) {
  // Both outputs are required and are cleared before the handle is checked, so a null track still
  // leaves zeros behind.
  if (total == nullptr || count == nullptr) return MP4_ERROR;
  *total = 0;
  *count = 0;
  if (track == nullptr) return MP4_ERROR;
  return track->reader->TotalSize32(total, count);
}

Mp4Status nqmp4coretrack_get_track_size64(Mp4CoreTrack* track, uint64_t* total, uint32_t* count) {
  if (total == nullptr || count == nullptr) return MP4_ERROR;
  *total = 0;
  *count = 0;
  if (track == nullptr) return MP4_ERROR;
  // Same order of checks as the 32-bit form; only the width of the total differs.
  return track->reader->TotalSize64(total, count);
}

Mp4Status nqmp4coretrack_get_position(Mp4CoreTrack* track, uint32_t* index) {
  if (track == nullptr || index == nullptr) return MP4_ERROR;
  *index = track->reader->Position();
  return MP4_OK;
}

Mp4Status nqmp4coretrack_seek_to_time(Mp4CoreTrack* track, int64_t time, uint32_t mode, uint32_t* index) {
  // The range check guards the cast below, so a mode added later must either stay at or below
  // MP4_SEEK_EXACT or move this limit. The time is signed, unlike the composition time taken by
  // nqmp4coretrack_seekto_CTS.
  if (track == nullptr || index == nullptr || mode > MP4_SEEK_EXACT) return MP4_ERROR;
  return track->reader->SeekToTime(time, static_cast<nq::SeekMode>(mode), index);
}

}  // extern "C"
