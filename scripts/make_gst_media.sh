#!/usr/bin/env bash
# Media for the GStreamer element's tests (tests/data/gst_*), made with ffmpeg.
#   gst_languages.mp4  H.264 tagged "deu" and AAC tagged "fra" in "mdhd": the
#                      language each pad's tags carry
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/data"
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -f lavfi -i sine=frequency=440:duration=0.5 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k -metadata:s:v:0 language=deu \
  -metadata:s:a:0 language=fra -map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
  "$out/gst_languages.mp4"
