#!/usr/bin/env bash
# Side-by-side benchmark of nqmp4core against FFmpeg's libavformat, GStreamer's
# qtdemux and the raw-read limit. Builds in Release in build/bench, installs
# libavformat-dev and GStreamer (benchmark only) when missing, generates the
# inputs into a temporary folder, and prints the tables of figures and ratios,
# all measured in this one run.
#
#   bench/run.sh [--with-10m] [--keep] [--only "10k 100k"] [--core-only]
#     --with-10m   also the 10M-sample files (about 1.3 GB of input, several minutes)
#     --keep       keep the generated inputs (their folder is printed)
#     --only LIST  only these synthetic sizes (10k 100k 1M 10M)
#     --core-only  without bench/fragments.sh and bench/tool.sh, which run after
#                  the main tables otherwise
#   NQ_BENCH_TMP   where the inputs go (default: a new folder under /tmp)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes="10k 100k 1M"
keep=0
with_rest=1
while [ $# -gt 0 ]; do
  case "$1" in
    --with-10m) sizes="10k 100k 1M 10M" ;;
    --keep) keep=1 ;;
    --core-only) with_rest=0 ;;
    --only) sizes="$2"; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=../scripts/deps.sh
. "$root/scripts/deps.sh"
nq_require cmake g++ pkg-config python3 libavformat-dev
nq_want ninja-build ffmpeg
# The second peer: qtdemux is in the "good" plugins; without them no gst column.
nq_want libgstreamer1.0-dev gstreamer1.0-plugins-good

build="$root/build/bench"
# shellcheck disable=SC2046
cmake -S "$root" -B "$build" $(nq_generator) -DCMAKE_BUILD_TYPE=Release -DNQ_BENCH_COMPARE=ON \
  -DNQ_BUILD_TESTS=OFF -DNQ_BUILD_TOOLS=OFF -DNQ_WITH_CURL=OFF >/dev/null
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4  # a shared machine
cmake --build "$build" --target mp4_synth nq_compare av_compare -j "$jobs" >/dev/null
cmake --build "$build" --target gst_compare -j "$jobs" >/dev/null 2>&1 || echo "No gst_compare: GStreamer is missing" >&2
bin="$build/bench/compare"

tmp=${NQ_BENCH_TMP:-$(mktemp -d /tmp/nqbench.XXXXXX)}
mkdir -p "$tmp"
if [ "$keep" -eq 0 ] && [ -z "${NQ_BENCH_TMP:-}" ]; then trap 'rm -rf "$tmp"' EXIT; fi

need_mb=60
case " $sizes " in *" 10M "*) need_mb=2400 ;; esac
free_mb=$(df -Pm "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free_mb" -lt "$need_mb" ]; then
  echo "Not enough space in $tmp: ${free_mb} MB free, about ${need_mb} MB needed" >&2
  exit 1
fi

count() {
  case "$1" in
    10k) echo 10000 ;; 100k) echo 100000 ;; 1M) echo 1000000 ;; 10M) echo 10000000 ;;
    *) echo "unknown size $1" >&2; exit 2 ;;
  esac
}

echo "Generating inputs in $tmp" >&2
inputs=()
for s in $sizes; do
  n=$(count "$s")
  for durations in cfr vfr; do
    for moov in first last; do
      f="$tmp/synth_${s}_${durations}_${moov}.mp4"
      [ -f "$f" ] || "$bin/mp4_synth" "$f" "$n" "$durations" "$moov"
      inputs+=("$s $durations $moov=$f")
    done
  done
done

# Player-shaped files at 1M and 10M samples in all: AAC audio (1.56 frames per
# video frame: 390k video and 610k audio samples at 1M), movie box at the end,
# the video with and without composition offsets.
for s in $sizes; do
  case "$s" in 1M) nv=390000 ;; 10M) nv=3900000 ;; *) continue ;; esac
  for durations in cfr vfr; do
    for shape in player player-noctts; do
      f="$tmp/synth_${s}_${durations}_${shape}.mp4"
      [ -f "$f" ] || "$bin/mp4_synth" "$f" "$nv" "$durations" last "$shape"
      label="player $s $durations"
      [ "$shape" = player-noctts ] && label="$label no ctts"
      inputs+=("$label=$f")
    done
  done
done

# Real files made by ffmpeg: the test media, the samples, and a longer one.
for f in "$root"/tests/data/*.mp4 "$root"/tests/data/*.mov "$root"/tests/data/*.m4a "$root"/samples/*.mp4 \
         "$root"/samples/*.mov "$root"/samples/*.m4a; do
  [ -f "$f" ] && inputs+=("$(basename "$f")=$f")
done
if command -v ffmpeg >/dev/null 2>&1; then
  long="$tmp/ffmpeg_h264_aac_10min.mp4"
  if [ ! -f "$long" ]; then
    ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=320x180:rate=30:duration=600" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=600" \
      -c:v libx264 -preset veryfast -g 60 -bf 2 -c:a aac -b:a 64k "$long" || rm -f "$long"
  fi
  [ -f "$long" ] && inputs+=("ffmpeg 10 min h264+aac=$long")
fi

echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
     "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), kernel $(uname -r)"
echo "libavformat $(pkg-config --modversion libavformat), GStreamer $(pkg-config --modversion gstreamer-1.0 2>/dev/null || echo "-");"\
     "every file read once before it is timed (page cache warm)."
python3 "$root/bench/compare/run_compare.py" "$bin" "${inputs[@]}"
if [ "$keep" -eq 1 ]; then echo "Inputs kept in $tmp" >&2; fi

# The fragmented files and the tool, in the same run (each makes its own
# inputs with ffmpeg, into a folder of its own).
if [ "$with_rest" -eq 1 ]; then
  echo
  echo "## Fragmented files (bench/fragments.sh)"
  NQ_BENCH_TMP= bash "$root/bench/fragments.sh"
  echo
  echo "## The tool (bench/tool.sh)"
  NQ_BENCH_TMP= bash "$root/bench/tool.sh"
fi
