#!/usr/bin/env bash
# Quick start: builds nqmp4 if needed, shows `nqmp4 info` of a bundled sample, then extracts the
# sample's video track as an H.264 Annex B stream and reports its size.
#
#   scripts/demo.sh [SAMPLE]        (default: samples/testcard.mp4; build directory: build/)
#
# On a fresh Debian 12 machine it installs what is missing with apt-get when run as root, and
# otherwise says what to install.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NQ_BUILD_DIR:-$root/build}"
sample="${1:-$root/samples/testcard.mp4}"

# ---- prerequisites ---------------------------------------------------------------------------
missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
# The tests are part of the default build; GoogleTest comes from libgtest-dev.
if [[ ! -f /usr/include/gtest/gtest.h && ! -f /usr/local/include/gtest/gtest.h ]]; then
  missing+=(libgtest-dev)
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "== installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" libcurl4-openssl-dev pkg-config >/dev/null
  else
    only_ninja=$([[ ${#missing[@]} -eq 1 && ${missing[0]} == ninja-build ]] && echo yes || echo no)
    if [[ $only_ninja == no ]]; then
      echo "error: missing ${missing[*]}; install with:" >&2
      echo "  sudo apt-get install ${missing[*]} libcurl4-openssl-dev pkg-config" >&2
      exit 1
    fi
    echo "note: ninja-build is not installed; using make (sudo apt-get install ninja-build for faster builds)"
  fi
fi

# ---- build -------------------------------------------------------------------------------------
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  echo "== configuring $build"
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "== building nqmp4"
cmake --build "$build" --target nqmp4 -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
tool="$build/tools/nqmp4"

# ---- run -----------------------------------------------------------------------------------------
echo "== nqmp4 info $(basename "$sample")"
"$tool" info "$sample"

video=$("$tool" info --json "$sample" | sed -n 's/.*"video_track_id":\([0-9]*\).*/\1/p')
if [[ -z "$video" || "$video" == 0 ]]; then
  echo "$(basename "$sample") has no video track to extract"
  exit 0
fi
out="$build/demo/$(basename "${sample%.*}").h264"
mkdir -p "$(dirname "$out")"
echo "== nqmp4 extract $(basename "$sample") --track $video -o $out"
"$tool" extract "$sample" --track "$video" -o "$out"
echo "extracted video track $video: $(wc -c <"$out" | tr -d ' ') bytes in $out"
if command -v ffprobe >/dev/null; then
  echo "ffprobe sees: $(ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
    -of compact=p=0 "$out")"
fi
