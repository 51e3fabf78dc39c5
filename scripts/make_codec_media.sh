#!/usr/bin/env bash
# Makes the codec test files in tests/data/ with ffmpeg: one small file (under 100 KB, at most half a
# second) per codec the Debian ffmpeg encodes, each with ffprobe's views beside it:
#   F.txt, F.facts  the raw sample tables and stream facts (scripts/media_tables.py, as for the other
#                   test media: codec, profile, level, channels, rate, extradata)
#   F.packets       ffprobe's packets with the edit list applied (no -ignore_editlist): per stream a
#                   line "stream track_id=<id> time_base=<n>/<d> duration=<seconds>", then one line
#                   per packet in file order: "<pts> <dts> <duration> <K|-><D|-> <pos>". Samples
#                   that the edit list leaves out entirely (at or after its end) have no line.
# This ffmpeg puts no VP8 into MP4, so the VP8 file is ffmpeg's IVF output wrapped by a small MP4
# writer below. Needs ffmpeg (x265, libaom, libvpx, libopus, lame), ffprobe and python3. CI does not
# run this: the outputs are committed.
set -euo pipefail

NQ_SCRIPTS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=make_test_media.sh
source "$NQ_SCRIPTS_DIR/make_test_media.sh"

# nq_packets FILE...: writes FILE.packets from ffprobe with the edit list applied.
nq_packets() {
  for f in "$@"; do
    ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,flags,pos \
      -show_entries stream=index,id,time_base,duration -of json "$f" | python3 -c '
import json, sys
info = json.load(sys.stdin)
out = []
for st in info["streams"]:
    out.append("stream track_id=%d time_base=%s duration=%s" % (int(st["id"], 16), st["time_base"], st.get("duration", "N/A")))
    for p in info["packets"]:
        if p["stream_index"] != st["index"]:
            continue
        flags = p.get("flags", "__")
        out.append("%s %s %s %s%s %s" % (p["pts"], p["dts"], p.get("duration", "0"),
                                         "K" if "K" in flags else "-", "D" if "D" in flags else "-", p["pos"]))
print("\n".join(out))' >"$f.packets"
  done
}

# nq_ivf_to_mp4 IN.ivf OUT.mp4: one "vp08" track holding the IVF frames, one sample per chunk.
nq_ivf_to_mp4() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"DKIF"
header_len, = struct.unpack("<H", data[6:8])
width, height, rate, scale = struct.unpack("<HHII", data[12:24])
frames, pos = [], header_len
while pos + 12 <= len(data):
    size, pts = struct.unpack("<IQ", data[pos:pos + 12])
    frames.append((pts, data[pos + 12:pos + 12 + size]))
    pos += 12 + size
def box(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I4s", 8 + len(body), kind) + body
def full(kind, version, flags, *parts):
    return box(kind, struct.pack(">I", version << 24 | flags), *parts)
timescale, delta = rate, scale  # IVF time base rate/scale: one frame lasts `scale` units of 1/rate
count = len(frames)
duration = count * delta
keys = [i + 1 for i, (_, f) in enumerate(frames) if f[0] & 1 == 0]  # VP8 key frame: bit 0 clear
matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
# vpcC version 1: profile 0, level 10 (1.0), 8 bits, 4:2:0 colocated with luma (1), limited range,
# BT.709 primaries, transfer and matrix, no initialization data.
vpcc = full(b"vpcC", 1, 0, struct.pack(">BBBBBBH", 0, 10, 8 << 4 | 1 << 1 | 0, 1, 1, 1, 0))
entry = box(b"vp08", b"\0" * 6, struct.pack(">H", 1), b"\0" * 16, struct.pack(">HH", width, height),
            struct.pack(">III", 0x480000, 0x480000, 0), struct.pack(">H", 1), b"\0" * 32,
            struct.pack(">Hh", 24, -1), vpcc)
ftyp = box(b"ftyp", b"isom", struct.pack(">I", 512), b"isomiso2mp41")
def moov(first_offset):
    offsets, o = [], first_offset
    for _, f in frames:
        offsets.append(o); o += len(f)
    stbl = box(b"stbl",
               full(b"stsd", 0, 0, struct.pack(">I", 1), entry),
               full(b"stts", 0, 0, struct.pack(">III", 1, count, delta)),
               full(b"stss", 0, 0, struct.pack(">I", len(keys)), *[struct.pack(">I", k) for k in keys]),
               full(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, 1, 1)),
               full(b"stsz", 0, 0, struct.pack(">II", 0, count), *[struct.pack(">I", len(f)) for _, f in frames]),
               full(b"stco", 0, 0, struct.pack(">I", count), *[struct.pack(">I", x) for x in offsets]))
    minf = box(b"minf", full(b"vmhd", 0, 1, b"\0" * 8),
               box(b"dinf", full(b"dref", 0, 0, struct.pack(">I", 1), full(b"url ", 0, 1))), stbl)
    mdia = box(b"mdia", full(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, timescale, duration, 0x55c4, 0)),
               full(b"hdlr", 0, 0, b"\0" * 4, b"vide", b"\0" * 12, b"VideoHandler\0"), minf)
    tkhd = full(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, duration * 1000 // timescale), b"\0" * 8,
                struct.pack(">hhHH", 0, 0, 0, 0), matrix, struct.pack(">II", width << 16, height << 16))
    mvhd = full(b"mvhd", 0, 0, struct.pack(">IIII", 0, 0, 1000, duration * 1000 // timescale),
                struct.pack(">IH", 0x10000, 0x100), b"\0" * 10, matrix, b"\0" * 24, struct.pack(">I", 2))
    return box(b"moov", mvhd, box(b"trak", tkhd, mdia))
size = len(moov(0))
out = ftyp + moov(len(ftyp) + size + 8) + box(b"mdat", *[f for _, f in frames])
open(sys.argv[2], "wb").write(out)
EOF
}

