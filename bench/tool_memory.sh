#!/usr/bin/env bash
# Peak memory (maximum resident set) of `nqmp4 samples` writing text and writing JSON for a track
# of 300,000 samples: the JSON rows are written as they are read, so both should cost the same.
#
#   bench/tool_memory.sh [NQMP4]   NQMP4: the tool to measure (default: build/dev/tools/nqmp4)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/dev/tools/nqmp4}
# shellcheck source=../scripts/deps.sh
. "$root/scripts/deps.sh"
nq_require ffmpeg python3
[ -x "$tool" ] || { echo "error: no tool at $tool (build first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 16-bit PCM: one sample per audio sample, 8000 a second.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=8000:cl=mono -t 37.5 -c:a pcm_s16be "$work/pcm.mov"
peak() {
  python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
text=$(peak "$tool" samples "$work/pcm.mov" --track 1)
json=$(peak "$tool" samples --json "$work/pcm.mov" --track 1)
rows=$("$tool" samples --json "$work/pcm.mov" --track 1 | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["samples"]))')
echo "samples of a 300000-sample track ($rows JSON rows): text $text KiB, --json $json KiB peak resident"
[ $((json - text)) -le 2048 ] || { echo "error: --json costs more than 2 MB over text" >&2; exit 1; }
