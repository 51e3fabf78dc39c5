#!/usr/bin/env bash
# Compares the lookup answers of this tree's library with those of another
# revision: builds nq_lookup_dump from both (the other from `git archive REV`
# in a temporary folder) and diffs their dumps of random time seeks, sample
# seeks and short reads on every FILE, for a few seeds.
#
#   bench/compare/lookup_diff.sh REV FILE...     (e.g. REV = main)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
rev=$1
shift
ops=${NQ_LOOKUP_OPS:-5000}

. "$root/scripts/deps.sh"
nq_require cmake g++
configure() {
  # shellcheck disable=SC2046
  cmake -S "$1" -B "$2" $(nq_generator) -DCMAKE_BUILD_TYPE=Release -DNQ_BENCH_COMPARE=ON -DNQ_BUILD_TESTS=OFF \
    -DNQ_BUILD_TOOLS=OFF -DNQ_WITH_CURL=OFF >/dev/null
  cmake --build "$2" --target nq_lookup_dump -j 4 >/dev/null
}

tmp=$(mktemp -d /tmp/nqlookup.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
git -C "$root" archive "$rev" | tar -x -C "$tmp"
configure "$tmp" "$tmp/build"
configure "$root" "$root/build/bench"
theirs="$tmp/build/bench/compare/nq_lookup_dump"
ours="$root/build/bench/bench/compare/nq_lookup_dump"

status=0
for f in "$@"; do
  same=1
  for seed in 1 2 3; do
    # A file neither opens gives two empty dumps: that is no comparison.
    if ! "$ours" "$f" "$ops" "$seed" >"$tmp/ours.txt" || ! "$theirs" "$f" "$ops" "$seed" >"$tmp/theirs.txt" ||
       [ ! -s "$tmp/ours.txt" ]; then
      echo "NOT COMPARED: $f (a dump failed or is empty)"
      same=0
      status=1
      break
    fi
    if ! cmp -s "$tmp/theirs.txt" "$tmp/ours.txt"; then
      echo "DIFFERENT: $f (seed $seed)"
      same=0
      status=1
    fi
  done
  [ "$same" -eq 1 ] && echo "same answers: $f ($ops operations x 3 seeds)"
done
exit $status
