// Fragmented files for tests: a movie from the movie builder (its tracks may
// have no samples) with "mvex"/"trex", followed by "moof"/"mdat" pairs
// described run by run, and the samples every track should then deliver,
// worked out from the format's rules for that description.
#ifndef NQMP4CORE_TESTS_SUPPORT_FRAGMENT_BUILDER_H
#define NQMP4CORE_TESTS_SUPPORT_FRAGMENT_BUILDER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "movie_builder.h"

namespace nqtest {

constexpr uint32_t kNonSync = 0x00010000;  // sample_is_non_sync_sample

struct RunSpec {
  uint32_t count = 0;
  // Per-sample fields; an empty vector leaves the field out of the "trun".
  std::vector<uint32_t> durations, sizes, flags, offsets;
  std::optional<uint32_t> first_sample_flags;
  uint8_t version = 0;       // 1: signed composition offsets
  bool data_offset = true;   // false: the data continues where the previous run's ended
  int64_t offset_error = 0;  // added to the data offset written (damage)
  std::optional<uint32_t> declared_count;  // written instead of `count` (damage)
};

struct TrafSpec {
  uint32_t track_id = 1;
  enum Base { kExplicit, kMoof, kImplied } base = kExplicit;  // how "tfhd" places the data
  std::optional<uint32_t> description_index, duration, size, flags;  // "tfhd" defaults
  std::optional<uint64_t> tfdt;
  uint8_t tfdt_version = 1;
  std::vector<RunSpec> runs;
  uint32_t size_error = 0;  // added to the "traf" size written (damage: it runs past its "moof")
};

struct FragmentSpec {
  std::vector<TrafSpec> trafs;
  bool mdat_to_end = false;  // the "mdat" has size 0 (as a writer leaves it until it is done)
};

struct TrexSpec {
  uint32_t track_id = 1;
  uint32_t description_index = 1, duration = 0, size = 0, flags = 0;
};

struct FragmentedSpec {
  MovieSpec movie;  // its tracks' samples come first
  std::vector<TrexSpec> trex;
  std::vector<FragmentSpec> fragments;
  uint64_t mehd_duration = 0;  // 0: no "mehd"
  // Extra boxes written after "mfhd" of fragment `fragment` ("pssh", ...).
  std::function<void(BoxWriter&, size_t fragment)> extra_moof;
  // Extra boxes written at the end of a "traf" (after its runs), given the
  // file position of its "moof" (what "saio" offsets count from with kMoof).
  std::function<void(BoxWriter&, size_t fragment, size_t traf, uint64_t moof_start)> extra_traf;
};

struct ExpectedFragmentSample {
  uint64_t dts, cts;
  uint32_t size;
  uint64_t pos;
  bool sync;
  bool operator==(const ExpectedFragmentSample& o) const {
    return dts == o.dts && cts == o.cts && size == o.size && pos == o.pos && sync == o.sync;
  }
};

struct BuiltFragmented {
  std::vector<uint8_t> bytes;
  // Per track id: the fragment samples (the moov samples are not listed).
  std::vector<std::pair<uint32_t, std::vector<ExpectedFragmentSample>>> samples;
  std::vector<size_t> fragment_ends;  // file size after each moof + mdat
  std::vector<std::vector<uint64_t>> moov_sample_offsets;  // as BuiltMovie::sample_offsets
  const std::vector<ExpectedFragmentSample>& Of(uint32_t track_id) const;
};

// The byte content of fragment sample `sample` of track `track_id`.
inline uint8_t FragmentByte(uint32_t track_id, uint32_t sample, uint32_t j) {
  return static_cast<uint8_t>(0x80 + track_id * 5 + sample * 11 + j);
}

BuiltFragmented BuildFragmented(const FragmentedSpec& spec);

}  // namespace nqtest

#endif
