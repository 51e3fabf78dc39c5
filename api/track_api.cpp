// The track reader: opening tracks, delivering samples piece by piece,
// seeking, and the per-track properties.
#include <cstring>

#include "api/nqmp4core.h"
#include "api/handles.h"
#include "api/sample_lookup.h"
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
#include "sample/sample_size_box.h"
#include "sample/sample_table_box.h"
#include "sample/sync_sample_box.h"

namespace {

constexpr uint32_t kAvc1 = FourCC("avc1");
constexpr uint32_t kJpeg = FourCC("jpeg");

// Fills the handle's record for `index` and remembers whether it could. A
// lookup that fails part way leaves the record as it was, never half of one
// sample and half of another.
Mp4Status LoadSample(Mp4CoreTrack* track, uint32_t index) {
  tagBoxSample found = *track->sample;
  Mp4Status status = LookupSample(track, index, &found);
  if (status == MP4_OK) *track->sample = found;
  track->sampleStatus = status;
  return status;
}

// A track with fragments counts the samples its index knows, walking the
// fragments on until it knows `want` samples (UINT32_MAX: all of them); a
// handle that stood at the end then stands before the first new sample.
// True when that loaded the handle's record.
bool FollowFragments(Mp4CoreTrack* track, uint32_t want = UINT32_MAX) {
  if (track->fragments == nullptr) return false;
  uint32_t extra = want == UINT32_MAX ? track->fragments->SampleCount()
                   : want <= track->moovSampleCount ? track->fragments->KnownSampleCount()
                                                    : track->fragments->SamplesUpTo(want - track->moovSampleCount);
  uint32_t count = extra > UINT32_MAX - track->moovSampleCount ? UINT32_MAX : track->moovSampleCount + extra;
  if (count == track->sampleCount) return false;
  bool at_end = track->sampleIndex >= track->sampleCount;
  track->sampleCount = count;
  if (!at_end || track->sampleIndex >= count) return false;
  track->sampleStart = 1;
  (void)LoadSample(track, track->sampleIndex);
  return true;
}

// The random access points of the fragments follow those of the "moov";
// they are counted at the first question that needs them.
Mp4Status FollowRandomAccess(Mp4CoreTrack* track) {
  (void)FollowFragments(track);
  if (track->fragments == nullptr) return MP4_OK;
  uint32_t syncs = 0;
  NQ_RETURN_IF_FAILED(track->fragments->SyncCount(track->stream, &syncs));
  track->randomAccessCount = track->moovRandomAccessCount + syncs;
  return MP4_OK;
}

// The sample table of the track's media: asked of its owners, never found by
// type (an entry or a descriptor may carry any type).
SampleTableBox* SampleTableOf(TrackBox* track) {
  MediaBox* media = track->GetMedia();
  MediaInformationBox* information = media != nullptr ? media->GetMediaInformation() : nullptr;
  return information != nullptr ? information->GetSampleTable() : nullptr;
}

// Delivers the next piece of the current sample into `out`.
Mp4Status DeliverPiece(Mp4CoreTrack* track, Mp4CoreSample* out, uint32_t capacity) {
  if (track->sampleIndex >= track->sampleCount) return MP4_NO_MORE_SAMPLES;
  // A record whose lookup failed describes no sample: ask again (the
  // failure may have been passing), and deliver nothing while it fails.
  if (track->sampleStatus != MP4_OK) NQ_RETURN_IF_FAILED(LoadSample(track, track->sampleIndex));
  tagBoxSample* s = track->sample;
  uint32_t n = s->size < capacity ? s->size : capacity;
  if (out->buffer != nullptr) {
    (void)NQSeekFile(track->fileHandle, s->chunkOffset + s->offsetInChunk, 0);
    uint32_t got = 0;
    NQ_RETURN_IF_FAILED(NQReadFile(track->fileHandle, out->buffer, n, &got));
    // Fewer bytes than asked: the file ends inside the sample.
    if (got != n) return MP4_END_OF_FILE;
  }
  uint32_t flags = track->sampleStart != 0 ? (MP4_SAMPLE_FIRST_PIECE | MP4_SAMPLE_START) : 0;
  out->dts_low = static_cast<uint32_t>(s->decodingTime);
  out->dts_high = static_cast<uint32_t>(s->decodingTime >> 32);
  out->cts_low = static_cast<uint32_t>(s->compositionTime);
  out->cts_high = static_cast<uint32_t>(s->compositionTime >> 32);
  out->size = n;
  s->size -= n;
  if (s->size != 0) {
    s->offsetInChunk += n;
    track->sampleStart = 0;
  } else {
    flags |= MP4_SAMPLE_LAST_PIECE;
    track->sampleStart = 1;
  }
  out->flags = flags;
  return MP4_OK;
}

// The shared step of the two random access functions once a sample is
// complete: move to the random access point the index now names.
Mp4Status MoveToRandomAccessPoint(Mp4CoreTrack* track) {
  uint32_t index = track->randomAccessIndex;
  SyncSampleBox* sync = track->sampleTable != nullptr ? track->sampleTable->GetSyncSamples() : nullptr;
  bool in_fragments = track->fragments != nullptr && index >= track->moovRandomAccessCount;
  if (in_fragments || sync != nullptr) {
    Mp4Status status = MP4_OK;
    if (in_fragments) {
      status = track->fragments->RandomAccessPoint(track->stream, index - track->moovRandomAccessCount, &index);
      index += track->moovSampleCount;
    } else {
      status = sync->GetRandomAccessPoint(track->randomAccessIndex, &index);
    }
    if (status != MP4_OK) {
      // The delivered sample stays current; its record is read again first.
      track->sampleStart = 1;
      track->sampleStatus = status;
      return status;
    }
  }
  track->sampleIndex = index;
  track->sampleStart = 1;
  return LoadSample(track, index);
}

// No further point in the direction asked: the handle stays at the sample it
// has just delivered, whole again, so that the next call (either way) starts
// from a real sample rather than from its emptied record.
Mp4Status StayAtLastPoint(Mp4CoreTrack* track) {
  track->sampleStart = 1;
  (void)LoadSample(track, track->sampleIndex);
  return MP4_NO_MORE_SAMPLES;
}

uint32_t TrackWord(Mp4CoreTrack* track, uint32_t key) {
  uint32_t value = 0;
  if (track != nullptr && track->track != nullptr) (void)track->track->Get(key, &value);
  return value;
}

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
  return length_size != 0 ? MP4_OK : MP4_ERROR;
}

