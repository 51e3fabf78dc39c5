#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds the consumer example in examples/
# against it four times, with find_package(nqmp4core) and with pkg-config, each with the shared and
# with the static library, then runs every build (and the installed nqmp4 tool when present) on a
# bundled sample. The Python package is imported from the prefix (when the build installs it) and
# installed beside it with pip, each found without NQMP4_LIBRARY; the license goes with the install.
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
echo "== license"
[[ -f "$prefix/share/doc/nqmp4core/LICENSE" ]] || { echo "error: LICENSE is not installed" >&2; exit 1; }
grep -q '^License: MIT$' "$libdir/pkgconfig/nqmp4core.pc" || { echo "error: the .pc file names no license" >&2; exit 1; }
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --validate nqmp4core
grep -q 'nqmp4core_LICENSE "MIT"' "$libdir/cmake/nqmp4core/nqmp4coreConfig.cmake" ||
  { echo "error: the CMake package names no license" >&2; exit 1; }

# The package must find the prefix's library by itself: no NQMP4_LIBRARY, run from elsewhere.
py_check() {
  local py=$1 site=$2
  (cd "$tmp" && env -u NQMP4_LIBRARY PYTHONPATH="$site" "$py" - "$sample" "$libdir" <<'PY'
import sys, nqmp4
sample, libdir = sys.argv[1], sys.argv[2]
loaded = nqmp4._lib.lib._name
assert loaded.startswith(libdir + "/"), f"loaded {loaded}, not the prefix's library"
with nqmp4.open(sample) as f:
    print(f"  {nqmp4.__file__}: {len(f.tracks)} tracks, {f.duration} s, library {loaded}")
PY
  )
}
site=$(find "$prefix" -type d -name nqmp4 -path '*-packages/*' -print -quit)
if [[ -n "$site" ]]; then
  echo "== Python package installed by CMake"
  # The interpreter the build installed it for (its lib/pythonX.Y).
  py=/usr/bin/python3
  [[ -x "$py" ]] || py=$(command -v python3)
  py_check "$py" "$(dirname "$site")"
fi
# Every python3 that has pip: the one on PATH and Debian's, each once.
seen=""
for py in "$(command -v python3 || true)" /usr/bin/python3; do
  [[ -x "$py" ]] && "$py" -m pip --version >/dev/null 2>&1 || continue
  exe=$("$py" -c 'import os, sys; print(os.path.realpath(sys.executable))')
  [[ " $seen " == *" $exe "* ]] && continue
  seen="$seen $exe"
  echo "== pip install of python/ with $py"
  target="$tmp/pip-$(echo "$py" | tr '/' '_')"
  PKG_CONFIG_PATH="$libdir/pkgconfig" PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore \
    "$py" -m pip install --quiet --no-index --no-deps --target "$target" "$root/python" >"$tmp/pip.log" 2>&1 ||
    { cat "$tmp/pip.log"; exit 1; }
  py_check "$py" "$target"
done

plugin=$(find "$prefix" -name 'libgstnqmp4.so' -print -quit)
if [[ -n "$plugin" ]] && command -v gst-inspect-1.0 >/dev/null; then
  # The installed plugin finds the installed library through its rpath alone.
  echo "== installed GStreamer plugin ${plugin#"$prefix"/}"
  GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$tmp/registry.bin" gst-inspect-1.0 nqmp4demux | sed -n 2,3p
fi
echo "install check: ok"
