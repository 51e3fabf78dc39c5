/*
 * Turns a movie fragment into runs stored with the tracks they belong to. ReadInto walks the
 * children and passes each track fragment to ReadTrackFragment, which combines the header with the
 * movie's defaults, places the data of each run and adds it to its track. A DataEnd carries the
 * place where data stopped from one run or track fragment to the next, and Resolve turns it into a
 * file position on demand. The order of the boxes therefore matters.
 */
#include "fragment/movie_fragment_box.h"

#include "box/container.h"
#include "fragment/movie_extends_box.h"
#include "fragment/track_fragment_header_box.h"
#include "fragment/track_fragment_run_box.h"
#include "fragment/track_fragments.h"

MovieFragmentBox::MovieFragmentBox() : Box("mp4MovieFragmentBox") {}

// Two kinds of trouble are reported apart: a failure status ends the walk, while damage receives
// the first reason a run was marked bad although reading went on. It is reset to nullptr at the
// start.
Mp4Status MovieFragmentBox::ReadInto(const MovieExtendsBox* mvex, FragmentTracks& tracks, const char** damage) {
  *damage = nullptr;
  // The end of the data of the previous track fragment: the default base of
  // a "traf" that names none (0: none yet, the moof's own start applies).
  DataEnd previous_end;
  bool first = true;
  return nq::ReadChildren(*this, [&](Box& scratch, uint32_t type) -> Mp4Status {
    if (type == FourCC("mfhd")) {
      FullBox header;
      header.Init(&scratch);
      NQ_RETURN_IF_FAILED(header.Read());
      // The number is read through this box's own stream_, which works because FullBox::Read has
      // just moved the same stream past the version and flags.
      NQ_RETURN_IF_FAILED(stream_->ReadU32(&sequence_number_));
      return header.Skip();
    }
    if (type != FourCC("traf")) return nq::kSkipChild;
    Box traf;
    traf.Init(&scratch);
    if (first) previous_end = DataEnd{start_position_, nullptr, 0};
    first = false;
    NQ_RETURN_IF_FAILED(ReadTrackFragment(traf, mvex, tracks, &previous_end, damage));
    // ReadTrackFragment may stop before the last child, so the rest is passed over here for the
    // next sibling to be found.
    return traf.Skip();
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

Mp4Status MovieFragmentBox::ReadTrackFragment(Box& traf, const MovieExtendsBox* mvex, FragmentTracks& tracks,
                                              DataEnd* previous_end, const char** damage) {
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
  // Once set, bad stays set for the rest of this track fragment, so later runs are marked too. The
  // first reason found in the whole movie fragment is the one kept.
  auto note = [&](const char* why) {
    bad = true;
    if (*damage == nullptr) *damage = why;
  };
  Mp4Status status = nq::ReadChildren(traf, [&](Box& scratch, uint32_t type) -> Mp4Status {
    switch (type) {
      case FourCC("tfhd"): {
        if (have_tfhd) return nq::kSkipChild;
        tfhd.Init(&scratch);
        NQ_RETURN_IF_FAILED(tfhd.Read());
        have_tfhd = true;
        track = tracks.FindTrack(tfhd.track_id);
        // A fragment of a track the movie does not have holds nothing to read.
        if (track == nullptr) return nq::kStopChildren;
        defaults = ResolveRunDefaults(mvex != nullptr ? mvex->Find(tfhd.track_id) : nullptr, tfhd);
        // Description indexes count from 1: with two descriptions, 1 and 2 pass while 0 and 3 are
        // noted. The runs are still indexed, but as bad.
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
        // The first run without an offset of its own starts at the base, whichever of the rules
        // above chose it.
        data_end = DataEnd{base, nullptr, 0};
        return MP4_OK;
      }
      case FourCC("tfdt"): {
        // Without a track from an earlier "tfhd" there is nothing to attach the time to; the same
        // holds for "trun" below.
        if (track == nullptr) return nq::kSkipChild;
        TrackFragmentDecodeTimeBox box;
        box.Init(&scratch);
        NQ_RETURN_IF_FAILED(box.Read());
        have_tfdt = true;
        tfdt = box.base_decode_time;
        // Samples must not begin before the previous run's: a time below
        // that run's start (or, where its durations are known without
        // reading its entries, below its end) would overlap.
        const FragmentRun* last = track->LastRun();
        if (last != nullptr && (last->state & TrackFragments::kTimeKnown) != 0) {
          uint64_t end = last->base_dts;
          // With a last run starting at 9000 and 10 samples of 300 each, the end is 12000, so a
          // time of 11000 is noted. If the run lists its own durations, its start is the limit.
          if ((last->run_flags & TrackFragmentRunBox::kDuration) == 0)
            end += uint64_t{last->default_duration} * last->sample_count;
          if (tfdt < end) note("a track fragment's decoding time goes backwards");
        }
        return MP4_OK;
      }
      case FourCC("trun"): {
        if (track == nullptr) return nq::kSkipChild;
        TrackFragmentRunBox trun;
        trun.Init(&scratch);
        Mp4Status read = trun.Read();
        if (read == MP4_ERROR) {
          // More entries than the box holds: the run is indexed empty and bad.
          note("a track run announces more entries than it holds");
          trun.sample_count = 0;
          NQ_RETURN_IF_FAILED(trun.Skip());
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
        // This copy is taken before the placement checks, so each of them sets run_bad for this
        // run and calls note for the ones after it.
        bool run_bad = bad;
        if (trun.Has(TrackFragmentRunBox::kDataOffset)) {
          int64_t offset = trun.data_offset;
          // An offset of -200 from base 100 is refused; from base 500 the unsigned addition wraps
          // round to 300 as intended.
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
        uint64_t total = 0;
        // The position is compared first so that the subtraction cannot wrap. In a file of 1000
        // bytes, a run at 900 with 30 samples of 4 bytes needs 120 where 100 remain. Runs that
        // list their own sizes are not checked here, as their entries have not been added up.
        if (!trun.Has(TrackFragmentRunBox::kSize) && GetStream()->GetSourceSize(&total) &&
            (run.data_position > total || uint64_t{run.default_size} * run.sample_count > total - run.data_position)) {
          run_bad = true;
          note("a track run's data lies outside the file");
        }
        // The decoding time belongs to the first run; later ones are added with their time
        // unknown. A "tfdt" that comes after the first "trun" therefore sets no run's time.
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
  // On failure previous_end keeps its old value and the fragment is not counted, but runs already
  // added stay with the track.
  NQ_RETURN_IF_FAILED(status);
  if (track != nullptr && runs != 0) track->CountFragment();
  *previous_end = data_end;
  return MP4_OK;
}
