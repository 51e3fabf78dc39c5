#!/usr/bin/env bash
# What gst-discoverer-1.0 shows of a file through nqmp4demux against
# independent views: the container format and the duration as through
# qtdemux, and each stream's bit rate as ffprobe computes it (bytes of the
# samples over the track's duration).
#   gst_discover_check.sh [-l] FILE...   exit 0 same, 1 a difference, 77 a tool absent
# -l: the streams' languages too, as through qtdemux (files whose "mdhd"
# holds ISO 639-2 letters: the library leaves Macintosh language codes out).
set -u
languages=0
if [ "${1:-}" = "-l" ]; then
  languages=1
  shift
fi
for tool in gst-discoverer-1.0 ffprobe; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not installed"; exit 77; }
done
rc=0
for file in "$@"; do
  [ -f "$file" ] || continue
  qt=$(env -u GST_PLUGIN_FEATURE_RANK timeout 20 gst-discoverer-1.0 -v "$file" 2>&1)
  nq=$(GST_PLUGIN_FEATURE_RANK=nqmp4demux:MAX timeout 20 gst-discoverer-1.0 -v "$file" 2>&1)
  if ! grep -q "container format:" <<<"$qt"; then
    echo "SKIP $file: qtdemux does not read it"
    continue
  fi
  for what in "container format" "Duration"; do
    a=$(grep -m1 "$what:" <<<"$qt" | sed 's/^ *//')
    b=$(grep -m1 "$what:" <<<"$nq" | sed 's/^ *//')
    if [ "$a" != "$b" ]; then
      echo "FAIL $file: qtdemux '$a', nqmp4demux '$b'"
      rc=1
    fi
  done
  if [ $languages = 1 ]; then
    a=$(grep -E '^ +Language:' <<<"$qt" | sort | tr -s ' ')
    b=$(grep -E '^ +Language:' <<<"$nq" | sort | tr -s ' ')
    if [ "$a" != "$b" ]; then
      echo "FAIL $file: languages through qtdemux '$a', nqmp4demux '$b'"
      rc=1
    fi
  fi
  # Audio and video only (the element gives no pad to other tracks); a file
  # where ffprobe states no rate for one of them is not compared.
  rates=$(ffprobe -v error -show_entries stream=codec_type,bit_rate -of compact "$file" |
    grep -E '^stream\|codec_type=(audio|video)\|' | sed -E 's/.*bit_rate=([^|]*).*/\1/')
  if grep -qvE '^[0-9]+$' <<<"$rates"; then
    echo "OK $file (ffprobe states no bit rate for some stream)"
    continue
  fi
  want=$(sort -n <<<"$rates" | grep -v '^0$' | tr '\n' ' ')
  got=$(grep -E '^ +Bitrate: [0-9]+$' <<<"$nq" | awk '{print $2}' | grep -v '^0$' | sort -n | tr '\n' ' ')
  if [ "$want" != "$got" ]; then
    echo "FAIL $file: stream bit rates '$got', ffprobe '$want'"
    rc=1
  else
    echo "OK $file: bit rates $got"
  fi
done
exit $rc
