/*
 * Builds a fragmented MP4 in memory together with the samples a reader should find in it.
 * BuildFragmented has BuildMovie produce the start of the file with an mvex added, then appends a
 * moof and an mdat per fragment through one BoxWriter, so write positions are file offsets. A moof
 * comes before its data, so its data offsets are written as zeros and patched once the mdat is
 * laid out. Decoding times and sample numbers carry over per track from one fragment to the next.
 */
#include "fragment_builder.h"

#include <map>
#include <stdexcept>

namespace nqtest {

// A track without fragment samples gives a shared empty list, so callers can loop over the result
// unchecked.
const std::vector<ExpectedFragmentSample>& BuiltFragmented::Of(uint32_t track_id) const {
  for (const auto& [id, rows] : samples) {
    if (id == track_id) return rows;
  }
  static const std::vector<ExpectedFragmentSample> kNone;
  return kNone;
}

namespace {

// An empty list means the run doesn't carry the field, so the fallback applies. A non-empty list
// must reach index i, or at() throws.
uint32_t At(const std::vector<uint32_t>& v, uint32_t i, uint32_t fallback) { return v.empty() ? fallback : v.at(i); }

// These bits announce which optional fields the trun holds, so they must agree with what
// BuildFragmented writes after them. A run with a data offset and sizes gives 0x201.
uint32_t RunFlags(const RunSpec& r) {
  uint32_t f = 0;
  if (r.data_offset) f |= 0x1;
  if (r.first_sample_flags) f |= 0x4;
  if (!r.durations.empty()) f |= 0x100;
  if (!r.sizes.empty()) f |= 0x200;
  if (!r.flags.empty()) f |= 0x400;
  if (!r.offsets.empty()) f |= 0x800;
  return f;
}

}  // namespace

BuiltFragmented BuildFragmented(const FragmentedSpec& layout) {
  MovieSpec movie = layout.movie;
  auto extra = movie.extra_moov;
  // The caller's hook was copied out first because this lambda replaces it; mvex follows whatever
  // that hook writes.
  movie.extra_moov = [&layout, extra](BoxWriter& w) {
    if (extra) extra(w);
    w.Box("mvex", [&](BoxWriter& m) {
      if (layout.mehd_duration != 0) m.FullBox("mehd", 1, 0, [&](BoxWriter& b) { b.U64(layout.mehd_duration); });
      for (const TrexSpec& t : layout.trex) {
        m.FullBox("trex", 0, 0, [&](BoxWriter& b) {
          b.U32(t.track_id).U32(t.description_index).U32(t.duration).U32(t.size).U32(t.flags);
        });
      }
    });
  };
  BuiltMovie built = BuildMovie(movie);
  BuiltFragmented out;
  out.moov_sample_offsets = built.sample_offsets;
  BoxWriter w;
  w.Bytes(built.bytes);

  // Decoding time where each track's fragments go on: the end of its moov samples.
  std::map<uint32_t, uint64_t> next_dts;
  // Counts fragment samples only, from 0 per track, and selects each sample's FragmentByte
  // pattern.
  std::map<uint32_t, uint32_t> sample_numbers;
  for (const TrackSpec& t : movie.tracks) {
    uint64_t end = 0;
    if (t.stts.empty()) {
      end = uint64_t{1000} * t.sizes.size();
    } else {
      // Runs of (2, 500) and (1, 100) end at 1100; the product is widened to 64 bits before it can
      // wrap.
      for (auto [n, d] : t.stts) end += uint64_t{n} * d;
    }
    next_dts[t.track_id] = end;
  }
  std::map<uint32_t, TrexSpec> trex;
  for (const TrexSpec& t : layout.trex) trex[t.track_id] = t;
  auto rows_of = [&](uint32_t id) -> std::vector<ExpectedFragmentSample>& {
    for (auto& [tid, rows] : out.samples) {
      if (tid == id) return rows;
    }
    out.samples.push_back({id, {}});
    return out.samples.back().second;
  };

  uint32_t sequence = 1;
  for (const FragmentSpec& fragment : layout.fragments) {
    size_t moof_start = w.Here();
    struct Patch {
      size_t at;       // where the data offset goes
      size_t traf;     // which traf
      size_t run;
      int64_t error;
    };
    std::vector<Patch> patches;
    std::vector<size_t> base_fields(fragment.trafs.size(), 0);
    w.Open("moof");
    w.FullBox("mfhd", 0, 0, [&](BoxWriter& b) { b.U32(sequence++); });
    // The mfhd body has already advanced the sequence, so subtracting 2 gives the fragment's index
    // from 0.
    if (layout.extra_moof) layout.extra_moof(w, static_cast<size_t>(sequence - 2));
    for (size_t ti = 0; ti < fragment.trafs.size(); ++ti) {
      const TrafSpec& traf = fragment.trafs[ti];
      size_t traf_start = w.Here();
      w.Open("traf");
      uint32_t tf = 0;
      if (traf.base == TrafSpec::kExplicit) tf |= 0x1;
      if (traf.description_index) tf |= 0x2;
      if (traf.duration) tf |= 0x8;
      if (traf.size) tf |= 0x10;
      if (traf.flags) tf |= 0x20;
      if (traf.base == TrafSpec::kMoof) tf |= 0x20000;
      w.OpenFull("tfhd", 0, tf).U32(traf.track_id);
      if (traf.base == TrafSpec::kExplicit) {
        base_fields[ti] = w.Here();
        w.U64(0);
      }
      if (traf.description_index) w.U32(*traf.description_index);
      if (traf.duration) w.U32(*traf.duration);
      if (traf.size) w.U32(*traf.size);
      if (traf.flags) w.U32(*traf.flags);
      w.End();
      if (traf.tfdt) {
        w.OpenFull("tfdt", traf.tfdt_version, 0);
        if (traf.tfdt_version == 1) {
          w.U64(*traf.tfdt);
        } else {
          w.U32(static_cast<uint32_t>(*traf.tfdt));
        }
        w.End();
      }
      for (size_t ri = 0; ri < traf.runs.size(); ++ri) {
        const RunSpec& r = traf.runs[ri];
        w.OpenFull("trun", r.version, RunFlags(r)).U32(r.declared_count.value_or(r.count));
        if (r.data_offset) {
          // The run's data has no position yet, so a zero holds the place and the patch remembers
          // where it is.
          patches.push_back({w.Here(), ti, ri, r.offset_error});
          w.U32(0);
        }
        if (r.first_sample_flags) w.U32(*r.first_sample_flags);
        // Per-sample fields go in the fixed order duration, size, flags, composition offset.
        for (uint32_t i = 0; i < r.count; ++i) {
          if (!r.durations.empty()) w.U32(r.durations[i]);
          if (!r.sizes.empty()) w.U32(r.sizes[i]);
          if (!r.flags.empty()) w.U32(r.flags[i]);
          if (!r.offsets.empty()) w.U32(r.offsets[i]);
        }
        w.End();
      }
      if (layout.extra_traf) layout.extra_traf(w, static_cast<size_t>(sequence - 2), ti, moof_start);
      w.End();
      // Must follow End, which writes the true size: a 100-byte traf with an error of 8 then
      // claims 108.
      if (traf.size_error != 0) w.Patch32(traf_start, static_cast<uint32_t>(w.Here() - traf_start) + traf.size_error);
    }
    w.End();
    // The data, traf by traf and run by run, and the samples it makes.
    w.Open("mdat", fragment.mdat_to_end ? BoxSize::ToEnd() : BoxSize::Auto());
    std::vector<std::vector<size_t>> run_starts(fragment.trafs.size());
    std::vector<size_t> traf_starts;
    for (const TrafSpec& traf : fragment.trafs) {
      traf_starts.push_back(w.Here());
      run_starts[traf_starts.size() - 1].clear();
      // Values fall back from the run to the tfhd, then the trex, then a default TrexSpec.
      TrexSpec defaults = trex.count(traf.track_id) ? trex[traf.track_id] : TrexSpec{};
      uint32_t duration = traf.duration.value_or(defaults.duration);
      uint32_t size = traf.size.value_or(defaults.size);
      uint32_t flags = traf.flags.value_or(defaults.flags);
      uint64_t& dts = next_dts[traf.track_id];
      if (traf.tfdt) dts = *traf.tfdt;
      auto& rows = rows_of(traf.track_id);
      for (const RunSpec& r : traf.runs) {
        run_starts[traf_starts.size() - 1].push_back(w.Here());
        for (uint32_t i = 0; i < r.count; ++i) {
          uint32_t z = At(r.sizes, i, size);
          uint32_t f = At(r.flags, i, i == 0 && r.first_sample_flags ? *r.first_sample_flags : flags);
          uint32_t o = At(r.offsets, i, 0);
          // Version 1 offsets are sign-extended: 0xFFFFFFFE at dts 1000 gives cts 998.
          uint64_t cts = r.version == 1 ? dts + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(o)))
                                        : dts + o;
          uint32_t number = sample_numbers[traf.track_id]++;
          rows.push_back({dts, cts, z, w.Here(), (f & kNonSync) == 0});
          for (uint32_t j = 0; j < z; ++j) w.U8(FragmentByte(traf.track_id, number, j));
          dts += At(r.durations, i, duration);
        }
      }
    }
    w.End();
    // Data offsets from the base each traf names.
    for (size_t ti = 0; ti < fragment.trafs.size(); ++ti) {
      // Zero marks a traf without an explicit base, as no such field can sit at file position 0.
      if (base_fields[ti] != 0) w.Patch64(base_fields[ti], moof_start);
    }
    for (const Patch& p : patches) {
      const TrafSpec& traf = fragment.trafs[p.traf];
      size_t base = moof_start;
      // With no base named, a later traf counts from where its own data starts, which is where the
      // previous traf's data ended.
      if (traf.base == TrafSpec::kImplied && p.traf > 0) base = traf_starts[p.traf];
      // A run at 5000 in a moof at 4000 gets 1000, plus any deliberate error.
      int64_t offset = static_cast<int64_t>(run_starts[p.traf][p.run]) - static_cast<int64_t>(base) + p.error;
      w.Patch32(p.at, static_cast<uint32_t>(static_cast<int32_t>(offset)));
    }
    out.fragment_ends.push_back(w.Here());
  }
  out.bytes = w.Take();
  return out;
}

}  // namespace nqtest
