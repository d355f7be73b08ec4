#!/usr/bin/env bash
# The installed files: "tree" installs the build into a staging directory,
# checks the file list and runs the installed program in a mailbox
# installation; "package" builds the Debian package and checks its files
# and dependencies, and where lintian is installed, that it reports no error
# and no warning on it and on its -dbgsym package (skipped, status 77,
# without dpkg-deb/dpkg-shlibdeps).
# Usage: install-test.sh tree|package BUILD_DIR
set -euo pipefail
mode="$1" build="$2"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
cmake_command="${CMAKE_COMMAND:-cmake}" cpack_command="${CPACK_COMMAND:-cpack}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files below the prefix /usr, sorted.
expected_files() {
  LC_ALL=C sort <<'EOF'
usr/bin/wandrpm
usr/bin/wandrpm-demo
usr/bin/wandrq
usr/lib/systemd/system/wandrpm@.service
usr/lib/systemd/system/wandrpm@.timer
usr/share/doc/wandrpm/README.Debian
usr/share/doc/wandrpm/README.md
usr/share/doc/wandrpm/changelog.gz
usr/share/doc/wandrpm/copyright
usr/share/doc/wandrpm/examples/installation.conf
usr/share/doc/wandrpm/examples/lurm.env
usr/share/doc/wandrpm/examples/wandrpm.cron
usr/share/man/man1/wandrpm-demo.1.gz
usr/share/man/man1/wandrpm.1.gz
usr/share/man/man1/wandrq.1.gz
usr/share/man/man5/wandrpm.5.gz
EOF
}

same_list() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1 differs:"$'\n'"$(diff <(echo "$2") <(echo "$3"))"
}

