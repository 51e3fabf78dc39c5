#!/usr/bin/env bash
# Makes the codec-facts test files in tests/data/facts/ with ffmpeg: small QuickTime and 3GPP files of
# the uncompressed audio kinds (in24/in32/fl32/fl64 with "enda", sowt, twos, lpcm, raw), ProRes,
# MPEG-1/2 video in QuickTime entries, H.263 and Motion JPEG, with a language and a UTF-8 handler
# name on each stream. Beside each file F, F.streamfacts holds ffprobe's view, one "[track N]"
# section per stream (N the track id) of key=value lines: codec_tag_string, codec_name, sample_fmt,
# bits_per_sample, bits_per_raw_sample, sample_rate, channels, width, height, language,
# handler_name, avg_frame_rate, and mean_rate, the packets' count x time base / (end of the last
# decoding time - first decoding time), reduced (edit list ignored). Needs ffmpeg, ffprobe and
# python3. CI does not run this: the outputs are committed.
set -euo pipefail

NQ_SCRIPTS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=make_test_media.sh
source "$NQ_SCRIPTS_DIR/make_test_media.sh"

# nq_streamfacts FILE [OUT]: writes OUT (default FILE.streamfacts).
nq_streamfacts() {
  local f="$1" to="${2:-$1.streamfacts}"
  {
      ffprobe -v error -show_streams -of json "$f"
      echo '@@'
      ffprobe -v error -ignore_editlist 1 -show_entries packet=stream_index,dts,duration -of json "$f"
    } | python3 -c '
import json, sys
from fractions import Fraction
streams_text, packets_text = sys.stdin.read().split("@@")
streams = json.loads(streams_text)["streams"]
packets = json.loads(packets_text)["packets"]
out = []
for st in streams:
    out.append("[track %d]" % int(st["id"], 16))
    tags = st.get("tags", {})
    for key in ("codec_tag_string", "codec_name", "sample_fmt", "bits_per_sample", "bits_per_raw_sample",
                "sample_rate", "channels", "width", "height", "avg_frame_rate"):
        if key in st:
            out.append("%s=%s" % (key, st[key]))
    for key in ("language", "handler_name"):
        if key in tags:
            out.append("%s=%s" % (key, tags[key]))
    for side in st.get("side_data_list", []):
        if "dv_profile" in side:
            for key in ("dv_version_major", "dv_version_minor", "dv_profile", "dv_level", "rpu_present_flag",
                        "el_present_flag", "bl_present_flag", "dv_bl_signal_compatibility_id"):
                out.append("%s=%s" % (key, side[key]))
    mine = [p for p in packets if p["stream_index"] == st["index"]]
    num, den = (int(x) for x in st["time_base"].split("/"))
    if st["codec_type"] == "video" and len(mine) >= 2:
        span = int(mine[-1]["dts"]) + int(mine[-1]["duration"]) - int(mine[0]["dts"])
        rate = Fraction(len(mine) * den, num * span)
        out.append("mean_rate=%d/%d" % (rate.numerator, rate.denominator))
    else:
        out.append("mean_rate=0/0")
print("\n".join(out))' >"$to"
}

make_facts_media() {
  nq_need_ffmpeg
  local out="$NQ_ROOT/tests/data/facts"
  mkdir -p "$out"
  local tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.05")
  local video=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=0.12")
  local cif=(-f lavfi -i "testsrc=size=128x96:rate=25:duration=0.12")
  # A language and a handler name with a character of three UTF-8 bytes.
  names=(-metadata:s:0 language=fra -metadata:s:0 "handler_name=$(printf 'Caf\xc3\xa9 \xe2\x98\x83 handler')")
  local pcm f
  for pcm in pcm_s24le pcm_s24be pcm_s32le pcm_s32be pcm_f32le pcm_f32be pcm_f64le pcm_s16le pcm_s16be pcm_u8; do
    "${NQ_FF[@]}" "${tone[@]}" -c:a "$pcm" "${names[@]}" "${NQ_BITEXACT[@]}" "$out/$pcm.mov"
  done
  # Above 65535 Hz the sound description is version 2: "lpcm" with its format flags.
  "${NQ_FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=96000:duration=0.01" -c:a pcm_s16le \
    "${names[@]}" "${NQ_BITEXACT[@]}" "$out/lpcm_s16le_96k.mov"
  "${NQ_FF[@]}" -f lavfi -i "sine=frequency=440:sample_rate=96000:duration=0.01" -c:a pcm_s24be \
    "${names[@]}" "${NQ_BITEXACT[@]}" "$out/lpcm_s24be_96k.mov"
  "${NQ_FF[@]}" "${video[@]}" -c:v mpeg2video "${names[@]}" "${NQ_BITEXACT[@]}" "$out/mpeg2video.mov"
  "${NQ_FF[@]}" "${video[@]}" -c:v mpeg1video "${names[@]}" "${NQ_BITEXACT[@]}" "$out/mpeg1video.mov"
  "${NQ_FF[@]}" "${cif[@]}" -c:v h263 "${names[@]}" "${NQ_BITEXACT[@]}" "$out/h263.3gp"
  "${NQ_FF[@]}" "${cif[@]}" -c:v h263 "${names[@]}" "${NQ_BITEXACT[@]}" "$out/h263.mov"
  "${NQ_FF[@]}" "${video[@]}" -c:v prores_ks -profile:v 0 "${names[@]}" "${NQ_BITEXACT[@]}" "$out/prores_apco.mov"
  "${NQ_FF[@]}" "${video[@]}" -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le "${names[@]}" \
    "${NQ_BITEXACT[@]}" "$out/prores_ap4h.mov"
  "${NQ_FF[@]}" "${video[@]}" -c:v mjpeg "${names[@]}" "${NQ_BITEXACT[@]}" "$out/mjpeg.mov"
  # A 30000/1001 rate: the mean rate reduced.
  "${NQ_FF[@]}" -f lavfi -i "testsrc=size=64x48:rate=30000/1001:duration=0.2" -c:v mjpeg "${names[@]}" \
    "${NQ_BITEXACT[@]}" "$out/mjpeg_ntsc.mov"
  for f in "$out"/*.mov "$out"/*.3gp; do nq_streamfacts "$f"; done
  # The same view of the shared real files, beside the other tables of them.
  local shared="$NQ_ROOT/../shared/media"
  if [[ -d "$shared" ]]; then
    mkdir -p "$NQ_ROOT/tests/data/shared"
    for f in dolbyVision-hdr.MOV itunes.mov max-heromode.mp4 minimal.mp4 sample_with_chapters.mp4 \
             iibbibb_editlist_videoonly.mp4 video_rotation_90.mp4 amr_nb_1f.3gp; do
      [[ -f "$shared/$f" ]] || continue
      nq_streamfacts "$shared/$f" "$NQ_ROOT/tests/data/shared/$f.streamfacts"
    done
  fi
  du -ch "$out" | tail -1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  make_facts_media
fi
