#include "fragment/movie_fragment_box.h"

#include "box/container.h"
#include "fragment/movie_extends_box.h"
#include "fragment/small_box_payload.h"
#include "fragment/track_fragment_header_box.h"
#include "fragment/track_fragment_run_box.h"
#include "fragment/track_fragments.h"

namespace {

constexpr const char* kOverrun = "a box inside a movie fragment runs past the box that holds it";

// The children of a fragment box, read from `begin` up to `end` and never
// past it: a child that claims more is cut at `end` (as peers read it) and
// noted; a size of 0 runs to `end`; fewer bytes than a header are passed
// over. `dispatch(scratch, type, child_end)` reads a child it knows and
// returns its status, kSkipChild or kStopChildren.
template <class Dispatch>
Mp4Status ReadChildrenUpTo(NQfileStream* stream, uint64_t begin, uint64_t end, FragmentTracks& tracks,
                           Dispatch&& dispatch) {
  uint64_t at = begin;
  while (at < end && end - at >= 8) {
    NQ_RETURN_IF_FAILED(stream->Seek(at));
    Box scratch;
    uint32_t type = 0;
    NQ_RETURN_IF_FAILED(scratch.ReadType(stream, &type));
    uint64_t size = scratch.GetSize();
    if (size != 0 && size < scratch.GetHeaderSize()) {
      tracks.Note(kOverrun);
      break;
    }
    if (scratch.GetHeaderSize() > end - at) {
      tracks.Note(kOverrun);
      break;
    }
    uint64_t child_end = end;
    if (size != 0 && !scratch.EndWraps() && size <= end - at) {
      child_end = at + size;
    } else if (size != 0) {
      tracks.Note(kOverrun);
    }
    Mp4Status status = dispatch(scratch, type, child_end);
    if (status == nq::kStopChildren) break;
    if (status != nq::kSkipChild) NQ_RETURN_IF_FAILED(status);
    at = child_end;
  }
  return MP4_OK;
}

}  // namespace

MovieFragmentBox::MovieFragmentBox() : Box("mp4MovieFragmentBox") {}

Mp4Status MovieFragmentBox::ReadInto(const MovieExtendsBox* mvex, FragmentTracks& tracks) {
  if (stream_ == nullptr || header_size_ > UINT64_MAX - start_position_) return MP4_ERROR;
  uint64_t end = UINT64_MAX;
  uint64_t total = 0;
  if (size_ != 0 && !EndWraps()) {
    end = start_position_ + size_;
  } else if (stream_->GetSourceSize(&total)) {
    end = total;
  }
  // The end of the data of the previous track fragment: the default base of
  // a "traf" that names none (the moof's own start for the first).
  DataEnd previous_end{start_position_, nullptr, 0};
  return ReadChildrenUpTo(stream_, start_position_ + header_size_, end, tracks,
                          [&](Box& scratch, uint32_t type, uint64_t child_end) -> Mp4Status {
                            if (type == FourCC("mfhd")) {
                              FullBox header;
                              header.Init(&scratch);
                              SmallBoxPayload payload;
                              NQ_RETURN_IF_FAILED(payload.Read(header, child_end));
                              nq::ByteReader r = payload.Reader();
                              uint8_t version = 0;
                              uint32_t flags = 0;
                              if (ReadVersionAndFlags(r, &version, &flags) != MP4_OK ||
                                  r.U32(&sequence_number_) != MP4_OK) {
                                tracks.Note("a movie fragment header is too small for its sequence number");
                              }
                              return MP4_OK;
                            }
                            if (type == FourCC("pssh")) {
                              tracks.NotePssh(scratch.GetStartPosition(), child_end - scratch.GetStartPosition());
                              return nq::kSkipChild;
                            }
                            if (type != FourCC("traf")) return nq::kSkipChild;
                            uint64_t begin = scratch.GetStartPosition() + scratch.GetHeaderSize();
                            return ReadTrackFragment(begin, child_end, mvex, tracks, &previous_end);
                          });
}

// A DataEnd with a track holds the start of a run whose length is not yet added. This adds it and
// clears the track, so a second call returns at once: a run at 1000 with 300 bytes becomes a plain
// 1300. On failure the value is unchanged.
Mp4Status MovieFragmentBox::Resolve(DataEnd* end) {
  if (end->track == nullptr) return MP4_OK;
  uint64_t size = 0;
  NQ_RETURN_IF_FAILED(end->track->RunDataSize(GetStream(), end->run, &size));
  if (end->position > UINT64_MAX - size) return MP4_ERROR;
  *end = DataEnd{end->position + size, nullptr, 0};
  return MP4_OK;
}

