#!/usr/bin/env bash
# Makes the fragmented test files in tests/data/ with ffmpeg (frag_*.mp4), each with ffprobe's view
# beside it (F.txt, F.facts, as scripts/make_test_media.sh makes them; the rows cover the "moov"
# samples and then every fragment's, checked against an independent walk of the boxes), and the same
# view of ../shared/media/sample_ac3_fragmented.mp4 in tests/data/shared/ (the media stays there),
# and there too ffprobe's view of ../shared/media/dolbyVision-hdr.MOV, whose version-0 "ctts" holds
# negative offsets (read as such with MP4_OPEN_SIGNED_CTTS).
# Needs ffmpeg with libx264 and ffprobe. CI does not run this: the outputs are committed.
set -euo pipefail

source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/make_test_media.sh"

make_fragment_media() {
  nq_need_ffmpeg
  local out="$NQ_ROOT/tests/data" tmp
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' RETURN
  nq_chapters "$tmp/chapters.txt" 2000 "One"
  # The source: H.264 with B-frames and an IDR every second, AAC; 2 seconds.
  nq_av "$tmp/source.mp4" 160x120 2 "$tmp/chapters.txt" -map_chapters -1
  local remux=("${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:v -map 0:a -c copy -map_chapters -1 "${NQ_BITEXACT[@]}")

  # A fragment per keyframe, nothing in moov (the usual live/recording layout).
  "${remux[@]}" -movflags frag_keyframe+empty_moov "$out/frag_empty_moov.mp4"
  # The first fragment's samples in moov, the rest in fragments.
  "${remux[@]}" -movflags frag_keyframe "$out/frag_moov_samples.mp4"
  # Data offsets relative to the moof ("default-base-is-moof", no base data offset).
  "${remux[@]}" -movflags frag_keyframe+empty_moov+default_base_moof "$out/frag_base_moof.mp4"
  # One fragment per frame.
  "${remux[@]}" -movflags frag_every_frame+empty_moov "$out/frag_every_frame.mp4"
  # A moof and an mdat per track.
  "${remux[@]}" -movflags frag_keyframe+empty_moov+separate_moof "$out/frag_separate_moof.mp4"
  # Version-1 "trun" boxes with negative composition offsets, video only.
  "${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:v -c copy -map_chapters -1 "${NQ_BITEXACT[@]}" \
    -movflags frag_keyframe+empty_moov+negative_cts_offsets "$out/frag_negative_cts.mp4"
  # DASH style: "sidx" boxes, default-base-is-moof.
  "${remux[@]}" -movflags dash+global_sidx "$out/frag_dash_sidx.mp4"
  # A "sidx" before every fragment (one per segment), video only.
  "${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:v -c copy -map_chapters -1 "${NQ_BITEXACT[@]}" \
    -movflags frag_keyframe+empty_moov+dash "$out/frag_segment_sidx.mp4"
  # Audio only, 0.5 s fragments, with the "mfra" trailer.
  "${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:a -c copy -map_chapters -1 "${NQ_BITEXACT[@]}" \
    -movflags empty_moov -frag_duration 500000 "$out/frag_audio_only.mp4"

  nq_expect_box "$out/frag_empty_moov.mp4" moof traf trun
  nq_expect_box "$out/frag_empty_moov.mp4" mfra tfra
  nq_expect_box "$out/frag_moov_samples.mp4" moof traf trun
  nq_expect_box "$out/frag_dash_sidx.mp4" sidx
  nq_expect_box "$out/frag_segment_sidx.mp4" sidx
  nq_expect_box "$out/frag_audio_only.mp4" mfra tfra

  nq_tables "$out"/frag_*.mp4
  local shared="$NQ_ROOT/../shared/media/sample_ac3_fragmented.mp4"
  if [[ -f "$shared" ]]; then
    mkdir -p "$out/shared"
    ln -s "$(cd "$(dirname "$shared")" && pwd)/$(basename "$shared")" "$tmp/sample_ac3_fragmented.mp4"
    nq_tables "$tmp/sample_ac3_fragmented.mp4"
    mv "$tmp/sample_ac3_fragmented.mp4.txt" "$tmp/sample_ac3_fragmented.mp4.facts" "$out/shared/"
  fi
  shared="$NQ_ROOT/../shared/media/dolbyVision-hdr.MOV"
  if [[ -f "$shared" ]]; then
    mkdir -p "$out/shared"
    ln -s "$(cd "$(dirname "$shared")" && pwd)/$(basename "$shared")" "$tmp/dolbyVision-hdr.MOV"
    nq_tables --signed-ctts "$tmp/dolbyVision-hdr.MOV"
    mv "$tmp/dolbyVision-hdr.MOV.txt" "$tmp/dolbyVision-hdr.MOV.facts" "$out/shared/"
  fi
  du -ch "$out"/frag_* | tail -1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  make_fragment_media
fi
