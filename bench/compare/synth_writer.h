// Writes synthetic MP4 files whose sample tables have the shapes of real
// ones, with tiny sample payloads so that the tables dominate the file:
//   - a video track ("mp4v") of N samples: sync samples every 30th sample,
//     composition offsets in a B-frame pattern (one "ctts" run per sample),
//     sizes that vary per sample, and either a constant frame duration (one
//     "stts" run) or a duration that changes at every sample (one run each);
//   - an audio track ("mp4a") of N / 2 samples with a constant duration that
//     spans the same time as two video frames, varying sizes, no "stss";
//   - chunks interleaved by time with a varying number of samples per
//     chunk (a few "stsc" runs per ten chunks, as muxers write them);
//   - the movie box before or after the media data.
#ifndef NQMP4CORE_BENCH_COMPARE_SYNTH_WRITER_H
#define NQMP4CORE_BENCH_COMPARE_SYNTH_WRITER_H

#include <cstdint>
#include <string>

namespace nqbench {

struct SynthOptions {
  uint32_t video_samples = 10000;
  bool variable_durations = false;  // one "stts" run per video sample
  bool moov_first = true;
  // Audio as a player meets it: AAC frames (1024 samples at 48 kHz, about
  // 1.56 per video frame) instead of N / 2 samples of two frames' span.
  bool player_audio = false;
  bool composition_offsets = true;  // a "ctts" on the video track
};

// Writes the file; returns false (with a message on stderr) on failure.
bool WriteSynthFile(const std::string& path, const SynthOptions& options);

// Constants of the generated tracks, for the benchmark's seek targets.
constexpr uint32_t kVideoTimescale = 30000;
constexpr uint32_t kVideoDelta = 1001;
constexpr uint32_t kAudioTimescale = 48000;
constexpr uint32_t kAudioDelta = 3203;

}  // namespace nqbench

#endif
