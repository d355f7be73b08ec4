#!/usr/bin/env bash
# tools/ctest-all.sh on small hand-written test directories: passing tests
# pass, a skipped test fails the run and is named, and the semaphore and
# shared memory of a faketime wrapper that is gone are cleared first.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/tools/ctest-all.sh"
work="$(mktemp -d)"
stale_pid=99999999  # above any pid_max: never a live process
stale=(/dev/shm/sem.faketime_sem_$stale_pid /dev/shm/faketime_shm_$stale_pid)
trap 'rm -rf "$work"; rm -f "${stale[@]}"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tests_dir() {  # name, CTest lines...
  mkdir -p "$work/$1"
  printf '%s\n' "${@:2}" > "$work/$1/CTestTestfile.cmake"
}
tests_dir pass 'add_test(first true)' 'add_test(second true)'
tests_dir skip 'add_test(runs true)' 'add_test(needs_a_tool sh -c "exit 77")' \
  'set_tests_properties(needs_a_tool PROPERTIES SKIP_RETURN_CODE 77)'

touch "${stale[@]}"
CTEST_PARALLEL_LEVEL=2 "$script" "$work/pass" > "$work/out" 2> "$work/err" || fail "passing tests: $(cat "$work/err")"
for entry in "${stale[@]}"; do [ ! -e "$entry" ] || fail "$entry was left"; done

status=0
CTEST_PARALLEL_LEVEL=2 "$script" "$work/skip" > "$work/out" 2> "$work/err" || status=$?
[ "$status" = 1 ] || fail "a skipped test: status $status"
grep -q 'tests were skipped' "$work/err" && grep -q 'needs_a_tool (Skipped)$' "$work/err" ||
  fail "a skipped test is not named: $(cat "$work/err")"
echo "ctest-all: passing tests, a skipped test, stale faketime entries"
