#!/usr/bin/env bash
# Makes the small tagged files in tests/data/ with ffmpeg, and beside each file F:
#   F.ffprobe   ffprobe's view of its tags and chapters (-show_format -show_chapters -of default)
#   F.cover     the attached picture's bytes as ffmpeg extracts them (files with a cover)
# and tests/data/shared_media/N.ffprobe for the files of ../shared/media that the tests compare
# (the media themselves stay where they are). Needs ffmpeg and ffprobe. CI does not run this: the
# outputs are committed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DATA="$ROOT/tests/data"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "error: $tool is needed (apt-get install ffmpeg)" >&2; exit 1; }
done
FF=(ffmpeg -hide_banner -loglevel error -y -threads 1)
BITEXACT=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

view() {
  ffprobe -v error -show_format -show_chapters -of default "$1" | grep -v '^\(filename\|size\|probe_score\)=' >"$1.ffprobe"
}

cover() {  # FILE STREAM: the attached picture's bytes
  "${FF[@]}" -i "$1" -map "0:$2" -c copy -f image2 "$1.cover"
}

chapters() {  # OUT MS TITLE...: an ffmetadata file with evenly spaced chapters
  local out=$1 dur=$2; shift 2
  local n=$# i=0
  { echo ";FFMETADATA1"
    for title in "$@"; do
      echo "[CHAPTER]"; echo "TIMEBASE=1/1000"
      echo "START=$((dur * i / n))"; echo "END=$((dur * (i + 1) / n))"; echo "title=$title"
      i=$((i + 1))
    done; } >"$out"
}

"${FF[@]}" -f lavfi -i "color=c=red:size=32x32:duration=0.04" -frames:v 1 "$WORK/cover.jpg"
"${FF[@]}" -f lavfi -i "color=c=blue:size=24x16:duration=0.04" -frames:v 1 "$WORK/cover.png"
chapters "$WORK/three.txt" 1500 "Intro" "Второй" "The end ♫"
TONE=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1.5")
VIDEO=(-f lavfi -i "testsrc=size=64x48:rate=10:duration=1.5")

# iTunes items of every kind ffmpeg writes, a JPEG cover and both kinds of chapters (the "chpl"
# list and the chapter track ffmpeg adds beside it).
"${FF[@]}" "${TONE[@]}" -i "$WORK/cover.jpg" -i "$WORK/three.txt" -map 0:a -map 1:v -map_chapters 2 \
  -c:a aac -b:a 16k -c:v copy -disposition:v:0 attached_pic \
  -metadata title="Tëst tïtle ♫" -metadata artist=Artist -metadata album=Album \
  -metadata album_artist="Album Artist" -metadata genre=Genre -metadata date=2024 \
  -metadata comment="A comment" -metadata composer=Composer -metadata copyright="(c) 2024" \
  -metadata track=3/12 -metadata disc=1/2 -metadata grouping=Group -metadata description=Described \
  -metadata creation_time=2024-05-06T07:08:09Z "${BITEXACT[@]}" "$DATA/tags_cover.m4a"
view "$DATA/tags_cover.m4a"
cover "$DATA/tags_cover.m4a" v:0

# Video and audio, chapters as a QuickTime chapter track only, a PNG cover.
"${FF[@]}" "${VIDEO[@]}" "${TONE[@]}" -i "$WORK/cover.png" -i "$WORK/three.txt" -map 0:v -map 1:a -map 2:v \
  -map_chapters 3 -c:v mpeg4 -q:v 10 -c:a aac -b:a 16k -c:v:1 copy -disposition:v:1 attached_pic \
  -metadata title="Chapter track only" -metadata artist="Somebody" -movflags disable_chpl \
  "${BITEXACT[@]}" "$DATA/qt_chapters.mp4"
view "$DATA/qt_chapters.mp4"
cover "$DATA/qt_chapters.mp4" v:1

# QuickTime: "©xxx" user data strings.
"${FF[@]}" "${TONE[@]}" -c:a aac -b:a 16k -metadata title="QuickTime title" -metadata artist="Ärtist" \
  -metadata comment="Kommentar" -metadata location="+48.8583+002.2945/" -metadata make=Maker \
  -metadata model="Model 1" "${BITEXACT[@]}" "$DATA/udta_strings.mov"
view "$DATA/udta_strings.mov"

# "mdta" keys, as phones write them, and a freeform name ffmpeg keeps as it is.
"${FF[@]}" "${TONE[@]}" -c:a aac -b:a 16k -movflags use_metadata_tags \
  -metadata com.apple.quicktime.make=Apple -metadata com.apple.quicktime.model="iPhone 99" \
  -metadata com.apple.quicktime.location.ISO6709="+51.5334-000.1255+026.756/" \
  -metadata title="Keyed title" -metadata my.own.key="own value" "${BITEXACT[@]}" "$DATA/mdta_keys.mov"
view "$DATA/mdta_keys.mov"

mkdir -p "$DATA/shared_media"
SHARED="$ROOT/../shared/media"
for name in itunes.mov sample_with_chapters.mp4 dolbyVision-hdr.MOV max-heromode.mp4 \
            bbb_sunflower_QCIF_30fps_mp4v_noaudio_1f.mp4; do
  if [ -f "$SHARED/$name" ]; then
    ffprobe -v error -show_format -show_chapters -of default "$SHARED/$name" |
      grep -v '^\(filename\|size\|probe_score\)=' >"$DATA/shared_media/$name.ffprobe"
  fi
done
ls -l "$DATA"/tags_cover.m4a* "$DATA"/qt_chapters.mp4* "$DATA"/udta_strings.mov* "$DATA"/mdta_keys.mov*
