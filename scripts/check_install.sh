#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds the consumer example in examples/
# against it twice, with find_package(nqmp4core) and with pkg-config, then runs both builds (and the
# installed nqmp4 tool when present) on a bundled sample.
#
#   scripts/check_install.sh [BUILD_DIR]      (default: build; it must be built already)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sample="$root/samples/testcard.mp4"
for need in cmake pkg-config cc; do
  command -v "$need" >/dev/null || { echo "error: $need is needed (apt-get install cmake pkg-config gcc)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libnqmp4core.so*' -print -quit)")
[[ -f "$prefix/include/nqmp4core.h" && -d "$libdir" ]] || { echo "error: header or library not installed" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

echo "== find_package(nqmp4core)"
cmake -S "$root/examples" -B "$tmp/cmake-build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/cmake.log" ||
  { cat "$tmp/cmake.log"; exit 1; }
cmake --build "$tmp/cmake-build" >"$tmp/cmake-build.log" || { cat "$tmp/cmake-build.log"; exit 1; }
"$tmp/cmake-build/read_video" "$sample"

echo "== pkg-config nqmp4core"
# The .pc file finds its prefix from where it was installed.
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$root/examples" OUT="$tmp/read_video_pc"
"$tmp/read_video_pc" "$sample"

if [[ -x "$prefix/bin/nqmp4" ]]; then
  echo "== installed nqmp4"
  "$prefix/bin/nqmp4" info "$sample" | sed -n 1,3p
fi
echo "install check: ok"
