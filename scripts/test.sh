#!/usr/bin/env bash
# Builds the library and its tests with warnings as errors, runs every test,
# then builds and runs them again under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak checking on.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

nq_require g++ cmake libgtest-dev pkg-config libcurl4-openssl-dev
nq_want ninja-build nginx-light libssl-dev ca-certificates python3 python3-pytest python3-pip
# The GStreamer element and its tests: qtdemux (plugins-good) and the same decoders for both demuxers.
nq_want libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-plugins-base-apps

jobs=$(nproc 2>/dev/null || echo 2)
gen=$(nq_generator)

echo "== Build (warnings are errors) =="
# shellcheck disable=SC2086
cmake -S . -B build/ci $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNQ_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
echo "== Tests =="
ctest --test-dir build/ci --output-on-failure -j "$jobs"

echo "== Build with AddressSanitizer + UndefinedBehaviorSanitizer =="
# shellcheck disable=SC2086
cmake -S . -B build/asan $gen -DCMAKE_BUILD_TYPE=Debug -DNQ_WERROR=ON -DNQ_SANITIZE=ON -DNQ_BUILD_TOOLS=ON >/dev/null
cmake --build build/asan -j "$jobs"
echo "== Tests under the sanitizers =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
