#!/usr/bin/env bash
# Runs the tests of a build directory (further arguments go to ctest) and
# fails when a test failed or was skipped: a skip names a missing tool.
# CTEST_PARALLEL_LEVEL bounds the jobs (default: all cores).
set -euo pipefail
dir="$1"
shift

# A faketime wrapper that was killed leaves its semaphore and shared memory,
# named by its process id, in /dev/shm, and a later faketime that gets the
# same id fails at its start. Remove those whose process is no faketime.
for entry in /dev/shm/sem.faketime_sem_* /dev/shm/faketime_shm_*; do
  [ -e "$entry" ] || continue
  pid="${entry##*_}"
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = faketime ] || rm -f "$entry" 2>/dev/null || true
done
log="$dir/ctest-all.log"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@" |
  tee "$log"
if grep -q '(Skipped)$' "$log"; then
  echo "$dir: tests were skipped; install what they name:" >&2
  grep '(Skipped)$' "$log" >&2
  exit 1
fi
