#!/usr/bin/env bash
# Makes the bundled sample files in samples/ with ffmpeg (the README quick start uses them), each with
# F.txt and F.facts beside it like tests/data/ (see scripts/make_test_media.sh).
set -euo pipefail
# shellcheck source=make_test_media.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/make_test_media.sh"

make_samples() {
  nq_need_ffmpeg
  local out="$NQ_ROOT/samples" tmp
  mkdir -p "$out"
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' RETURN

  nq_chapters "$tmp/chapters.txt" 4000 "Colour bars" "Counting" "Beeps" "Credits"
  # H.264 with B-frames + AAC, four chapters ("chpl" and a QuickTime chapter track), moov first.
  nq_av "$out/testcard.mp4" 320x180 4 "$tmp/chapters.txt" -movflags +faststart
  nq_expect_box "$out/testcard.mp4" moov udta chpl
  # Audio only, iTunes style.
  "${NQ_FF[@]}" -f lavfi -i "sine=frequency=440:beep_factor=2:sample_rate=44100:duration=3" -ac 2 \
    -c:a aac -b:a 64k -metadata title="nqmp4core sample" -metadata artist="nqmp4core" \
    "${NQ_BITEXACT[@]}" "$out/tone.m4a"
  # QuickTime: H.264 + AAC (with "wave"), moov at the end.
  nq_chapters "$tmp/none.txt" 2000 "Only"
  nq_av "$out/clip.mov" 160x120 2 "$tmp/none.txt" -map_chapters -1
  nq_expect_box "$out/clip.mov" moov trak mdia minf stbl stsd mp4a wave esds

  nq_tables "$out/testcard.mp4" "$out/tone.m4a" "$out/clip.mov"
  du -ch "$out"/* | tail -1
}

make_samples