Mp4Status DescriptionWord(Mp4CoreTrack* track, uint32_t key, uint32_t* out) {
  if (out == nullptr) return MP4_ERROR;
  *out = 0;
  if (track == nullptr || track->sampleTable == nullptr) return MP4_ERROR;
  SampleDescriptionBox* stsd = track->sampleTable->GetSampleDescriptions();
  if (stsd == nullptr) return MP4_ERROR;
  return stsd->Get(key, out);
}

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
    if ((file->openFlags & MP4_OPEN_EMPTY_TRACKS) != 0) return candidate;
    TrackFragments* fragments = file->fragments != nullptr ? file->fragments->Track(id) : nullptr;
    if (fragments != nullptr && fragments->SamplesUpTo(1) != 0) return candidate;
  }
  return nullptr;
}

}  // namespace

void KnowSamplesUpTo(Mp4CoreTrack* track, uint32_t want) { (void)FollowFragments(track, want); }

extern "C" {

Mp4CoreTrack* nqmp4coretrack_open(Mp4CoreFile* file, uint32_t trackId) {
  if (file == nullptr || file->movie == nullptr || file->stream == nullptr) return nullptr;
  auto* track = static_cast<Mp4CoreTrack*>(NQMalloc(sizeof(Mp4CoreTrack)));
  if (track == nullptr) return nullptr;
  std::memset(track, 0, sizeof(Mp4CoreTrack));
  track->track = file->movie->GetTrack(PROP_TRACK_ID, trackId);
  if (track->track == nullptr && file->openFlags != 0) track->track = OpenableTrack(file, trackId);
  if (track->track == nullptr) {
    NQFree(track);
    return nullptr;
  }
  (void)file->stream->GetHandle(&track->fileHandle);
  if (file->movie->GetMovieHeader() != nullptr) track->movieTimescale = file->movie->GetMovieHeader()->GetTimescale();
  track->sampleTable = SampleTableOf(track->track);
  track->sample = static_cast<tagBoxSample*>(NQMalloc(sizeof(tagBoxSample)));
  if (track->sample == nullptr) {
    NQFree(track);
    return nullptr;
  }
  std::memset(track->sample, 0, sizeof(tagBoxSample));
  track->sampleStatus = MP4_OK;
  if (track->sampleTable != nullptr) (void)LoadSample(track, 0);
  track->sampleIndex = 0;
  track->randomAccessIndex = 0;
  track->sampleStart = 1;
  (void)track->track->Get(PROP_SAMPLE_COUNT, &track->sampleCount);
  (void)track->track->Get(PROP_RANDOM_ACCESS_COUNT, &track->randomAccessCount);
  track->moovSampleCount = track->sampleCount;
  track->moovRandomAccessCount = track->randomAccessCount;
  track->stream = file->stream;
  if (file->fragments != nullptr) {
    track->fragments = file->fragments->Track(TrackWord(track, PROP_TRACK_ID));
    // The first sample may be a fragment's (loaded here when the moov has none).
    (void)FollowFragments(track, 1);
  }
  return track;
}

void nqmp4coretrack_close(Mp4CoreTrack* track) {
  if (track == nullptr) return;
  ReleaseTrackExtras(track);
  NQFree(track->sample);
  NQFree(track);
}

void nqmp4coretrack_print(Mp4CoreTrack* track) {
  if (track == nullptr || track->track == nullptr) return;
  track->track->Print();
  if (track->sampleTable == nullptr) return;
  tagBoxSample scratch;
  std::memset(&scratch, 0, sizeof(scratch));
  // The walk ends at the first sample that cannot be looked up, or whose
  // bytes lie past the end of the data: the count comes from the file and
  // may promise far more samples than the tables or the file hold (a
  // constant size needs no table), and every later one would be as absent.
  auto* raw = static_cast<NQrawFile*>(track->fileHandle);
  for (uint32_t i = 0; i < track->sampleCount; ++i) {
    if (track->sampleTable->GetSample(i, &scratch) != MP4_OK) break;
    uint64_t start = scratch.chunkOffset + scratch.offsetInChunk;
    if (start < scratch.chunkOffset || start > UINT64_MAX - scratch.size) break;
    if (raw != nullptr && !raw->Holds(start + scratch.size)) break;
  }
}

Mp4Status nqmp4coretrack_get_next_sample(Mp4CoreTrack* track, Mp4CoreSample* sample, uint32_t capacity) {
  if (track == nullptr || sample == nullptr) return MP4_ERROR;
  (void)FollowFragments(track, track->sampleIndex + 1);
  Mp4Status status = DeliverPiece(track, sample, capacity);
  if (status != MP4_OK || (sample->flags & MP4_SAMPLE_LAST_PIECE) == 0) return status;
  ++track->sampleIndex;
  // Reading on walks the fragments on, one at a time.
  if (FollowFragments(track, track->sampleIndex + 1)) return track->sampleStatus;
  if (track->sampleIndex < track->sampleCount) status = LoadSample(track, track->sampleIndex);
  return status;
}

Mp4Status nqmp4coretrack_get_next_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                      uint32_t capacity) {
  if (track == nullptr || sample == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(FollowRandomAccess(track));
  Mp4Status status = DeliverPiece(track, sample, capacity);
  if (status != MP4_OK || (sample->flags & MP4_SAMPLE_LAST_PIECE) == 0) return status;
  if (track->randomAccessIndex + 1 >= track->randomAccessCount) return StayAtLastPoint(track);
  ++track->randomAccessIndex;
  return MoveToRandomAccessPoint(track);
}

Mp4Status nqmp4coretrack_get_prev_random_access_point(Mp4CoreTrack* track, Mp4CoreSample* sample,
                                                      uint32_t capacity) {
  if (track == nullptr || sample == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(FollowRandomAccess(track));
  Mp4Status status = DeliverPiece(track, sample, capacity);
  if (status != MP4_OK || (sample->flags & MP4_SAMPLE_LAST_PIECE) == 0) return status;
  if (track->randomAccessIndex == 0) return StayAtLastPoint(track);
  --track->randomAccessIndex;
  return MoveToRandomAccessPoint(track);
}

Mp4Status nqmp4coretrack_seekto_sample(Mp4CoreTrack* track, uint32_t index) {
  if (track == nullptr) return MP4_ERROR;
  (void)FollowFragments(track, index < UINT32_MAX ? index + 1 : index);
  if (index >= track->sampleCount || track->sampleTable == nullptr) return MP4_ERROR;
  track->sampleIndex = index;
  track->sampleStart = 1;
  NQ_RETURN_IF_FAILED(LoadSample(track, index));
  if (track->fragments != nullptr && index >= track->moovSampleCount) {
    NQ_RETURN_IF_FAILED(FollowRandomAccess(track));
    uint32_t ordinal = 0;
    NQ_RETURN_IF_FAILED(
        track->fragments->NearestRandomAccessIndex(track->stream, index - track->moovSampleCount, &ordinal));
    track->randomAccessIndex = track->moovRandomAccessCount + ordinal;
    return MP4_OK;
  }
  return track->sampleTable->GetRandomAccessIndexWithSampleIndex(index, &track->randomAccessIndex);
}

namespace {

// seekto_CTS over "moov" samples followed by fragment samples: the nearer
// of the two parts' answers (the "moov" one on a tie).
Mp4Status SeekWithFragments(Mp4CoreTrack* track, uint64_t time, uint64_t* actual) {
  NQ_RETURN_IF_FAILED(FollowRandomAccess(track));
  bool found = false;
  uint32_t index = 0, ordinal = 0;
  uint64_t best = 0, distance = 0;
  if (track->moovSampleCount != 0 && track->moovRandomAccessCount != 0) {
    NQ_RETURN_IF_FAILED(track->sampleTable->GetSampleIndexWithCTS(time, &index, &ordinal));
    NQ_RETURN_IF_FAILED(LoadSample(track, index));
    best = track->sample->compositionTime;
    distance = best > time ? best - time : time - best;
    found = true;
  }
  uint32_t f_index = 0, f_ordinal = 0;
  uint64_t f_cts = 0;
  if (track->randomAccessCount > track->moovRandomAccessCount &&
      track->fragments->NearestRandomAccessByTime(track->stream, time, &f_index, &f_ordinal, &f_cts) == MP4_OK) {
    uint64_t d = f_cts > time ? f_cts - time : time - f_cts;
    if (!found || d < distance) {
      index = track->moovSampleCount + f_index;
      ordinal = track->moovRandomAccessCount + f_ordinal;
      found = true;
    }
  }
  if (!found) return MP4_ERROR;
  track->sampleIndex = index;
  track->randomAccessIndex = ordinal;
  track->sampleStart = 1;
  NQ_RETURN_IF_FAILED(LoadSample(track, index));
  if (actual != nullptr) *actual = track->sample->compositionTime;
  return MP4_OK;
}

}  // namespace

Mp4Status nqmp4coretrack_seekto_CTS(Mp4CoreTrack* track, uint64_t time, uint64_t* actual) {
  if (track == nullptr || track->sampleTable == nullptr) return MP4_ERROR;
  (void)FollowFragments(track);
  if (track->fragments != nullptr && track->sampleCount > track->moovSampleCount)
    return SeekWithFragments(track, time, actual);
  uint32_t index = 0;
  uint32_t random_access = 0;
  NQ_RETURN_IF_FAILED(track->sampleTable->GetSampleIndexWithCTS(time, &index, &random_access));
  track->sampleIndex = index;
  track->randomAccessIndex = random_access;
  track->sampleStart = 1;
  NQ_RETURN_IF_FAILED(LoadSample(track, index));
  if (actual != nullptr) *actual = track->sample->compositionTime;
  return MP4_OK;
}

uint32_t nqmp4coretrack_is_random_seekable(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  uint32_t all = track->sampleTable == nullptr || track->sampleTable->GetSyncSamples() == nullptr ? 1 : 0;
  if (all == 0 || track->fragments == nullptr) return all;
  // Fragment samples say per sample whether they are sync samples.
  if (FollowRandomAccess(track) != MP4_OK) return 0;
  return track->randomAccessCount - track->moovRandomAccessCount == track->sampleCount - track->moovSampleCount;
}

uint32_t nqmp4coretrack_get_sample_count(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  (void)FollowFragments(track);
  return track->sampleCount;
}

uint32_t nqmp4coretrack_get_next_sample_size(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  (void)FollowFragments(track, track->sampleIndex + 1);
  if (track->sampleIndex >= track->sampleCount) return 0;
  return track->sample->size;
}

Mp4Status nqmp4coretrack_get_next_sample_position_in_file(Mp4CoreTrack* track, uint64_t* position) {
  if (track == nullptr || position == nullptr) return MP4_ERROR;
  (void)FollowFragments(track, track->sampleIndex + 1);
  // A record whose lookup failed describes no sample: ask again, as the
  // next delivery will, so that the position is where its bytes come from.
  if (track->sampleStatus != MP4_OK && track->sampleIndex < track->sampleCount)
    (void)LoadSample(track, track->sampleIndex);
  *position = track->sample->chunkOffset + track->sample->offsetInChunk;
  return MP4_OK;
}

uint32_t nqmp4coretrack_get_random_access_sample_count(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  if (track->fragments != nullptr) return FollowRandomAccess(track) == MP4_OK ? track->randomAccessCount : 0;
  SyncSampleBox* stss = track->sampleTable != nullptr ? track->sampleTable->GetSyncSamples() : nullptr;
  if (stss != nullptr) {
    uint32_t count = 0;
    (void)stss->Get(PROP_SYNC_SAMPLE_COUNT, &count);
    return count;
  }
  return track->sampleCount;
}

MediaTypeCode nqmp4coretrack_get_media_type(Mp4CoreTrack* track) { return TrackWord(track, PROP_MEDIA_TYPE); }

uint32_t nqmp4coretrack_get_trackid(Mp4CoreTrack* track) { return TrackWord(track, PROP_TRACK_ID); }

uint32_t nqmp4coretrack_get_timescale(Mp4CoreTrack* track) { return TrackWord(track, PROP_TIMESCALE); }

uint64_t nqmp4coretrack_get_duration(Mp4CoreTrack* track) {
  uint32_t words[2] = {0, 0};
  if (track != nullptr && track->track != nullptr) (void)track->track->Get(PROP_DURATION, words);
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
  return type == kAvc1 || type == kJpeg ? 0 : 1;
}

const uint8_t* nqmp4coretrack_get_ESD(Mp4CoreTrack* track, uint32_t* size) {
  tag_esd esd{0, nullptr};
  if (track != nullptr && track->track != nullptr) (void)track->track->Get(PROP_ESD, &esd);
  if (size != nullptr) *size = esd.size;
  return esd.size != 0 ? esd.data : nullptr;
}

Mp4Status nqmp4coretrack_get_h264_LengthSize(Mp4CoreTrack* track, uint32_t* out) {
  return AvcWord(track, PROP_AVC_LENGTH_SIZE, out);
}

Mp4Status nqmp4coretrack_get_h264_level(Mp4CoreTrack* track, uint32_t* out) {
  return AvcWord(track, PROP_AVC_LEVEL, out);
}

Mp4Status nqmp4coretrack_get_h264_profile(Mp4CoreTrack* track, uint32_t* out) {
  return AvcWord(track, PROP_AVC_PROFILE, out);
}

Mp4Status nqmp4coretrack_get_track_sample_rate(Mp4CoreTrack* track, uint32_t* out) {
  return DescriptionWord(track, PROP_SAMPLE_RATE, out);
}

Mp4Status nqmp4coretrack_get_track_channel_count(Mp4CoreTrack* track, uint32_t* out) {
  return DescriptionWord(track, PROP_CHANNEL_COUNT, out);
}

Mp4Status nqmp4coretrack_get_track_bit_per_sample(Mp4CoreTrack* track, uint32_t* out) {
  return DescriptionWord(track, PROP_SAMPLE_SIZE_BITS, out);
}

Mp4Status nqmp4coretrack_get_track_width(Mp4CoreTrack* track, uint32_t* out) {
  return HeaderWord(track, PROP_TRACK_WIDTH, out);
}

Mp4Status nqmp4coretrack_get_track_height(Mp4CoreTrack* track, uint32_t* out) {
  return HeaderWord(track, PROP_TRACK_HEIGHT, out);
}

Mp4Status nqmp4coretrack_get_track_size(Mp4CoreTrack* track, uint32_t* total, uint32_t* count) {
  if (total == nullptr || count == nullptr) return MP4_ERROR;
  *total = 0;
  *count = 0;
  if (track == nullptr || track->sampleTable == nullptr) return MP4_ERROR;
  (void)FollowFragments(track);
  if (track->fragments != nullptr && track->sampleCount > track->moovSampleCount) {
    uint64_t sum = 0;
    NQ_RETURN_IF_FAILED(track->fragments->TotalSize(track->stream, &sum));
    GenericSampleSizeBox* sizes = track->sampleTable->GetSampleSizes();
    for (uint32_t i = 0; i < track->moovSampleCount && sum <= UINT32_MAX; ++i) {
      uint32_t size = 0;
      if (sizes == nullptr) return MP4_ERROR;
      NQ_RETURN_IF_FAILED(sizes->GetSampleSize(i, &size));
      sum += size;
    }
    if (sum > UINT32_MAX) return MP4_ERROR;
    *total = static_cast<uint32_t>(sum);
    *count = track->sampleCount;
    return MP4_OK;
  }
  GenericSampleSizeBox* sizes = track->sampleTable->GetSampleSizes();
  if (sizes == nullptr) return MP4_ERROR;
  uint32_t constant = 0;
  (void)sizes->Get(PROP_CONSTANT_SAMPLE_SIZE, &constant);
  uint64_t sum = 0;
  uint32_t n = 0;
  if (constant != 0) {
    (void)sizes->Get(PROP_SAMPLE_COUNT, &n);
    sum = uint64_t{n} * constant;
  } else {
    n = track->sampleCount;
    for (uint32_t i = 0; i < n && sum <= UINT32_MAX; ++i) {
      uint32_t size = 0;
      NQ_RETURN_IF_FAILED(sizes->GetSampleSize(i, &size));
      sum += size;
    }
  }
  // A total beyond 32 bits cannot be reported.
  if (sum > UINT32_MAX) return MP4_ERROR;
  *total = static_cast<uint32_t>(sum);
  *count = n;
  return MP4_OK;
}

}  // extern "C"
