#!/usr/bin/env bash
# Makes the display, timed text and caption test files in tests/data/ with ffmpeg, and for each
# file F its reference in tests/data/display/ (apart from the tag views, F.ffprobe, of the other scripts):
#   rotate_90.mp4, rotate_180.mp4, rotate_270.mp4  H.264 with the mp4 muxer's "rotate" tag;
#       display/F.displaymatrix: ffprobe's display matrix and rotation (-show_entries
#       stream_side_data); the same for ../shared/media/video_rotation_90.mp4
#   text_cues.mp4  an SRT converted to "tx3g" (-c:s mov_text); display/F.srt: ffmpeg's SRT of the
#       file; and display/mov_text.mp4.srt, that of make_test_media.sh's mov_text.mp4 (left as it is)
#   a53_captions.mp4  H.264 (no B-frames) whose every frame carries an A/53 SEI (cc_data of frame k:
#       FC 14 (20+k), F9 00 00, FD (40+k) 80), inserted into ffmpeg's Annex B output by the script
#       below; display/F.frames: ffprobe -show_frames, per frame its pts and side data types
# Needs ffmpeg (libx264), ffprobe and python3. CI does not run this: the outputs are committed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DATA="$ROOT/tests/data"
REF="$DATA/display"
mkdir -p "$REF"
for tool in ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "error: $tool is needed" >&2; exit 1; }
done
FF=(ffmpeg -hide_banner -loglevel error -y -threads 1)
BITEXACT=(-fflags +bitexact -flags:v +bitexact)
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

"${FF[@]}" -f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 -c:v libx264 -preset ultrafast -bf 0 \
  "${BITEXACT[@]}" "$WORK/plain.mp4"
for r in 90 180 270; do
  "${FF[@]}" -i "$WORK/plain.mp4" -c copy -metadata:s:v:0 rotate=$r "${BITEXACT[@]}" "$DATA/rotate_$r.mp4"
done
display() {  # MEDIA OUT
  ffprobe -v error -select_streams v:0 -show_entries stream_side_data=displaymatrix,rotation -of default=nw=1 "$1" >"$2"
}
for r in 90 180 270; do display "$DATA/rotate_$r.mp4" "$REF/rotate_$r.mp4.displaymatrix"; done
SHARED="$ROOT/../shared/media/video_rotation_90.mp4"
if [ -f "$SHARED" ]; then display "$SHARED" "$REF/video_rotation_90.mp4.displaymatrix"; fi

cat >"$WORK/cues.srt" <<'SRT'
1
00:00:00,500 --> 00:00:01,250
Hello, world

2
00:00:02,000 --> 00:00:03,000
Zwei Zeilen
mit Umlauten: äöü

3
00:00:03,000 --> 00:00:04,400
Ünïcödé – and a dash
SRT
"${FF[@]}" -i "$WORK/cues.srt" -c:s mov_text -fflags +bitexact "$DATA/text_cues.mp4"
for f in text_cues.mp4 mov_text.mp4; do
  "${FF[@]}" -i "$DATA/$f" -map 0:s:0 -f srt "$REF/$f.srt"
done

# A/53 captions: one SEI NAL unit before the first slice of every access unit.
"${FF[@]}" -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v libx264 -preset ultrafast -bf 0 \
  -bsf:v h264_mp4toannexb "${BITEXACT[@]}" -f h264 "$WORK/plain.h264"
python3 - "$WORK/plain.h264" "$WORK/captions.h264" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# Split at start codes.
starts, i = [], 0
while True:
    j = data.find(b"\x00\x00\x01", i)
    if j < 0:
        break
    starts.append(j + 3)
    i = j + 3
nals = []
for n, s in enumerate(starts):
    end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
    nal = data[s:end]
    while nal.endswith(b"\x00"):
        nal = nal[:-1]
    nals.append(nal)
def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)
def sei(k):
    triples = bytes([0xFC, 0x14, 0x20 + k, 0xF9, 0x00, 0x00, 0xFD, 0x40 + k, 0x80])
    payload = bytes([0xB5, 0x00, 0x31]) + b"GA94" + bytes([3, 0x40 | 3, 0xFF]) + triples + b"\xff"
    rbsp = bytes([4, len(payload)]) + payload + b"\x80"
    return b"\x06" + escape(rbsp)
out, frame, first_slice = bytearray(), 0, True
for nal in nals:
    kind = nal[0] & 0x1F
    if kind in (1, 5):
        # first_mb_in_slice 0 (its ue(v) is the single bit 1) begins a picture
        if nal[1] & 0x80:
            out += b"\x00\x00\x00\x01" + sei(frame)
            frame += 1
    out += b"\x00\x00\x00\x01" + nal
open(sys.argv[2], "wb").write(out)
PY
"${FF[@]}" -r 10 -i "$WORK/captions.h264" -c copy "${BITEXACT[@]}" "$DATA/a53_captions.mp4"
ffprobe -v error -show_frames -show_entries frame=pts:frame_side_data=side_data_type -of csv=p=0 \
  "$DATA/a53_captions.mp4" >"$REF/a53_captions.mp4.frames"
