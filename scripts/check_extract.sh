#!/usr/bin/env bash
# Extracts every H.264 and AAC track of the bundled samples and the test media with nqmp4, decodes the
# extracted stream and the original track with ffmpeg, and compares the number of decoded frames and
# every frame's checksum (-f framemd5). The real files of ../shared/media are checked too when that
# folder is there. Both sides are decoded with the edit list ignored, so the
# same frames come out (the encoder's priming samples included).
#
#   scripts/check_extract.sh [BUILD_DIR] [FILE...]     (default: build, samples/* and tests/data/*)
#
# Needs ffmpeg and python3; not run in CI.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
[[ $# -gt 0 ]] && shift
tool="$build/tools/nqmp4"
for need in ffmpeg python3; do
  command -v "$need" >/dev/null || { echo "error: $need is needed" >&2; exit 2; }
done
[[ -x "$tool" ]] || { echo "error: $tool not built (ninja -C $build nqmp4)" >&2; exit 2; }

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  files=()
  for f in "$root"/samples/* "$root"/tests/data/* "$root"/../shared/media/*; do
    case "$f" in *.mp4|*.mov|*.MOV|*.m4a|*.3gp) files+=("$f") ;; esac
  done
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Frame checksums only (the timestamps of a raw stream differ from the container's).
hashes() { ffmpeg -nostdin -v error "$@" -f framemd5 - | awk -F', *' '!/^#/ {print $NF}'; }

pass=0 fail=0
for f in "${files[@]}"; do
  # "ID FORMAT" per track that extract turns into a decodable stream.
  if ! info=$("$tool" info --json "$f" 2>"$tmp/err"); then
    echo "skip  $(basename "$f"): $(cat "$tmp/err")"
    continue
  fi
  tracks=$(python3 -c '
import json, sys
for t in json.load(sys.stdin)["tracks"]:
    if t["samples"] == 0:
        continue
    if "h264" in t:
        print(t["id"], "h264")
    elif t.get("es_descriptor", {}).get("audio_specific_config"):
        print(t["id"], "aac")
' <<<"$info")
  while read -r id kind; do
    [[ -n "$id" ]] || continue
    ext=$([[ $kind == h264 ]] && echo h264 || echo aac)
    out="$tmp/track$id.$ext"
    "$tool" extract --no-progress "$f" --track "$id" -o "$out" >/dev/null </dev/null
    hashes -i "$out" >"$tmp/extracted.md5"
    # -noautorotate: a display matrix would otherwise turn the original's pictures.
    hashes -noautorotate -ignore_editlist 1 -i "$f" -map "0:i:$id" >"$tmp/original.md5"
    n_ext=$(wc -l <"$tmp/extracted.md5")
    n_orig=$(wc -l <"$tmp/original.md5")
    if [[ $n_ext -gt 0 ]] && cmp -s "$tmp/extracted.md5" "$tmp/original.md5"; then
      echo "ok    $(basename "$f") track $id ($kind): $n_ext frames decoded, every checksum equal"
      pass=$((pass + 1))
    else
      echo "FAIL  $(basename "$f") track $id ($kind): extracted $n_ext frames, original $n_orig"
      diff "$tmp/extracted.md5" "$tmp/original.md5" | head -5 || true
      fail=$((fail + 1))
    fi
  done <<<"$tracks"
done
echo "extract check: $pass passed, $fail failed"
[[ $fail -eq 0 && $pass -gt 0 ]]
