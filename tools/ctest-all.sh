#!/usr/bin/env bash
# Runs the tests of a build directory (further arguments go to ctest) and
# fails when a test failed or was skipped: a skip names a missing tool.
# CTEST_PARALLEL_LEVEL bounds the jobs (default: all cores).
set -euo pipefail
dir="$1"
shift
log="$dir/ctest-all.log"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@" |
  tee "$log"
if grep -q '(Skipped)$' "$log"; then
  echo "$dir: tests were skipped; install what they name:" >&2
  grep '(Skipped)$' "$log" >&2
  exit 1
fi