Mp4Status MovieFragmentBox::ReadTrackFragment(uint64_t begin, uint64_t end, const MovieExtendsBox* mvex,
                                              FragmentTracks& tracks, DataEnd* previous_end) {
  TrackFragmentHeaderBox tfhd;
  bool have_tfhd = false;
  bool have_tfdt = false;
  uint64_t tfdt = 0;
  TrackFragments* track = nullptr;
  RunDefaults defaults{};
  uint64_t base = 0;
  bool bad = false;
  bool first_run = true;
  DataEnd data_end = *previous_end;  // where the next run without a data offset starts
  uint32_t runs = 0;
  uint32_t first_sample = 0;
  auto note = [&](const char* why) {
    bad = true;
    tracks.Note(why);
  };
  Mp4Status status =
      ReadChildrenUpTo(stream_, begin, end, tracks, [&](Box& scratch, uint32_t type, uint64_t child_end) -> Mp4Status {
        switch (type) {
          case FourCC("tfhd"): {
            if (have_tfhd) return nq::kSkipChild;
            tfhd.Init(&scratch);
            Mp4Status read = tfhd.Read(child_end);
            if (read == MP4_ERROR) {
              // Without its track and defaults nothing of the fragment can be placed.
              tracks.Note("a track fragment header is too small for its fields; the track fragment is passed over");
              return nq::kStopChildren;
            }
            NQ_RETURN_IF_FAILED(read);
            have_tfhd = true;
            track = tracks.FindTrack(tfhd.track_id);
            // A fragment of a track the movie does not have holds nothing to read.
            if (track == nullptr) return nq::kStopChildren;
            first_sample = track->KnownSampleCount();
            defaults = ResolveRunDefaults(mvex != nullptr ? mvex->Find(tfhd.track_id) : nullptr, tfhd);
            if (defaults.description_index == 0 || defaults.description_index > track->DescriptionCount())
              note("a track fragment names a missing sample description");
            if (tfhd.Has(TrackFragmentHeaderBox::kBaseDataOffset)) {
              base = tfhd.base_data_offset;
            } else if (tfhd.Has(TrackFragmentHeaderBox::kDefaultBaseIsMoof)) {
              base = start_position_;
            } else if (Resolve(previous_end) == MP4_OK) {
              base = previous_end->position;
            } else {
              note("a track fragment's data cannot be placed");
            }
            data_end = DataEnd{base, nullptr, 0};
            return MP4_OK;
          }
          case FourCC("tfdt"): {
            if (track == nullptr) return nq::kSkipChild;
            TrackFragmentDecodeTimeBox box;
            box.Init(&scratch);
            Mp4Status read = box.Read(child_end);
            if (read == MP4_ERROR) {
              // The runs then continue from the one before, as without "tfdt".
              tracks.Note("a decoding time box is too small for its time; passed over");
              return MP4_OK;
            }
            NQ_RETURN_IF_FAILED(read);
            have_tfdt = true;
            tfdt = box.base_decode_time;
            // A time below the previous run's start (or, where its durations
            // are known without reading its entries, below its end) overlaps
            // it. Peers take the time as given, and so do the reads here; the
            // runs with stored durations are looked at when read.
            const FragmentRun* last = track->LastRun();
            if (last != nullptr && (last->state & TrackFragments::kTimeKnown) != 0) {
              uint64_t last_end = last->base_dts;
              if ((last->run_flags & TrackFragmentRunBox::kDuration) == 0)
                last_end += uint64_t{last->default_duration} * last->sample_count;
              if (tfdt < last_end) tracks.Note(kOverlap);
            }
            return MP4_OK;
          }
          case FourCC("trun"): {
            if (track == nullptr) return nq::kSkipChild;
            TrackFragmentRunBox trun;
            trun.Init(&scratch);
            Mp4Status read = trun.Read(child_end);
            if (read == MP4_ERROR && !trun.header_read()) {
              note("a track run is too small for its header; passed over");
              return MP4_OK;
            }
            if (read == MP4_ERROR) {
              // More entries than the box holds: the run is indexed empty and bad.
              note("a track run announces more entries than it holds");
              trun.sample_count = 0;
            } else {
              NQ_RETURN_IF_FAILED(read);
            }
            FragmentRun run{};
            run.entries_position = trun.entries_position;
            run.sample_count = trun.sample_count;
            run.run_flags = trun.GetFlags() | (trun.GetVersion() != 0 ? TrackFragments::kVersion1 : 0);
            run.first_sample_flags = trun.first_sample_flags;
            run.default_duration = defaults.duration;
            run.default_size = defaults.size;
            run.default_flags = defaults.flags;
            run.description_index = defaults.description_index;
            bool run_bad = bad || read == MP4_ERROR;
            if (trun.Has(TrackFragmentRunBox::kDataOffset)) {
              int64_t offset = trun.data_offset;
              if (offset < 0 && base < static_cast<uint64_t>(-offset)) {
                run_bad = true;
                note("a track run's data lies before the file");
              } else {
                run.data_position = base + static_cast<uint64_t>(offset);
              }
            } else if (Resolve(&data_end) == MP4_OK) {
              run.data_position = data_end.position;
            } else {
              run_bad = true;
              note("a track run's data cannot be placed");
            }
            // Whether the data is there is asked when a sample is read: a
            // file still being written holds it later.
            bool time_known = first_run && have_tfdt;
            if (time_known) run.base_dts = tfdt;
            if (!track->AddRun(run, time_known, run_bad)) return MP4_ERROR;
            ++runs;
            first_run = false;
            // Where a following run without a data offset (or the next track
            // fragment without a base) begins; only worked out when asked for.
            data_end = DataEnd{run.data_position, track, track->RunCount() - 1};
            return MP4_OK;
          }
          default:
            return nq::kSkipChild;
        }
      });
  NQ_RETURN_IF_FAILED(status);
  if (track != nullptr && runs != 0) {
    track->CountFragment();
    if (!track->AddPlace(begin, end, base, first_sample)) return MP4_ERROR;
  }
  *previous_end = data_end;
  return MP4_OK;
}
