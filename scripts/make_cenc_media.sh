#!/usr/bin/env bash
# Makes tests/data/cenc_ctr.mp4: a short H.264 + AAC "moov" file encrypted by ffmpeg itself with
# "cenc" (AES-CTR). Debian's ffmpeg 5.1 writes "senc", "saiz" and "saio" into each "stbl", one
# 8-byte IV per sample, and subsample maps for the video (NAL headers clear). Beside it,
# cenc_ctr.mp4.packet_sizes: ffprobe's packets ("<stream> <size> <pos>" per line, file order), the
# independent view of the sample sizes the maps must cover. And cenc_ctr_clear.mp4, the clear file
# it was encrypted from, which the decrypted extracts must decode like. The key and KID are the test's:
#   key 00112233445566778899aabbccddeeff, KID 0123456789abcdef0123456789abcdef.
# Needs ffmpeg (libx264) and ffprobe. CI does not run this: the outputs are committed.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/data"
ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi \
  -i sine=frequency=440:sample_rate=22050:duration=1 -c:v libx264 -g 5 -bf 0 -pix_fmt yuv420p \
  -c:a aac -b:a 32k -map_metadata -1 -fflags +bitexact "$out/cenc_ctr_clear.mp4"
ffmpeg -v error -y -i "$out/cenc_ctr_clear.mp4" -c copy -encryption_scheme cenc-aes-ctr \
  -encryption_key 00112233445566778899aabbccddeeff -encryption_kid 0123456789abcdef0123456789abcdef \
  -fflags +bitexact "$out/cenc_ctr.mp4"
ffprobe -v quiet -show_entries packet=stream_index,size,pos -of csv=p=0 "$out/cenc_ctr.mp4" \
  >"$out/cenc_ctr.mp4.packet_sizes"
