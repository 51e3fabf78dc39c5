// mp4_synth OUT VIDEO_SAMPLES cfr|vfr first|last [player|player-noctts]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "synth_writer.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: mp4_synth OUT VIDEO_SAMPLES cfr|vfr first|last [player|player-noctts]\n");
    return 2;
  }
  nqbench::SynthOptions options;
  options.video_samples = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  options.variable_durations = std::strcmp(argv[3], "vfr") == 0;
  options.moov_first = std::strcmp(argv[4], "first") == 0;
  if (argc == 6) {
    // The six-character compare accepts both spellings, so "player-noctts" turns on player_audio
    // here and turns off composition_offsets below, while plain "player" sets both. Without a
    // fifth argument both fields keep the defaults of SynthOptions.
    options.player_audio = std::strncmp(argv[5], "player", 6) == 0;
    options.composition_offsets = std::strcmp(argv[5], "player-noctts") != 0;
  }
  // A true result becomes exit status 0.
  return nqbench::WriteSynthFile(argv[1], options) ? 0 : 1;
}
