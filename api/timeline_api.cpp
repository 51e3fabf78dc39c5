// The presentation timeline of a track: its edit list and the facts of each
// sample (times after the edit list, sync and discard flags), answered
// through the handle's lookup without moving its reading position.
#include <cstring>

#include "api/nqmp4core.h"
#include "api/track_extras.h"
#include "api/handles.h"
#include "api/sample_lookup.h"
#include "box/box.h"
#include "fragment/track_fragments.h"
#include "media/edit_box.h"
#include "movie/movie_box.h"
#include "movie/movie_header_box.h"
#include "movie/track_box.h"
#include "platform/nq_memory.h"
#include "sample/sample_table_box.h"
#include "sample/sync_sample_box.h"
#include "sample/time_to_sample_box.h"

namespace {

// Edits beyond this many are not kept: no real list comes near it, and the
// count is untrusted.
constexpr uint32_t kMaxEdits = 1u << 16;

// value * to / from, rounded to the nearest, as a time in another scale.
int64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
  if (from == 0) return 0;
  unsigned __int128 x = static_cast<unsigned __int128>(value) * to + from / 2;
  x /= from;
  return x > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(x);
}

// Two's complement of a wrapped sum, without the undefined signed overflow.
int64_t Wrap(uint64_t value) {
  int64_t out = 0;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

// Reads the entries into `x->edits`: as many as the count says, the box
// holds and kMaxEdits allows.
Mp4Status ReadEdits(EditListBox* list, nq::TrackExtras* x) {
  NQfileStream* s = list->GetStream();
  if (s == nullptr) return MP4_ERROR;
  bool wide = list->GetVersion() == 1;
  uint64_t entry_size = wide ? 20 : 12;
  uint64_t n = list->GetEntryCount() < kMaxEdits ? list->GetEntryCount() : kMaxEdits;
  // The count is untrusted: the list ends where its box or the data does
  // (a box may claim more than its parent or the file holds).
  if (list->GetSize() != 0 && !list->EndWraps()) {
    uint64_t header = uint64_t{list->GetHeaderSize()} + 4;
    uint64_t fit = list->GetSize() < header ? 0 : (list->GetSize() - header) / entry_size;
    if (n > fit) n = fit;
  }
  NQ_RETURN_IF_FAILED(list->GoToPosition(4));
  n = StreamBytesLeft(s, n * entry_size) / entry_size;
  if (n == 0) return MP4_OK;
  auto* edits = static_cast<Mp4Edit*>(NQMalloc(static_cast<size_t>(n) * sizeof(Mp4Edit)));
  if (edits == nullptr) return MP4_ERROR;
  x->edits = edits;
  for (uint32_t i = 0; i < n; ++i) {
    Mp4Edit e{};
    uint16_t rate_integer = 0, rate_fraction = 0;
    if (wide) {
      int64_t time = 0;
      if (s->ReadU64(&e.segment_duration) != MP4_OK || s->ReadS64(&time) != MP4_OK) break;
      e.media_time = time;
    } else {
      uint32_t duration = 0;
      int32_t time = 0;
      if (s->ReadU32(&duration) != MP4_OK || s->ReadS32(&time) != MP4_OK) break;
      e.segment_duration = duration;
      e.media_time = time;
    }
    if (s->ReadU16(&rate_integer) != MP4_OK || s->ReadU16(&rate_fraction) != MP4_OK) break;
    e.media_rate = static_cast<int32_t>((uint32_t{rate_integer} << 16) | rate_fraction);
    edits[x->edit_count++] = e;
  }
  return MP4_OK;
}

// Reads the edit list once and works out the presentation window: the
// first edit with media decides it; empty edits before it delay the
// presentation. Later media edits are listed but not applied.
nq::TrackExtras* Timeline(Mp4CoreTrack* track) {
  nq::TrackExtras* x = nq::ExtrasOf(track);
  if (x == nullptr || x->edits_read) return x;
  x->edits_read = true;
  Box* found = nullptr;
  if (track->track == nullptr || track->track->RequestBox(FourCC("edts"), &found) == 0 || found == nullptr) return x;
  EditListBox* list = static_cast<EditBox*>(found)->GetEditList();
  if (list == nullptr) return x;
  (void)ReadEdits(list, x);
  uint32_t media_scale = 0;
  (void)track->track->Get(PROP_TIMESCALE, &media_scale);
  uint64_t empty = 0;
  for (uint32_t i = 0; i < x->edit_count; ++i) {
    const Mp4Edit& e = x->edits[i];
    if (e.media_time == -1) {
      empty += e.segment_duration;
      continue;
    }
    if (e.media_time < 0) break;
    x->has_window = true;
    x->edit_start = e.media_time;
    x->pts_shift = Wrap(static_cast<uint64_t>(Rescale(empty, media_scale, track->movieTimescale)) -
                        static_cast<uint64_t>(e.media_time));
    // A zero duration (written by some fragmenting muxers) runs to the end.
    if (e.segment_duration != 0 && track->movieTimescale != 0) {
      int64_t length = Rescale(e.segment_duration, media_scale, track->movieTimescale);
      x->edit_end = length > INT64_MAX - e.media_time ? INT64_MAX : e.media_time + length;
    }
    break;
  }
  return x;
}

// A fragment sample's duration is the distance to the next one (or to the
// end of the fragments), and it is a sync sample when its flags say so (the
// random access points are the samples so flagged). Inside a run both come
// from the sample's entry; only a run's last sample looks at what follows.
Mp4Status FragmentTiming(Mp4CoreTrack* track, uint32_t index, uint32_t* duration, bool* sync) {
  TrackFragments* f = track->fragments;
  uint32_t n = index - track->moovSampleCount;
  uint64_t dts = 0;
  bool run_end = false;
  NQ_RETURN_IF_FAILED(f->GetEntryTiming(track->stream, n, &dts, duration, sync, &run_end));
  if (!run_end) return MP4_OK;
  uint64_t next = 0;
  if (uint64_t{index} + 1 < track->sampleCount) {
    tagBoxSample after;
    std::memset(&after, 0, sizeof after);
    NQ_RETURN_IF_FAILED(f->GetSample(track->stream, n + 1, &after));
    next = after.decodingTime;
  } else {
    NQ_RETURN_IF_FAILED(f->EndTime(track->stream, &next));
  }
  *duration = static_cast<uint32_t>(next - dts);
  return MP4_OK;
}

// Decoding duration and sync flag of sample `index`, asked right after its
// LookupSample (the tables' caches then answer at once).
Mp4Status LookupSampleTiming(Mp4CoreTrack* track, nq::TrackExtras* x, uint32_t index, uint32_t* duration,
                             bool* sync) {
  if (track->fragments != nullptr && index >= track->moovSampleCount) {
    return FragmentTiming(track, index, duration, sync);
  }
  SampleTableBox* table = track->sampleTable;
  if (table == nullptr || table->GetTimeToSample() == nullptr) return MP4_ERROR;
  NQ_RETURN_IF_FAILED(table->GetTimeToSample()->GetDuration(index, duration));
  SyncSampleBox* points = table->GetSyncSamples();
  if (points == nullptr) {
    *sync = true;
    return MP4_OK;
  }
  uint32_t n = points->GetEntryCount();
  if (n == 0) {
    *sync = false;
    return MP4_OK;
  }
  // In order, the cursor steps once per sync sample; any other jump starts
  // it again from the nearest point.
  if (!x->sync_valid || index < x->sync_asked) {
    x->sync_valid = false;
    NQ_RETURN_IF_FAILED(table->GetRandomAccessIndexWithSampleIndex(index, &x->sync_point));
    NQ_RETURN_IF_FAILED(points->GetRandomAccessPoint(x->sync_point, &x->sync_sample));
    // The nearest point may lie after the sample: start one earlier, so
    // that stepping forward finds the first point at or after it.
    while (x->sync_sample > index && x->sync_point > 0) {
      --x->sync_point;
      NQ_RETURN_IF_FAILED(points->GetRandomAccessPoint(x->sync_point, &x->sync_sample));
    }
    x->sync_valid = true;
  }
  while (x->sync_sample < index && x->sync_point + 1 < n) {
    uint32_t next = 0;
    NQ_RETURN_IF_FAILED(points->GetRandomAccessPoint(x->sync_point + 1, &next));
    // A table out of order would make the cursor run backwards: stop.
    if (next <= x->sync_sample) break;
    ++x->sync_point;
    x->sync_sample = next;
  }
  x->sync_asked = index;
  *sync = x->sync_sample == index;
  return MP4_OK;
}

}  // namespace

