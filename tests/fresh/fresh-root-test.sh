#!/usr/bin/env bash
# The README's two commands on a fresh Debian system: a minimal root made
# with debootstrap (or mmdebstrap) from this machine's configured Debian
# package sources, each command run in a clean clone of this checkout's
# commit. First as an unprivileged user, who gets one line naming the
# missing packages and the command that installs them, and a non-zero
# status, before anything is built; then as root, where both commands
# install their packages and pass. Then the README's packaging order (the
# quick build, an install that stops before copying, cpack) and the package
# itself: it installs, runs --version, the demo command, a dry run and a
# run, and purges without a trace.
#
# Run by hand, not by CI (about 3 minutes on 15 cores). Needs root, the
# right to mount and chroot, and the Debian mirror.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL bound the jobs in the
# root (default: all cores). Usage: tests/fresh/fresh-root-test.sh [DIRECTORY]
# (default build-fresh-root/ in the checkout; the root is removed after a
# pass and kept for a look after a failure).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
work="${1:-$top/build-fresh-root}"
root="$work/root"
[ "$(id -u)" = 0 ] || { echo "fresh-root-test: needs root (debootstrap, chroot)" >&2; exit 1; }
"$top/tools/ensure-packages.sh" debootstrap:debootstrap git:git

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { printf '\n=== %s (%s) ===\n' "$1" "$(date -u +%T)"; }

# The Debian archive and suite of the configured sources (deb822 or one-line).
source_of() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '/^URIs:/ { u = $2 } /^Suites:/ { s = $2 } /^$/ { if (u ~ /debian\/?$/ && s != "") { print u, s; exit } u = s = "" }
         END { if (u ~ /debian\/?$/ && s != "") print u, s }' "$file" | head -1
  done
  [ -f /etc/apt/sources.list ] && awk '$1 == "deb" && $2 ~ /debian\/?$/ { print $2, $3; exit }' /etc/apt/sources.list
}
read -r mirror suite < <(source_of | head -1) || true
[ -n "${mirror:-}" ] && [ -n "${suite:-}" ] || fail "no Debian archive among the configured package sources"

mounted() { grep -q " $root/" /proc/mounts; }
unmount_all() {
  local point
  for point in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -l "$point" || true
  done
}
trap unmount_all EXIT

if [ -e "$root" ]; then
  unmount_all
  mounted && fail "$root still has mounts"
  rm -rf --one-file-system "$root"
fi
mkdir -p "$work"
start=$SECONDS

step "A minimal $suite root from $mirror"
if command -v mmdebstrap >/dev/null; then
  mmdebstrap --variant=minbase "$suite" "$root" "$mirror" > "$work/bootstrap.log" 2>&1
else
  debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$work/bootstrap.log" 2>&1
fi || fail "the bootstrap failed: $(tail -5 "$work/bootstrap.log")"
# The root uses the same Debian sources as this machine (updates, security).
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && grep -q 'debian' "$file" && cp "$file" "$root$file"
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
echo "root made in $((SECONDS - start)) s"

in_root() {  # user, directory, command...: a login-like clean environment
  local user="$1" dir="$2"
  shift 2
  chroot "$root" runuser -u "$user" -- env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$(chroot "$root" getent passwd "$user" | cut -d: -f6)" LANG=C.UTF-8 \
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}" \
    sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
}

chroot "$root" useradd -m -s /bin/sh tester
clone() {  # user, directory in the root
  git clone -q --no-checkout "$top" "$root$2"
  git -C "$root$2" checkout -q "$(git -C "$top" rev-parse HEAD)"
  chroot "$root" chown -R "$1:" "$2"
}
clone tester /home/tester/wandrpm
clone root /root/wandrpm

step "As an unprivileged user: the packages are named, nothing is built"
for command in demo/run-demo.sh ./run-tests.sh; do
  status=0
  in_root tester /home/tester/wandrpm "$command" > "$work/user.out" 2> "$work/user.err" || status=$?
  [ "$status" -ne 0 ] || fail "$command as a user without the packages succeeded"
  [ "$(wc -l < "$work/user.err")" -eq 1 ] || fail "$command as a user said more than one line: $(cat "$work/user.err")"
  grep -Eq '^missing Debian packages: [a-z0-9+. -]+ \(as root: apt-get update && apt-get install [a-z0-9+. -]+\)$' "$work/user.err" ||
    fail "$command as a user said: $(cat "$work/user.err")"
  [ ! -e "$root/home/tester/wandrpm/build" ] || fail "$command as a user built before naming the packages"
  echo "ok: $command (status $status): $(cat "$work/user.err")"
done

step "As root: demo/run-demo.sh"
in_root root /root/wandrpm demo/run-demo.sh > "$work/demo.out" 2> "$work/demo.err" ||
  fail "demo/run-demo.sh as root ended with $?: $(tail -20 "$work/demo.err")"
