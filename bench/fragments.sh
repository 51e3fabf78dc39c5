#!/usr/bin/env bash
# Benchmark of fragmented files: nqmp4core opened as a player opens
# (MP4_OPEN_PLAYER) against FFmpeg's libavformat and GStreamer's qtdemux. Inputs made with ffmpeg into
# a temporary folder: a 10-second H.264 (60 fps, a keyframe every 2 s,
# B-frames) + AAC (48 kHz) clip looped without re-encoding into 30-minute,
# 1-hour and 2-hour files with a fragment per keyframe (2-second fragments,
# default-base-is-moof), so that memory can be read against the number of
# fragments. Same tables as bench/run.sh (open, read, 1000 seeks).
#
#   bench/fragments.sh [--keep]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
[ "${1:-}" = "--keep" ] && keep=1

# shellcheck source=../scripts/deps.sh
. "$root/scripts/deps.sh"
nq_require cmake g++ pkg-config python3 libavformat-dev ffmpeg
nq_want ninja-build
nq_want libgstreamer1.0-dev gstreamer1.0-plugins-good

build="$root/build/bench"
# shellcheck disable=SC2046
cmake -S "$root" -B "$build" $(nq_generator) -DCMAKE_BUILD_TYPE=Release -DNQ_BENCH_COMPARE=ON \
  -DNQ_BUILD_TESTS=OFF -DNQ_BUILD_TOOLS=OFF -DNQ_WITH_CURL=OFF >/dev/null
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4  # a shared machine
cmake --build "$build" --target nq_compare av_compare -j "$jobs" >/dev/null
cmake --build "$build" --target gst_compare -j "$jobs" >/dev/null 2>&1 || echo "No gst_compare: GStreamer is missing" >&2
bin="$build/bench/compare"

tmp=${NQ_BENCH_TMP:-$(mktemp -d /tmp/nqfragbench.XXXXXX)}
mkdir -p "$tmp"
if [ "$keep" -eq 0 ] && [ -z "${NQ_BENCH_TMP:-}" ]; then trap 'rm -rf "$tmp"' EXIT; fi

echo "Generating inputs in $tmp" >&2
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
"${ff[@]}" -f lavfi -i "testsrc2=size=64x36:rate=60:duration=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -c:v libx264 -preset ultrafast -g 120 -keyint_min 120 -sc_threshold 0 -bf 2 -c:a aac -b:a 32k "$tmp/clip.mp4"
inputs=()
for t in 1800 3600 7200; do
  f="$tmp/fragmented_${t}s.mp4"
  "${ff[@]}" -stream_loop -1 -i "$tmp/clip.mp4" -t "$t" -c copy \
    -movflags frag_keyframe+empty_moov+default_base_moof "$f"
  inputs+=("fragmented $((t / 60)) min=$f")
done

echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
     "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), kernel $(uname -r)"
echo "libavformat $(pkg-config --modversion libavformat); nqmp4core opened with MP4_OPEN_PLAYER; page cache warm."
NQ_OPEN_FLAGS=15 python3 "$root/bench/compare/run_compare.py" "$bin" "${inputs[@]}"
if [ "$keep" -eq 1 ]; then echo "Inputs kept in $tmp" >&2; fi
