#!/usr/bin/env bash
# Makes the small real test files in tests/data/ with ffmpeg, and beside each file F:
#   F.txt    the raw sample tables as ffprobe sees them (-ignore_editlist 1), checked row for row
#            against an independent box walker (scripts/media_tables.py)
#   F.facts  ffprobe's stream facts (codec, sizes, rates, profile, level, extradata, counts)
# Needs ffmpeg with libx264 and ffprobe. CI does not run this: the outputs are committed.
#
# scripts/make_samples.sh sources this file for the encoding helpers.
set -euo pipefail

NQ_SCRIPTS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
NQ_ROOT="$(cd "$NQ_SCRIPTS_DIR/.." && pwd)"

nq_need_ffmpeg() {
  for tool in ffmpeg ffprobe python3; do
    command -v "$tool" >/dev/null || { echo "error: $tool is needed (apt-get install ffmpeg python3)" >&2; exit 1; }
  done
  [[ "$(ffmpeg -hide_banner -encoders 2>/dev/null)" == *libx264* ]] ||
    { echo "error: ffmpeg lacks libx264" >&2; exit 1; }
}

# Deterministic output: one thread, no encoder version strings.
NQ_FF=(ffmpeg -hide_banner -loglevel error -y -threads 1)
NQ_BITEXACT=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# nq_chapters FILE DURATION_MS TITLE...: an ffmetadata file with evenly spaced chapters.
nq_chapters() {
  local out=$1 dur=$2; shift 2
  local n=$# i=0
  { echo ";FFMETADATA1"; echo "title=nqmp4core test clip"
    for title in "$@"; do
      echo "[CHAPTER]"; echo "TIMEBASE=1/1000"
      echo "START=$((dur * i / n))"; echo "END=$((dur * (i + 1) / n))"; echo "title=$title"
      i=$((i + 1))
    done; } >"$out"
}

# nq_av OUT SIZE SECONDS CHAPTERS_FILE [extra ffmpeg output options]: H.264 (High, B-frames, an IDR
# every second) + AAC-LC 44.1 kHz stereo, with chapters.
nq_av() {
  local out=$1 size=$2 secs=$3 chapters=$4; shift 4
  "${NQ_FF[@]}" -f lavfi -i "testsrc=size=$size:rate=25:duration=$secs" \
    -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=44100:duration=$secs" \
    -i "$chapters" -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 \
    -c:v libx264 -preset medium -profile:v high -x264-params keyint=25:min-keyint=25:bframes=2:scenecut=0 \
    -pix_fmt yuv420p -c:a aac -b:a 48k -ac 2 "${NQ_BITEXACT[@]}" "$@" "$out"
}

# nq_has_box FILE PATH...: true when the box path (e.g. moov udta chpl) exists.
nq_has_box() {
  python3 - "$@" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
def find(start, end, path):
    if not path:
        return True
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8]); header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]; header = 16
        elif size == 0:
            size = end - pos
        if size < header:
            return False
        if kind.decode("latin1") == path[0]:
            skip = {"stsd": 8, "avc1": 78, "meta": 4}.get(path[0], 0)
            if path[0] == "mp4a":  # sound entry version 0, 1 or 2 (QuickTime)
                version = struct.unpack(">H", data[pos + header + 8:pos + header + 10])[0]
                skip = {0: 28, 1: 44, 2: 64}.get(version, 28)
            if find(pos + header + skip, pos + size, path[1:]):
                return True
        pos += size
    return False
sys.exit(0 if find(0, len(data), sys.argv[2:]) else 1)
EOF
}

nq_expect_box() {
  if nq_has_box "$@"; then echo "  $(basename "$1"): has ${*:2}"; else echo "error: $1 lacks ${*:2}" >&2; exit 1; fi
}

nq_tables() {
  python3 "$NQ_SCRIPTS_DIR/media_tables.py" "$@"
}

make_test_media() {
  nq_need_ffmpeg
  local out="$NQ_ROOT/tests/data" tmp
  mkdir -p "$out"
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' RETURN

  nq_chapters "$tmp/chapters.txt" 2000 "Opening" "Middle part" "The end"
  # moov first (+faststart). The mp4 muxer writes the Nero "chpl" box in moov/udta and also a
  # QuickTime chapter text track.
  nq_av "$out/h264_aac_chapters.mp4" 160x120 2 "$tmp/chapters.txt" -movflags +faststart
  nq_expect_box "$out/h264_aac_chapters.mp4" moov udta chpl
  # The same streams remuxed, moov at the end (ffmpeg's default).
  "${NQ_FF[@]}" -i "$out/h264_aac_chapters.mp4" -map 0:v -map 0:a -map_chapters 0 -c copy \
    "${NQ_BITEXACT[@]}" "$out/h264_aac_moov_last.mp4"
  # QuickTime: the mov muxer puts the AAC ES descriptor inside "wave" in the "mp4a" entry.
  "${NQ_FF[@]}" -i "$out/h264_aac_chapters.mp4" -map 0:v -map 0:a -map_chapters -1 -c copy \
    "${NQ_BITEXACT[@]}" "$out/aac_wave.mov"
  nq_expect_box "$out/aac_wave.mov" moov trak mdia minf stbl stsd mp4a wave esds
  # AC-3 with "dac3", audio only.
  "${NQ_FF[@]}" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=1" -ac 2 -c:a ac3 -b:a 96k \
    "${NQ_BITEXACT[@]}" "$out/ac3.mp4"
  nq_expect_box "$out/ac3.mp4" moov trak mdia minf stbl stsd ac-3
  # A "tx3g" text track beside a short mono AAC track.
  cat >"$tmp/subs.srt" <<'EOF'
1
00:00:00,200 --> 00:00:00,900
First line

2
00:00:01,000 --> 00:00:01,500
Second line

3
00:00:01,700 --> 00:00:02,000
Third & last
EOF
  "${NQ_FF[@]}" -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=2" -i "$tmp/subs.srt" \
    -map 0:a -map 1:s -c:a aac -b:a 24k -ac 1 -c:s mov_text "${NQ_BITEXACT[@]}" "$out/mov_text.mp4"
  nq_expect_box "$out/mov_text.mp4" moov trak mdia minf stbl stsd tx3g
  # Audio only, iTunes style (ipod muxer, "M4A " brand).
  "${NQ_FF[@]}" -f lavfi -i "sine=frequency=523:sample_rate=44100:duration=2" -ac 2 -c:a aac -b:a 48k \
    -metadata title="nqmp4core audio" "${NQ_BITEXACT[@]}" "$out/audio_only.m4a"

  nq_tables "$out/h264_aac_chapters.mp4" "$out/h264_aac_moov_last.mp4" "$out/aac_wave.mov" \
    "$out/ac3.mp4" "$out/mov_text.mp4" "$out/audio_only.m4a"
  du -ch "$out"/* | tail -1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  make_test_media
fi