grep -qx '(exit status 0)' "$work/demo.out" || fail "the demo run did not end with 0"
grep -q 'Kept pair' "$work/demo.out" || fail "the demo does not show the kept pair"
echo "ok: demo/run-demo.sh installs its packages and runs the demo ($((SECONDS - start)) s so far)"

step "As root: ./run-tests.sh"
in_root root /root/wandrpm ./run-tests.sh > "$work/tests.out" 2>&1 ||
  fail "./run-tests.sh as root ended with $?: $(tail -40 "$work/tests.out")"
grep -E 'tests passed|Total Test time' "$work/tests.out" | tail -2
echo "ok: ./run-tests.sh installs its packages and passes ($((SECONDS - start)) s so far)"

step "The README's order: quick build, install, package"
in_root root /root/wandrpm sh -c 'cmake -S . -B build-readme >/dev/null && cmake --build build-readme --target wandrpm --parallel >/dev/null' ||
  fail "the quick build failed"
status=0
in_root root /root/wandrpm cmake --install build-readme --prefix /tmp/prefix > "$work/install.out" 2>&1 || status=$?
# CMake wraps the message; read it as one line.
[ "$status" -ne 0 ] && tr -s ' \n' '  ' < "$work/install.out" |
  grep -q 'nothing was installed. Build what is installed first: cmake --build /root/wandrpm/build-readme --target installable' ||
  fail "an install after the quick build: status $status, $(cat "$work/install.out")"
[ ! -e "$root/tmp/prefix" ] || fail "an install after the quick build copied files"
in_root root /root/wandrpm/build-readme cpack -G DEB > "$work/cpack.out" 2>&1 || fail "cpack: $(tail -20 "$work/cpack.out")"
grep -q 'building the target installable' "$work/cpack.out" || fail "cpack does not say what it builds"
[ -z "$(find "$root/root/wandrpm/build-readme" -name '*_test' -type f)" ] || fail "cpack built tests"
echo "ok: the install names the build it needs and copies nothing; cpack builds no test"

step "The package: install, run, purge"
deb="$(cd "$root/root/wandrpm/build-readme" && ls wandrpm_*.deb)"
cp "$root/root/wandrpm/build-readme/$deb" "$root/tmp/"
find "$root" -xdev \( -path "$root/proc" -o -path "$root/dev" -o -path "$root/sys" -o -path "$root/tmp" -o -path "$root/root" \
  -o -path "$root/home" -o -path "$root/var" -o -path "$root/run" \) -prune -o -print | sort > "$work/before"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$deb" > "$work/apt.out" 2>&1 || fail "the package does not install: $(tail "$work/apt.out")"
chroot "$root" wandrpm --version | grep -q 'WandrPM Version 1.2' || fail "wandrpm --version"
in_root tester /tmp wandrpm-demo /tmp/box > "$work/pkg-demo.out" || fail "wandrpm-demo from the package"
in_root tester /tmp/box/LURM env DOSDRIVE_C=/tmp/box wandrpm --dry-run > "$work/pkg-dry.out" || fail "dry run"
LC_ALL=C grep -aq 'Probelauf: 3 PM w.rden weitergeleitet, 1 PM behalten.' "$work/pkg-dry.out" || fail "dry run: $(tail -3 "$work/pkg-dry.out")"
in_root tester /tmp/box/LURM env DOSDRIVE_C=/tmp/box wandrpm > "$work/pkg-run.out" || fail "the run from the package"
LC_ALL=C grep -aq '^3 PM weitergeleitet, 1 PM behalten.' "$work/pkg-run.out" || fail "the run: $(tail -3 "$work/pkg-run.out")"
chroot "$root" man -w 5 wandrpm >/dev/null 2>&1 || chroot "$root" test -f /usr/share/man/man5/wandrpm.5.gz ||
  fail "no wandrpm(5)"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get purge -y wandrpm > "$work/purge.out" 2>&1 || fail "purge: $(tail "$work/purge.out")"
find "$root" -xdev \( -path "$root/proc" -o -path "$root/dev" -o -path "$root/sys" -o -path "$root/tmp" -o -path "$root/root" \
  -o -path "$root/home" -o -path "$root/var" -o -path "$root/run" \) -prune -o -print | sort > "$work/after"
diff "$work/before" "$work/after" > "$work/left" || fail "the purge left or removed: $(cat "$work/left")"
[ -z "$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' wandrpm 2>/dev/null | grep -v not-installed)" ] ||
  fail "wandrpm is still known to dpkg"
echo "ok: the package installs, runs --version, wandrpm-demo, a dry run and a run, and purges cleanly"

echo
echo "fresh-root check passed in $((SECONDS - start)) s"
unmount_all
mounted && fail "$root still has mounts; not removed"
rm -rf --one-file-system "$root"
