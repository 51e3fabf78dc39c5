#!/usr/bin/env bash
# The shared library exports exactly the functions that the public header
# declares with NQMP4_API: no class, no test hook, no other symbol.
#
#   scripts/check_exports.sh LIBRARY HEADER
set -euo pipefail
lib=$1
header=$2
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
declared=$(perl -0777 -ne 's{/\*.*?\*/}{}gs; print "$1\n" while /NQMP4_API[^;(]*?\b(nq\w+)\s*\(/g' "$header" | sort)
if [[ "$exported" != "$declared" ]]; then
  echo "exported symbols of $lib differ from the functions of $header (< exported, > declared):" >&2
  diff <(echo "$exported") <(echo "$declared") >&2 || true
  exit 1
fi
echo "$(echo "$exported" | wc -l) exported symbols, each a function of $(basename "$header")"
