#!/usr/bin/env bash
# Runs the package's pytest tests with the given interpreter; exit 77 (skip)
# where it has no pytest (Debian: python3-pytest).
set -u
py=${1:-python3}
if ! "$py" -c "import pytest" 2>/dev/null; then
  echo "SKIP: $py has no pytest (install python3-pytest)"
  exit 77
fi
exec "$py" -m pytest -q -p no:cacheprovider "$(dirname "$0")/tests"