check_tree() {
  local root="$work/root"
  DESTDIR="$root" "$cmake_command" --install "$build" --prefix /usr >/dev/null
  local files
  files="$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
  same_list "installed files" "$(expected_files)" "$files"

  # The cron example and the units name the installed program and are
  # filled in completely.
  local ex="$root/usr/share/doc/wandrpm/examples" units="$root/usr/lib/systemd/system"
  grep -q 'DOSDRIVE_C=/srv/box /usr/bin/wandrpm > /dev/null$' "$ex/wandrpm.cron" || fail "cron line"
  grep -qx 'ExecStart=/usr/bin/wandrpm' "$units/wandrpm@.service" || fail "service ExecStart"
  ! grep -q '@[A-Z_]*@' "$units"/* "$ex/wandrpm.cron" || fail "units or cron example not filled in"

  # Run as the examples do: in the program directory of a mailbox whose box
  # table holds no box. The run writes into the mailbox, never beside the
  # installed program.
  local box="$work/box"
  mkdir -p "$box/LURM/NET"
  head -c 41392 /dev/zero > "$box/LURM/NET/NET-ALL.DAT"
  local status=0
  (cd "$box/LURM" && DOSDRIVE_C="$box" "$root/usr/bin/wandrpm" > "$work/out") || status=$?
  case "$status" in 0|78) ;; *) fail "installed run ended with $status: $(cat "$work/out")" ;; esac
  grep -q 'Boxangaben im Config nicht korrekt.' "$work/out" || fail "installed run: $(cat "$work/out")"
  [ -f "$box/LURM/WANDRPM.Req" ] || fail "no request file in the program directory of the mailbox"
  [ -f "$box/LURM/NET/LurmNet.Log" ] || fail "no net log in the mailbox"
  same_list "installed files after a run" "$(expected_files)" \
    "$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
  echo "install tree: $(expected_files | wc -l) files, installed run wrote only into the mailbox"

  check_demo "$root"
  check_systemd_units "$root"
}

# The installed demo command makes an installation the installed program
# runs on, and refuses to write over it a second time.
check_demo() {
  local root="$1" demo="$work/demo" status=0
  "$root/usr/bin/wandrpm-demo" "$demo" > "$work/demo.out" || fail "wandrpm-demo ended with $?"
  grep -q "cd '$demo/LURM' && DOSDRIVE_C='$demo' wandrpm$" "$work/demo.out" || fail "wandrpm-demo: $(cat "$work/demo.out")"
  "$root/usr/bin/wandrpm-demo" "$demo" 2> "$work/demo.err" && fail "wandrpm-demo wrote over an installation"
  grep -q 'exists already; nothing written' "$work/demo.err" || fail "wandrpm-demo again: $(cat "$work/demo.err")"
  local trace=()
  command -v strace >/dev/null && trace=(strace -f -qq -o "$work/calls")
  (cd "$demo/LURM" && DOSDRIVE_C="$demo" "${trace[@]}" "$root/usr/bin/wandrpm" > "$work/run.out") || status=$?
  [ "$status" -eq 0 ] || fail "the run on the demo installation ended with $status"
  [ "$(tail -1 "$work/run.out")" = $'3 PM weitergeleitet, 1 PM behalten.\r' ] || fail "demo run: $(tail -3 "$work/run.out")"
  [ -s "$demo/LURM/NET/IO/WPMBEH.IDX" ] || fail "the demo run kept no message"
  echo "wandrpm-demo: an installation the installed program runs on (3 moved, 1 kept)"
}

# One instance of the template units, set up as README.Debian says (the
# sample drop-in, the staged program in ExecStart), passes systemd-analyze
# verify, rates at most 1.0, and its system call filter allows every call
# the demo run made (where systemd-analyze is installed).
check_systemd_units() {
  local root="$1" ex="$1/usr/share/doc/wandrpm/examples" units="$work/units"
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze not installed (Debian package systemd): the systemd units were not checked"
    return
  fi
  local service="$root/usr/lib/systemd/system/wandrpm@.service"
  mkdir -p "$units/wandrpm@lurm.service.d"
  sed "s|^ExecStart=/usr/bin/wandrpm$|ExecStart=$root/usr/bin/wandrpm|" "$service" > "$units/wandrpm@.service"
  cp "$root/usr/lib/systemd/system/wandrpm@.timer" "$units/"
  cp "$ex/installation.conf" "$units/wandrpm@lurm.service.d/"
  # SYSTEMD_UNIT_PATH puts the staged units first (the trailing colon keeps
  # systemd's own directories for the targets they name).
  SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify --man=no "$units/wandrpm@.service" "$units/wandrpm@.timer" \
    wandrpm@lurm.service wandrpm@lurm.timer > "$work/verify" 2>&1 && ! grep -q "$units" "$work/verify" ||
    fail "systemd-analyze verify: $(cat "$work/verify")"
  local rating
  rating="$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze security --offline=true --threshold=10 --no-pager \
    wandrpm@lurm.service 2>&1)" || fail "systemd-analyze security: $(tail -1 <<<"$rating")"
  rating="$(grep -o 'exposure level for wandrpm@lurm.service: [0-9.]* [A-Z]*' <<<"$rating")"
  [ -n "$rating" ] || fail "systemd-analyze security gave no rating"
  if [ -f "$work/calls" ]; then
    local allowed denied used
    allowed="$(syscall_set $(sed -n 's/^SystemCallFilter=\([^~].*\)/\1/p' "$service"))"
    denied="$(syscall_set $(sed -n 's/^SystemCallFilter=~//p' "$service"))"
    used="$(sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' "$work/calls" | LC_ALL=C sort -u)"
    [ -z "$(LC_ALL=C comm -23 <(echo "$used") <(echo "$allowed"))" ] && [ -z "$(LC_ALL=C comm -12 <(echo "$used") <(echo "$denied"))" ] ||
      fail "calls of the run the filter refuses: $(LC_ALL=C comm -23 <(echo "$used") <(echo "$allowed")) $(LC_ALL=C comm -12 <(echo "$used") <(echo "$denied"))"
  fi
  echo "systemd units: verify passes, $rating, the demo run's calls pass the filter"
}

# The system calls of systemd's filter sets, nested sets expanded, sorted.
syscall_set() {
  local name
  for name in "$@"; do
    systemd-analyze syscall-filter --no-pager "$name" | sed -n '2,$s/^ *\([@a-z0-9_-]*\)$/\1/p' |
      while read -r entry; do
        case "$entry" in @*) syscall_set "$entry" ;; *) echo "$entry" ;; esac
      done
  done | LC_ALL=C sort -u
}

check_package() {
  if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
    echo "dpkg-deb or dpkg-shlibdeps not found (Debian package dpkg-dev): package test skipped"
    exit 77
  fi
  (cd "$work" && "$cpack_command" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
  local debs=("$work"/pkg/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
  local deb="${debs[0]}"
  local files
  files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort)"
  same_list "package files" "$(expected_files)" "$files"
  [ "$(dpkg-deb -f "$deb" Package)" = wandrpm ] || fail "package name"
  local depends
  depends="$(dpkg-deb -f "$deb" Depends)"
  for lib in libc6 libstdc++6; do
    [[ "$depends" =~ (^|, )"$lib"( |,|$) ]] || fail "Depends lacks $lib: $depends"
  done
  echo "package $(basename "$deb"): Depends: $depends"

  # The programs are stripped and without .comment section; their debug
  # symbols are in the -dbgsym package, which is not executable.
  local tree="$work/unpacked" program
  dpkg-deb -x "$deb" "$tree"
  for program in wandrpm wandrq wandrpm-demo; do
    file -L "$tree/usr/bin/$program" | grep -q ', stripped' || fail "usr/bin/$program is not stripped"
    ! readelf -S -W "$tree/usr/bin/$program" | grep -q ' \.comment ' || fail "usr/bin/$program has a .comment section"
  done
  local ddebs=("$work"/pkg/*-dbgsym_*.ddeb)
  [ "${#ddebs[@]}" -eq 1 ] && [ -f "${ddebs[0]}" ] || fail "no -dbgsym package beside $(basename "$deb")"
  local debug_files
  debug_files="$(dpkg-deb -c "${ddebs[0]}" | grep '/usr/lib/debug/.build-id/.*\.debug$')"
  [ "$(grep -c . <<<"$debug_files")" -eq 3 ] && ! grep -q '^-..x' <<<"$debug_files" ||
    fail "the -dbgsym package does not hold the three programs' symbols, not executable: $(dpkg-deb -c "${ddebs[0]}")"
  echo "programs stripped, symbols in $(basename "${ddebs[0]}")"

  if command -v lintian >/dev/null; then
    local package
    for package in "$deb" "${ddebs[0]}"; do
      local verdict status=0
      lintian --fail-on error,warning "$package" > "$work/lintian" 2>&1 || status=$?
      verdict="$(grep -v '^running with root privileges' "$work/lintian" || true)"
      [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' <<<"$verdict" || fail "lintian $(basename "$package"): $verdict"
      echo "lintian $(basename "$package"): no error, no warning${verdict:+ ($verdict)}"
    done
  else
    echo "lintian not installed (Debian package lintian): its check was not made"
  fi
}

case "$mode" in
  tree) check_tree ;;
  package) check_package ;;
  *) fail "unknown mode $mode" ;;
esac
