#!/usr/bin/env bash
# The CI fuzz step: builds the libFuzzer target with clang in a build
# directory of its own, runs every seed and regression input once through it,
# then explores deterministically for about two minutes (fixed seed, fixed
# number of runs). Any crash, sanitizer report, leak, broken promise of the
# interface, input slower than 1 s or rss above 512 MB fails the step; the
# input that did it is left in build/fuzz-ci/artifacts/.
#   FUZZ_RUNS=N  overrides the number of exploration runs (0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

nq_require clang libclang-rt-14-dev cmake
nq_want ninja-build

jobs=$(nproc 2>/dev/null || echo 2)
gen=$(nq_generator)
build=build/fuzz-ci
# Each run also checks the delivered bytes, repeats the file's lookups in
# other orders and feeds the input in pieces with a refresh after each
# (fuzz_open.cpp), at about 190 runs a second: 20000 runs keep the
# exploration under two minutes.
runs=${FUZZ_RUNS:-20000}

echo "== Build the fuzz target (clang, ASan + UBSan + libFuzzer) =="
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$build" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNQ_WERROR=ON \
  -DNQ_FUZZ=ON -DNQ_BUILD_TESTS=OFF -DNQ_BUILD_TOOLS=OFF -DNQ_WITH_CURL=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_open fuzz_seed_builder

target=$build/fuzz/fuzz_open
seeds=$build/seeds
explore=$build/explore-corpus
artifacts=$build/artifacts
rm -rf "$seeds" "$explore" "$artifacts"
mkdir -p "$seeds" "$explore" "$artifacts"

# Real media are read where they lie; the seeds (with their trailers) live in
# the build directory only.
media=()
for f in tests/data/* samples/* ../shared/media/*; do
  [ -f "$f" ] || continue
  case "$f" in *.txt|*.facts|*.packets|*.packet_sizes|*.md|*.tsv|*.ffprobe|*.cover) continue ;; esac
  media+=("$f")
done
[ -d ../shared/media ] || echo "note: ../shared/media is absent; its files are not among the seeds"
"$build/fuzz/fuzz_seed_builder" "$seeds" "${media[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
common=(-timeout=1 -rss_limit_mb=512 -artifact_prefix="$artifacts/" -dict=fuzz/mp4.dict)

echo "== Every seed and regression input once =="
inputs=("$seeds"/* fuzz/regressions/*)
"$target" "${common[@]}" -runs=1 "${inputs[@]}" > "$build/replay.log" 2>&1 || {
  tail -n 60 "$build/replay.log"
  echo "FAILED: an input crashed, leaked, broke a promise or timed out (see $artifacts and $build/replay.log)" >&2
  exit 1
}
echo "${#inputs[@]} inputs ran clean"

if [ "$runs" -gt 0 ]; then
  echo "== Deterministic exploration: -seed=1 -runs=$runs =="
  "$target" "${common[@]}" -seed=1 -runs="$runs" -max_len=65536 -max_total_time=240 \
    -print_final_stats=1 "$explore" "$seeds" fuzz/regressions > "$build/explore.log" 2>&1 || {
    tail -n 80 "$build/explore.log"
    echo "FAILED: the exploration found an input that fails (see $artifacts and $build/explore.log)" >&2
    exit 1
  }
  grep -E "^#[0-9]+ +DONE" "$build/explore.log" | tail -n 1 || true
  grep -E "stat::(number_of_executed_units|peak_rss_mb)" "$build/explore.log" || true
fi
echo "== Fuzz step passed =="
