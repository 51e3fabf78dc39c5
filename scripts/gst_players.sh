#!/usr/bin/env bash
# Plays files through GStreamer's own tools with nqmp4demux ranked above
# qtdemux, each run under a time limit: none may hang.
#
#   gst_players.sh [-n RUNS] [-t SECONDS] TOOL FILE...
#
# TOOL: launch (filesrc ! nqmp4demux ! fakesink), playbin (gst-launch-1.0
# playbin with fake sinks), play (gst-play-1.0), discover (gst-discoverer-1.0).
# A run may end with an error (a damaged file); it must end. Each file is run
# RUNS times (default 1). GST_PLUGIN_PATH and GST_REGISTRY come from the
# caller. Exit status: 0 all ended, 1 a run hung (listed), 77 the tool is absent.
set -u
runs=1
limit=5
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -t) limit=$2; shift 2 ;;
    *) break ;;
  esac
done
tool=$1
shift
export GST_PLUGIN_FEATURE_RANK=nqmp4demux:MAX
case "$tool" in
  launch | playbin) program=gst-launch-1.0 ;;
  play) program=gst-play-1.0 ;;
  discover) program=gst-discoverer-1.0 ;;
  *) echo "unknown tool $tool" >&2; exit 2 ;;
esac
if ! command -v "$program" >/dev/null 2>&1; then
  echo "SKIP: $program not installed (gstreamer1.0-tools, gstreamer1.0-plugins-base-apps)"
  exit 77
fi
hung=0
played=0
for file in "$@"; do
  [ -f "$file" ] || continue
  uri="file://$(realpath "$file")"
  for ((i = 0; i < runs; ++i)); do
    case "$tool" in
      launch) cmd=(gst-launch-1.0 -q filesrc "location=$file" ! nqmp4demux ! fakesink) ;;
      playbin) cmd=(gst-launch-1.0 -q playbin "uri=$uri" video-sink=fakesink audio-sink=fakesink text-sink=fakesink) ;;
      play) cmd=(gst-play-1.0 -q --no-interactive --videosink=fakesink --audiosink=fakesink "$file") ;;
      discover) cmd=(gst-discoverer-1.0 "$file") ;;
    esac
    timeout -k 2 "$limit" "${cmd[@]}" </dev/null >/dev/null 2>&1
    rc=$?
    # gst-launch-1.0 itself can miss an error posted before its main loop
    # runs (it quits from a bus handler that is not yet there); on a loaded
    # machine that shows as a rare hang of a run that errors out. A launch
    # run that hangs is run once more: two hangs in a row are the element's.
    if [ "$tool" = launch ] && [ $rc -ge 124 ] && [ $rc -le 137 ]; then
      echo "note: run $i of $file hung once; running it again"
      timeout -k 2 "$limit" "${cmd[@]}" </dev/null >/dev/null 2>&1
      rc=$?
    fi
    played=$((played + 1))
    if [ $rc -ge 124 ] && [ $rc -le 137 ]; then
      echo "HANG ($rc) run $i: ${cmd[*]}"
      hung=$((hung + 1))
      break
    fi
  done
done
echo "$tool: $played runs, $hung hung"
[ $hung -eq 0 ]
