#!/usr/bin/env bash
# Makes the ffprobe views the package's tests compare with, from the test media in tests/data/:
#   streams.txt   per file, per stream: "F track_id=N type=T r_frame_rate=R avg_frame_rate=A
#                 nb_frames=K language=L handler_name=H" (ffprobe -show_streams; tags as stored)
#   F.cc          per video frame of F, ffmpeg's cc_data of it (lavfi movie=F[out0+subcc]): one
#                 line "pts hex" per frame that has captions
# Needs ffprobe and python3. CTest does not run this: the outputs are committed.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
DATA="$HERE/../../../tests/data"
command -v ffprobe >/dev/null || { echo "error: ffprobe is needed" >&2; exit 1; }

: >"$HERE/streams.txt"
for f in "$DATA"/*.mp4 "$DATA"/*.mov "$DATA"/*.m4a; do
  ffprobe -v error -show_entries \
    stream=id,codec_type,r_frame_rate,avg_frame_rate,nb_frames:stream_tags=language,handler_name \
    -of json "$f" | python3 -c '
import json, sys
name = sys.argv[1]
for st in json.load(sys.stdin)["streams"]:
    tags = st.get("tags", {})
    fields = ["track_id=%d" % int(st["id"], 16), "type=" + st.get("codec_type", ""),
              "r_frame_rate=" + st.get("r_frame_rate", ""), "avg_frame_rate=" + st.get("avg_frame_rate", ""),
              "nb_frames=" + st.get("nb_frames", "")]
    for k in ("language", "handler_name"):
        if k in tags:
            fields.append("%s=%s" % (k, tags[k].replace("\t", " ")))
    print(name + "\t" + "\t".join(fields))' "$(basename "$f")" >>"$HERE/streams.txt"
done

for f in a53_captions.mp4; do
  (cd "$DATA" && ffprobe -v error -f lavfi -i "movie=$f[out0+subcc]" -select_streams 1 \
     -show_entries packet=pts,size,data -show_data -of json) | python3 -c '
import json, sys
for p in json.load(sys.stdin)["packets"]:
    # Hex dump rows "00000000: fc14 20f9 ...  ascii": the 8 groups of 4 digits before the text.
    rows = [r.split(":", 1)[1][:41] for r in p["data"].strip().splitlines() if ":" in r]
    digits = "".join("".join(rows).split())
    print(p["pts"], digits[:2 * int(p["size"])])' >"$HERE/$f.cc"
done