make_codec_media() {
  nq_need_ffmpeg
  local out="$NQ_ROOT/tests/data" tmp
  mkdir -p "$out"
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' RETURN
  local video=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=0.4")
  local tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.4")

  # HEVC ("hvc1", B-frames, so an edit list) with mono AAC-LC.
  "${NQ_FF[@]}" -f lavfi -i "testsrc=size=128x96:rate=25:duration=0.48" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.48" -c:v libx265 -tag:v hvc1 -preset ultrafast \
    -x265-params log-level=error:info=0:keyint=6:min-keyint=6:bframes=2:scenecut=0 -pix_fmt yuv420p \
    -c:a aac -b:a 32k -ac 1 "${NQ_BITEXACT[@]}" "$out/hevc_aac.mp4"
  # AV1 (libaom) with stereo Opus.
  "${NQ_FF[@]}" "${video[@]}" "${tone[@]}" -c:v libaom-av1 -cpu-used 8 -g 5 -pix_fmt yuv420p \
    -c:a libopus -b:a 32k -ac 2 "${NQ_BITEXACT[@]}" "$out/av1_opus.mp4"
  # VP9 with 5.1 Opus (channel mapping family 1: a mapping table in "dOps").
  "${NQ_FF[@]}" "${video[@]}" "${tone[@]}" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 5 \
    -pix_fmt yuv420p -c:a libopus -b:a 64k -ac 6 "${NQ_BITEXACT[@]}" "$out/vp9_opus51.mp4"
  # VP8: IVF from ffmpeg, wrapped in MP4 here.
  "${NQ_FF[@]}" "${video[@]}" -c:v libvpx -deadline realtime -cpu-used 8 -g 5 "${NQ_BITEXACT[@]}" "$tmp/vp8.ivf"
  nq_ivf_to_mp4 "$tmp/vp8.ivf" "$out/vp8.mp4"
  # Lossless audio and the Dolby and MPEG audio formats.
  local sine=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5")
  "${NQ_FF[@]}" "${sine[@]}" -c:a flac -ac 2 -strict -2 "${NQ_BITEXACT[@]}" "$out/flac.mp4"
  "${NQ_FF[@]}" "${sine[@]}" -c:a alac -ac 2 "${NQ_BITEXACT[@]}" "$out/alac.m4a"
  "${NQ_FF[@]}" "${sine[@]}" -c:a aac -b:a 96k -ac 6 "${NQ_BITEXACT[@]}" "$out/aac_51.mp4"
  "${NQ_FF[@]}" "${sine[@]}" -c:a libmp3lame -b:a 32k -ac 1 "${NQ_BITEXACT[@]}" "$out/mp3.mp4"
  local sine48=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.5")
  "${NQ_FF[@]}" "${sine48[@]}" -c:a ac3 -b:a 192k -ac 6 "${NQ_BITEXACT[@]}" "$out/ac3_51.mp4"
  "${NQ_FF[@]}" "${sine48[@]}" -c:a eac3 -b:a 192k -ac 6 "${NQ_BITEXACT[@]}" "$out/eac3_51.mp4"
  # ffmpeg's AAC encoder makes no SBR or PS (HE-AAC): the tests build those configurations in code.

  local files=(hevc_aac.mp4 av1_opus.mp4 vp9_opus51.mp4 vp8.mp4 flac.mp4 alac.m4a aac_51.mp4 mp3.mp4
               ac3_51.mp4 eac3_51.mp4)
  local paths=()
  for f in "${files[@]}"; do paths+=("$out/$f"); done
  nq_tables "${paths[@]}"
  nq_packets "${paths[@]}" "$out/ac3.mp4" "$out/h264_aac_chapters.mp4" "$out/h264_aac_moov_last.mp4" \
    "$out/aac_wave.mov" "$out/mov_text.mp4" "$out/audio_only.m4a"
  du -ch "${paths[@]}" | tail -1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  make_codec_media
fi
