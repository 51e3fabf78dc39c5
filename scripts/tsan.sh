#!/usr/bin/env bash
# Builds the tests that run handles on several threads at once with
# ThreadSanitizer and runs them: concurrent opens and reads of local files
# and loopback HTTP addresses, and the process-wide allocation counters.
# Only the one test program they live in is built.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

nq_require g++ cmake libgtest-dev libcurl4-openssl-dev
nq_want ninja-build

jobs=$(nproc 2>/dev/null || echo 2)
gen=$(nq_generator)
build=build/tsan

# ThreadSanitizer cannot map its shadow memory under some kernels' address
# randomisation; run without it where the system lets us.
norandom=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
fi

echo "== Build with ThreadSanitizer =="
# shellcheck disable=SC2086
cmake -S . -B "$build" $gen -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNQ_WERROR=ON -DNQ_TSAN=ON \
  -DNQ_BUILD_TOOLS=OFF >/dev/null
# The test list is read from the program right after it links, under TSan too.
"${norandom[@]}" cmake --build "$build" -j "$jobs" --target test_api
echo "== Threaded tests under ThreadSanitizer =="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "${norandom[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^Concurrent'
