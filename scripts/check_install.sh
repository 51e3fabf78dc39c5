#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds the consumer example in examples/
# against it four times, with find_package(nqmp4core) and with pkg-config, each with the shared and
# with the static library, then runs every build (and the installed nqmp4 tool when present) on a
# bundled sample.
#
#   scripts/check_install.sh [BUILD_DIR]      (default: build; it must be built already)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sample="$root/samples/testcard.mp4"
for need in cmake pkg-config cc readelf; do
  command -v "$need" >/dev/null || { echo "error: $need is needed (apt-get install cmake pkg-config gcc)" >&2; exit 2; }
done
. "$root/scripts/deps.sh"
# Linking the static library statically means linking what libcurl's own pkg-config file names for a
# static link too (pkg-config --static --libs libcurl): the development files of those libraries.
nq_require libnghttp2-dev libidn2-dev librtmp-dev libssh2-1-dev libpsl-dev libssl-dev libkrb5-dev libldap-dev \
  libzstd-dev libbrotli-dev zlib1g-dev

# A static build must not need the shared library at run time.
check_static() {
  if readelf -d "$1" | grep -q 'NEEDED.*libnqmp4core'; then
    echo "error: $1 needs the shared library although it was linked statically" >&2
    exit 1
  fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libnqmp4core.so*' -print -quit)")
[[ -f "$prefix/include/nqmp4core.h" && -d "$libdir" ]] || { echo "error: header or library not installed" >&2; exit 1; }
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[[ "$headers" == "./nqmp4core.h ./nqmp4core_types.h " ]] ||
  { echo "error: the install holds other headers than the C interface: $headers" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

echo "== find_package(nqmp4core)"
cmake -S "$root/examples" -B "$tmp/cmake-build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/cmake.log" ||
  { cat "$tmp/cmake.log"; exit 1; }
cmake --build "$tmp/cmake-build" >"$tmp/cmake-build.log" || { cat "$tmp/cmake-build.log"; exit 1; }
"$tmp/cmake-build/read_video" "$sample"

echo "== find_package(nqmp4core), static"
cmake -S "$root/examples" -B "$tmp/cmake-static" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" -DNQ_EXAMPLE_STATIC=ON \
  >"$tmp/cmake-static.log" || { cat "$tmp/cmake-static.log"; exit 1; }
cmake --build "$tmp/cmake-static" >"$tmp/cmake-static-build.log" || { cat "$tmp/cmake-static-build.log"; exit 1; }
check_static "$tmp/cmake-static/read_video"
"$tmp/cmake-static/read_video" "$sample"

echo "== pkg-config nqmp4core"
# The .pc file finds its prefix from where it was installed.
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$root/examples" OUT="$tmp/read_video_pc"
"$tmp/read_video_pc" "$sample"

echo "== pkg-config --static nqmp4core"
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --static --libs nqmp4core
PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$root/examples" STATIC=1 OUT="$tmp/read_video_pc_static"
check_static "$tmp/read_video_pc_static"
"$tmp/read_video_pc_static" "$sample"

if [[ -x "$prefix/bin/nqmp4" ]]; then
  echo "== installed nqmp4"
  "$prefix/bin/nqmp4" info "$sample" | sed -n 1,3p
  # Its man page and bash completion come with it.
  for doc in share/man/man1/nqmp4.1 share/bash-completion/completions/nqmp4; do
    [[ -f "$prefix/$doc" ]] || { echo "error: $doc is not installed" >&2; exit 1; }
  done
  bash -n "$prefix/share/bash-completion/completions/nqmp4"
fi
echo "install check: ok"
