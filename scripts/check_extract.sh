#!/usr/bin/env bash
# Extracts every track of the bundled samples and the test media that `nqmp4 extract` writes in a
# playable form (H.264 and HEVC Annex B, AV1, VP8 and VP9 in IVF, FLAC, Ogg Opus, AMR, AAC as ADTS,
# AC-3, E-AC-3 and MP3 as they are), decodes the extracted stream and the original track with ffmpeg,
# and compares the number of decoded frames and every frame's checksum (-f framemd5). The real files
# of ../shared/media are checked too when that folder is there. The original is decoded with the
# edit list ignored, so the same frames come out (the encoder's priming samples included).
#
# Ogg Opus is the one stream that carries its own end trim: its last page ends the audio where the
# track's last sample does (often inside the last packet), which ffmpeg's MP4 reader does not do. For
# Opus, every frame but the last must be equal, and the last decoded samples must be the leading part
# of the original's last frame (checked on the decoded PCM).
#
#   scripts/check_extract.sh [BUILD_DIR] [FILE...]     (default: build, samples/* and tests/data/*)
#
# Needs ffmpeg and python3. CI runs it (.ci/run).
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
pcm() { ffmpeg -nostdin -v error "$@" -f s16le -; }

pass=0 fail=0
declare -A kinds=()
for f in "${files[@]}"; do
  # "ID KIND EXTENSION" per track that extract turns into a decodable stream.
  if ! info=$("$tool" info --json "$f" 2>"$tmp/err"); then
    echo "skip  $(basename "$f"): $(cat "$tmp/err")"
    continue
  fi
  tracks=$(python3 -c '
import json, sys
kinds = {"avc1": ("h264", "h264"), "avc3": ("h264", "h264"), "hvc1": ("hevc", "hevc"),
         "hev1": ("hevc", "hevc"), "av01": ("av1", "ivf"), "vp08": ("vp8", "ivf"), "vp09": ("vp9", "ivf"),
         "fLaC": ("flac", "flac"), "Opus": ("opus", "opus"), "samr": ("amr", "amr"), "sawb": ("amr-wb", "amr"),
         "ac-3": ("ac3", "ac3"), "ec-3": ("eac3", "eac3")}
for t in json.load(sys.stdin)["tracks"]:
    if t["samples"] == 0 or "codec" not in t:
        continue
    if t.get("total_size") is None:  # tables the library cannot read ("stz2"): nothing to extract
        print(t["id"], "unreadable", "-")
        continue
    c = t["codec"]
    if c.get("scheme"):  # protected: its bytes decode only once decrypted
        print(t["id"], "protected", c["scheme"])
        continue
    kind = kinds.get(c["format"])
    if kind is None and c["format"] == "mp4a":
        if c["codecs"].startswith("mp4a.40.") and t.get("es_descriptor", {}).get("audio_specific_config"):
            kind = ("aac", "aac")
        elif c["codecs"] in ("mp4a.6B", "mp4a.69"):
            kind = ("mp3", "mp3")
    if kind:
        print(t["id"], *kind)
' <<<"$info")
  while read -r id kind ext; do
    [[ -n "$id" ]] || continue
    if [[ $kind == unreadable ]]; then
      echo "skip  $(basename "$f") track $id: the library cannot read its sample table"
      continue
    fi
    if [[ $kind == protected ]]; then
      echo "skip  $(basename "$f") track $id: encrypted ($ext), no key given"
      continue
    fi
    out="$tmp/track$id.$ext"
    if ! "$tool" extract --no-progress "$f" --track "$id" -o "$out" >/dev/null 2>"$tmp/err" </dev/null; then
      echo "FAIL  $(basename "$f") track $id ($kind): extract failed: $(cat "$tmp/err")"
      fail=$((fail + 1))
      continue
    fi
    hashes -i "$out" >"$tmp/extracted.md5" || true
    # -noautorotate: a display matrix would otherwise turn the original's pictures.
    hashes -noautorotate -ignore_editlist 1 -i "$f" -map "0:i:$id" >"$tmp/original.md5" || true
    n_ext=$(wc -l <"$tmp/extracted.md5")
    n_orig=$(wc -l <"$tmp/original.md5")
    # Where ffmpeg itself decodes fewer frames of the original than it reads packets (as on a
    # fragment per frame), the original gives no reference to compare with.
    packets=$(ffprobe -v error -select_streams "i:$id" -count_packets -show_entries stream=nb_read_packets \
      -of csv=p=0 "$f" </dev/null || echo 0)
    # Some streams print a second, empty field ("32,"): keep the count.
    packets=${packets%%[!0-9]*}
    packets=${packets:-0}
    if [[ $kind != opus && $n_orig -lt $packets && $n_ext -eq $packets ]]; then
      echo "skip  $(basename "$f") track $id ($kind): ffmpeg decodes $n_orig of the original's $packets packets; the extract gives $n_ext frames"
      continue
    fi
    ok=0
    if [[ $kind == opus ]]; then
      if [[ $n_ext -gt 0 && $n_ext -eq $n_orig ]] &&
         cmp -s <(head -n $((n_ext - 1)) "$tmp/extracted.md5") <(head -n $((n_orig - 1)) "$tmp/original.md5"); then
        pcm -i "$out" >"$tmp/extracted.pcm"
        pcm -ignore_editlist 1 -i "$f" -map "0:i:$id" >"$tmp/original.pcm"
        size=$(stat -c %s "$tmp/extracted.pcm")
        if [[ $size -gt 0 ]] && cmp -s "$tmp/extracted.pcm" <(head -c "$size" "$tmp/original.pcm"); then ok=1; fi
      fi
    elif [[ $n_ext -gt 0 ]] && cmp -s "$tmp/extracted.md5" "$tmp/original.md5"; then
      ok=1
    fi
    if [[ $ok -eq 1 ]]; then
      note=""
      [[ $kind == opus ]] && note=" (the last one trimmed to the track's end)"
      echo "ok    $(basename "$f") track $id ($kind): $n_ext frames decoded, every checksum equal$note"
      pass=$((pass + 1))
      kinds[$kind]=1
    else
      echo "FAIL  $(basename "$f") track $id ($kind): extracted $n_ext frames, original $n_orig"
      diff "$tmp/extracted.md5" "$tmp/original.md5" | head -5 || true
      fail=$((fail + 1))
    fi
  done <<<"$tracks"
done
echo "extract check: $pass passed, $fail failed; codecs checked: ${!kinds[*]}"
[[ $fail -eq 0 && $pass -gt 0 ]]
