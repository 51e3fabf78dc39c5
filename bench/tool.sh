#!/usr/bin/env bash
# The tool's own speed against FFmpeg's programs, on inputs made here:
#   - `nqmp4 extract` of a large H.264 track against
#     `ffmpeg -c copy -bsf:v h264_mp4toannexb`, both outputs checked to hold
#     the same NAL units in the same order (bench/compare/nal_compare.py);
#   - `nqmp4 samples --json` over a 300k-sample track against
#     `ffprobe -show_packets -of json` on that track.
# Medians of 3 runs, page cache warm, output to a file in the same folder.
#
#   bench/tool.sh [--keep]
#   NQ_BENCH_TMP   where the inputs go (default: a new folder under /tmp)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
[ "${1:-}" = "--keep" ] && keep=1

. "$root/scripts/deps.sh"
nq_require cmake g++ python3 ffmpeg
nq_want ninja-build

build="$root/build/bench-tool"
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
# shellcheck disable=SC2046
cmake -S "$root" -B "$build" $(nq_generator) -DCMAKE_BUILD_TYPE=Release -DNQ_BENCH_COMPARE=ON -DNQ_BUILD_TESTS=OFF \
  -DNQ_WITH_CURL=OFF >/dev/null
cmake --build "$build" --target nqmp4 mp4_synth -j "$jobs" >/dev/null
tool=$(find "$build/tools" -name nqmp4 -type f -perm -u+x | head -1)

tmp=${NQ_BENCH_TMP:-$(mktemp -d /tmp/nqtool.XXXXXX)}
mkdir -p "$tmp"
if [ "$keep" -eq 0 ] && [ -z "${NQ_BENCH_TMP:-}" ]; then trap 'rm -rf "$tmp"' EXIT; fi

# About 580 MB of H.264 in 54,000 samples (30 minutes of 320x240 at 2.6 Mbit/s,
# B-frames, GOP 60): a track where the cost per sample and per byte both count.
h264="$tmp/h264_30min.mp4"
if [ ! -f "$h264" ]; then
  echo "Making $h264 (a few minutes)" >&2
  ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=320x240:rate=30:duration=1800,noise=alls=30:allf=t" \
    -c:v libx264 -preset ultrafast -threads 4 -b:v 2600k -maxrate 2600k -bufsize 2600k -g 60 -bf 2 "$h264"
fi
synth="$tmp/synth_300k.mp4"
[ -f "$synth" ] || "$build/bench/compare/mp4_synth" "$synth" 300000 vfr last

median3() {  # median wall time in seconds of running "$@" three times
  local times=()
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}

cat "$h264" "$synth" >/dev/null
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
     "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), kernel $(uname -r); $(ffmpeg -version | head -1)"

nq_x=$(median3 "$tool" extract "$h264" --track 1 -o "$tmp/nq.h264")
ff_x=$(median3 ffmpeg -nostdin -loglevel error -y -i "$h264" -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 "$tmp/ff.h264")
bytes=$(stat -c %s "$tmp/nq.h264")
samples=$("$tool" info "$h264" | sed -n 's/^ *samples: *\([0-9]*\).*/\1/p' | head -1)
check=$(python3 "$root/bench/compare/nal_compare.py" "$tmp/nq.h264" "$tmp/ff.h264" || true)

nq_j=$(median3 sh -c "'$tool' samples --json '$synth' --track 1 > '$tmp/nq.json'")
ff_j=$(median3 sh -c "ffprobe -v quiet -select_streams v:0 -show_packets -of json '$synth' > '$tmp/ff.json'")
rows_nq=$(grep -o '"index"' "$tmp/nq.json" | wc -l)
rows_ff=$(grep -c '"codec_type"' "$tmp/ff.json")

echo
echo "| command | nqmp4 s | ffmpeg s | ffmpeg/nqmp4 | check |"
echo "|---|---|---|---|---|"
printf '| extract, H.264 %s samples, %s MB Annex B | %.3f | %.3f | %.2f | %s |\n' "$samples" \
  "$((bytes / 1000000))" "$nq_x" "$ff_x" "$(echo "$ff_x / $nq_x" | bc -l)" "$check"
printf '| samples --json, 300,000-sample track (ffprobe -show_packets) | %.3f | %.3f | %.2f | rows %s / %s |\n' \
  "$nq_j" "$ff_j" "$(echo "$ff_j / $nq_j" | bc -l)" "$rows_nq" "$rows_ff"
x_ratio=$(echo "$ff_x / $nq_x" | bc -l)
j_ratio=$(echo "$ff_j / $nq_j" | bc -l)
verdict() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo met; else echo MISSED; fi; }
same_nal=no; case "$check" in *"same order: yes"*"same: yes"*) same_nal=yes ;; esac
echo
echo "Goals"
echo
printf -- '- extract at least as fast as ffmpeg -c copy -bsf:v h264_mp4toannexb: %.2fx, same NAL units: %s: %s\n' \
  "$x_ratio" "$same_nal" "$(verdict "$x_ratio >= 1 && $([ $same_nal = yes ] && echo 1 || echo 0)")"
printf -- '- samples --json >= 10x faster than ffprobe -show_packets -of json: %.2fx: %s\n' "$j_ratio" \
  "$(verdict "$j_ratio >= 10 && $rows_nq == $rows_ff")"
if [ "$keep" -eq 1 ]; then echo "Inputs kept in $tmp" >&2; fi
