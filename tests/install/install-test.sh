#!/usr/bin/env bash
# The installed files: "tree" installs the build into a staging directory,
# checks the file list and runs the installed program in a mailbox
# installation; "package" builds the Debian package and checks its files
# and dependencies (skipped, status 77, without dpkg-deb/dpkg-shlibdeps).
# Usage: install-test.sh tree|package BUILD_DIR [QUEUE_TOOL]
set -euo pipefail
mode="$1" build="$2" tool="${3:-}"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
cmake_command="${CMAKE_COMMAND:-cmake}" cpack_command="${CPACK_COMMAND:-cpack}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files below the prefix /usr, sorted.
expected_files() {
  {
    echo usr/bin/wandrpm
    echo usr/share/doc/wandrpm/README.md
    echo usr/share/doc/wandrpm/examples/wandrpm.cron
    echo usr/share/doc/wandrpm/examples/wandrpm.service
    echo usr/share/doc/wandrpm/examples/wandrpm.timer
    echo usr/share/man/man1/wandrpm.1
    if [ -n "$tool" ]; then
      echo "usr/bin/$tool"
      [ -e "$source_dir/man/$tool.1" ] && echo "usr/share/man/man1/$tool.1"
    fi
  } | LC_ALL=C sort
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

  # The examples name the installed program and are filled in completely.
  local ex="$root/usr/share/doc/wandrpm/examples"
  grep -q 'DOSDRIVE_C=/srv/box /usr/bin/wandrpm > /dev/null$' "$ex/wandrpm.cron" || fail "cron line"
  grep -qx 'ExecStart=/usr/bin/wandrpm' "$ex/wandrpm.service" || fail "service ExecStart"
  grep -qx 'WorkingDirectory=/srv/box/lurm' "$ex/wandrpm.service" || fail "service directory"
  ! grep -q '@' "$ex/wandrpm.service" || fail "service not filled in"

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
}

case "$mode" in
  tree) check_tree ;;
  package) check_package ;;
  *) fail "unknown mode $mode" ;;
esac
