#!/usr/bin/env bash
# Makes the segmented test media in tests/data/stream/ with ffmpeg, for the stream interface:
#   dash/init-<r>.mp4, dash/seg-<r>-<n>.m4s  DASH (-f dash, one file per segment), video only, two
#                                             representations (r 0 and 1) at different bit rates on
#                                             the same timeline, a segment a second
#   hls/init.mp4, hls/seg<n>.m4s              HLS with fMP4 segments, video and audio in each
#   cmaf.mp4                                  one fragmented file (-movflags cmaf)
# and beside each presentation, NAME.packets: ffprobe's packets of the init segment and its media
# segments read as one concatenated file (the edit list applied), one line per packet in file
# order: "<track_id> <pts> <dts> <duration> <K|-> <size> <adler32 of the bytes>". progressive.packets
# is the same view of ../h264_aac_chapters.mp4 (moov first).
# Needs ffmpeg with libx264, ffprobe and python3. CI does not run this: the outputs are committed.
set -euo pipefail

NQ_SCRIPTS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=make_test_media.sh
source "$NQ_SCRIPTS_DIR/make_test_media.sh"

# nq_stream_packets OUT FILE...: ffprobe's packets of the files concatenated.
nq_stream_packets() {
  local out=$1 tmp; shift
  tmp=$(mktemp); cat "$@" >"$tmp"
  ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,flags,size,data_hash \
    -show_data_hash adler32 -show_entries stream=index,id -of json "$tmp" | python3 -c '
import json, sys
info = json.load(sys.stdin)
ids = {st["index"]: int(st["id"], 16) for st in info["streams"]}
for p in info["packets"]:
    print(ids[p["stream_index"]], p["pts"], p["dts"], p.get("duration", "0"),
          "K" if "K" in p.get("flags", "") else "-", p["size"], p["data_hash"].split(":")[1])' >"$out"
  rm -f "$tmp"
}

make_stream_media() {
  nq_need_ffmpeg
  local out="$NQ_ROOT/tests/data/stream" tmp
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' RETURN
  rm -rf "$out"; mkdir -p "$out/dash" "$out/hls"
  printf ';FFMETADATA1\n' >"$tmp/none.txt"
  nq_av "$tmp/source.mp4" 160x120 4 "$tmp/none.txt" -map_chapters -1

  "${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:v -map 0:v -c:v libx264 -b:v:0 120k -b:v:1 40k \
    -x264-params keyint=25:min-keyint=25:bframes=2:scenecut=0 -preset medium -profile:v high \
    -pix_fmt yuv420p "${NQ_BITEXACT[@]}" -f dash -single_file 0 -seg_duration 1 -use_template 1 \
    -use_timeline 1 -init_seg_name 'init-$RepresentationID$.mp4' \
    -media_seg_name 'seg-$RepresentationID$-$Number$.m4s' -adaptation_sets "id=0,streams=v" \
    "$tmp/manifest.mpd"
  mv "$tmp"/init-*.mp4 "$tmp"/seg-*.m4s "$out/dash/"
  "${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:v -map 0:a -c copy "${NQ_BITEXACT[@]}" -f hls -hls_time 1 \
    -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$out/hls/seg%d.m4s" \
    -hls_playlist_type vod "$tmp/index.m3u8"
  mv "$tmp/init.mp4" "$out/hls/" 2>/dev/null || true
  "${NQ_FF[@]}" -i "$tmp/source.mp4" -map 0:v -map 0:a -c copy "${NQ_BITEXACT[@]}" \
    -movflags cmaf+frag_keyframe+empty_moov+default_base_moof "$out/cmaf.mp4"

  nq_expect_box "$out/dash/seg-0-1.m4s" styp
  nq_expect_box "$out/dash/seg-0-1.m4s" sidx
  nq_expect_box "$out/hls/seg0.m4s" moof traf tfdt
  nq_stream_packets "$out/dash_0.packets" "$out/dash/init-0.mp4" $(ls "$out"/dash/seg-0-*.m4s | sort -V)
  nq_stream_packets "$out/dash_1.packets" "$out/dash/init-1.mp4" $(ls "$out"/dash/seg-1-*.m4s | sort -V)
  nq_stream_packets "$out/hls.packets" "$out/hls/init.mp4" $(ls "$out"/hls/seg*.m4s | sort -V)
  nq_stream_packets "$out/cmaf.packets" "$out/cmaf.mp4"
  nq_stream_packets "$out/progressive.packets" "$NQ_ROOT/tests/data/h264_aac_chapters.mp4"
  du -sh "$out"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  make_stream_media
fi