extern "C" {

uint32_t nqmp4corefile_get_movie_timescale(Mp4CoreFile* file) {
  if (file == nullptr || file->movie == nullptr || file->movie->GetMovieHeader() == nullptr) return 0;
  return file->movie->GetMovieHeader()->GetTimescale();
}

uint32_t nqmp4coretrack_get_edit_count(Mp4CoreTrack* track) {
  if (track == nullptr) return 0;
  nq::TrackExtras* x = Timeline(track);
  return x != nullptr ? x->edit_count : 0;
}

Mp4Status nqmp4coretrack_get_edit(Mp4CoreTrack* track, uint32_t index, Mp4Edit* edit) {
  if (track == nullptr || edit == nullptr) return MP4_ERROR;
  nq::TrackExtras* x = Timeline(track);
  if (x == nullptr || index >= x->edit_count) return MP4_ERROR;
  *edit = x->edits[index];
  return MP4_OK;
}

Mp4Status nqmp4coretrack_get_sample_info(Mp4CoreTrack* track, uint32_t index, Mp4SampleInfo* info) {
  if (track == nullptr || info == nullptr) return MP4_ERROR;
  if (track->fragments != nullptr) KnowSamplesUpTo(track, index < UINT32_MAX ? index + 1 : index);
  if (index >= track->sampleCount) return MP4_ERROR;
  // Once per sample in a pass: the edit list is read at the first call.
  nq::TrackExtras* x = track->extras != nullptr && track->extras->edits_read ? track->extras : Timeline(track);
  if (x == nullptr) return MP4_ERROR;
  tagBoxSample s;
  std::memset(&s, 0, sizeof s);
  NQ_RETURN_IF_FAILED(LookupSample(track, index, &s));
  uint32_t duration = 0;
  bool sync = false;
  NQ_RETURN_IF_FAILED(LookupSampleTiming(track, x, index, &duration, &sync));
  std::memset(info, 0, sizeof *info);
  info->dts = s.decodingTime;
  info->cts = s.compositionTime;
  info->position = s.chunkOffset + s.offsetInChunk;
  info->size = s.size;
  info->duration = duration;
  info->flags = sync ? MP4_INFO_SYNC : 0;
  // Writers put negative offsets in version-0 "ctts" boxes too (phones
  // do); read as unsigned they would present the sample 2^32 units late.
  // The presentation time takes every offset as signed, as players do.
  // Times from the file are untrusted: the sums wrap (modulo 2^64) rather
  // than overflow.
  int64_t offset = static_cast<int32_t>(static_cast<uint32_t>(s.compositionTime - s.decodingTime));
  int64_t cts = Wrap(s.decodingTime + static_cast<uint64_t>(offset));
  if (!x->has_window) {
    info->pts = cts;
    return MP4_OK;
  }
  info->pts = Wrap(static_cast<uint64_t>(cts) + static_cast<uint64_t>(x->pts_shift));
  // A sample is shown when any of it lies inside the window: one that
  // straddles the start is decoded and trimmed by the decoder.
  int64_t end = cts > INT64_MAX - static_cast<int64_t>(duration) ? INT64_MAX : cts + static_cast<int64_t>(duration);
  bool before = cts < x->edit_start && end <= x->edit_start;
  if (before || cts >= x->edit_end) info->flags |= MP4_INFO_DISCARD;
  return MP4_OK;
}

}  // extern "C"
