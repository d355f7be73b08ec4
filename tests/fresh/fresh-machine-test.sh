#!/usr/bin/env bash
# The README's two commands in a clean clone of this checkout's commit.
# As an unprivileged user (nobody, when started as root) with faketime
# taken off PATH: ./run-tests.sh names the missing package in one line on
# stderr and stops before building; demo/run-demo.sh builds without the
# tests and runs the demo; a configure without GoogleTest succeeds with the
# tests off. With --full, ./run-tests.sh then runs in the clone as the
# caller and passes (CI runs it in its own fresh clone already).
set -euo pipefail
full=false
[ "${1:-}" = --full ] && full=true
top="$(cd "$(dirname "$0")/../.." && pwd)"
# As root the user's runs need a directory they can reach: below /tmp.
if [ "$(id -u)" = 0 ]; then work="$(mktemp -d -p /tmp)"; else work="$(mktemp -d)"; fi
trap 'rm -rf "$work"' EXIT
clone="$work/clone"

fail() { echo "FAIL: $*" >&2; exit 1; }

git clone -q --no-checkout "$top" "$clone"
git -C "$clone" checkout -q "$(git -C "$top" rev-parse HEAD)"

# A PATH with every program of the usual one except faketime.
bin="$work/bin"
mkdir -p "$bin"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  [ -d "$dir" ] || continue
  for program in "$dir"/*; do
    name="${program##*/}"
    [ "$name" = faketime ] || [ -e "$bin/$name" ] || ln -s "$program" "$bin/$name"
  done
done

mkdir -p "$work/home"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody "$work"
  as_user=(runuser -u nobody --)
fi
minimal() {  # runs a command in the clone as the user with the reduced PATH
  (cd "$clone" && "${as_user[@]}" env -i PATH="$bin" HOME="$work/home" LANG=C.UTF-8 \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL"} "$@")
}

status=0
minimal ./run-tests.sh > "$work/tests.out" 2> "$work/tests.err" || status=$?
[ "$status" -ne 0 ] || fail "./run-tests.sh without faketime succeeded"
[ "$(cat "$work/tests.err")" = "missing Debian packages: faketime (as root: apt-get update && apt-get install faketime)" ] ||
  fail "./run-tests.sh without faketime said: $(cat "$work/tests.err")"
[ ! -e "$clone/build" ] || fail "./run-tests.sh built before naming the missing package"
echo "ok: ./run-tests.sh names the missing faketime and stops with status $status"

status=0
minimal demo/run-demo.sh > "$work/demo.out" 2> "$work/demo.err" || status=$?
[ "$status" -eq 0 ] || fail "demo/run-demo.sh ended with $status: $(tail -5 "$work/demo.err")"
grep -qx '(exit status 0)' "$work/demo.out" || fail "the demo run did not end with 0"
grep -qx 'WANDR_TESTS:BOOL=OFF' "$clone/build/CMakeCache.txt" || fail "the demo build has the tests on"
[ -z "$(find "$clone/build" -name '*_test' -type f)" ] || fail "the demo built test programs"
echo "ok: demo/run-demo.sh builds without the tests and runs the demo"

minimal cmake -S . -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$work/config.out" ||
  fail "configure without GoogleTest failed"
grep -q 'GoogleTest not found (Debian package libgtest-dev): the tests are off' "$work/config.out" ||
  fail "configure without GoogleTest does not say that the tests are off"
echo "ok: a configure without GoogleTest succeeds with the tests off"

if $full; then
  (cd "$clone" && ./run-tests.sh) || fail "./run-tests.sh in the clean clone failed"
  echo "ok: ./run-tests.sh passes in the clean clone"
fi
