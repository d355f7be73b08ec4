#!/usr/bin/env bash
# Checks the source layers: a product file includes only headers of its own
# layer or a lower one, and only platform/ includes operating-system headers.
# Each folder is one layer; the layers are the libraries of CMakeLists.txt,
# lowest first, and the programs above them:
#   0 base       platform/ (the one door to Linux), runtime/, util/
#   1 text       text/
#   2 config     config/
#   3 framework  framework/
#   4 services   net/, log/, members/
#   5 queue      queue/
#   6 journal    journal/
#   7 run        main/
#   8 kept       kept/
#   9 programs   programs/, demo/, bench/
# Every C++ file outside tests/ must lie in one of these folders, and only
# platform/ (and the benchmark's process timer) includes operating-system
# headers.
# Usage: check_layers.sh [source root [build's layer list]]. The list, which
# the build writes ("NUMBER SOURCE" a line), must give each source the layer
# named here.
set -u
built="${2:-}"
[ -z "$built" ] || built="$(realpath "$built")"
cd "${1:-$(dirname "$0")/../..}" || exit 2

layer_of() {
    case "${1%%/*}" in
    platform | runtime | util) echo 0 ;;
    text) echo 1 ;;
    config) echo 2 ;;
    framework) echo 3 ;;
    net | log | members) echo 4 ;;
    queue) echo 5 ;;
    journal) echo 6 ;;
    main) echo 7 ;;
    kept) echo 8 ;;
    programs | demo | bench) echo 9 ;;
    *) echo "" ;;
    esac
}

system_headers='unistd|fcntl|sys/[a-z_]+|execinfo|dirent|signal|termios|pthread|poll|pwd|langinfo|dlfcn|link|spawn|pty|utmp|grp|sched|semaphore|syslog|elf|ucontext|setjmp'
status=0
sources=$(find . -path ./tests -prune -o -path ./.git -prune -o -path './build*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
for file in $sources; do
    own=$(layer_of "$file")
    if [ -z "$own" ]; then
        echo "$file: belongs to no layer (name it in tests/structure/check_layers.sh and CMakeLists.txt)"
        status=1
        continue
    fi
    while IFS= read -r line; do
        header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
        theirs=$(layer_of "$header")
        if [ -n "$theirs" ] && [ "$theirs" -gt "$own" ]; then
            echo "$file: includes $header from a higher layer ($theirs > $own)"
            status=1
        fi
    done < <(grep -E '^#include "' "$file")
    # The benchmark's timer starts and waits for the program it measures.
    if [[ "$file" != platform/* && "$file" != bench/* ]] && grep -qE "^#include <($system_headers)\.h>" "$file"; then
        echo "$file: includes an operating-system header outside platform/"
        status=1
    fi
done
if [ -n "$built" ]; then
    while read -r number source; do
        [ "$(layer_of "$source")" = "$number" ] && continue
        echo "$source: built in layer $number, placed in layer $(layer_of "$source") here"
        status=1
    done <"$built"
fi
[ "$status" = 0 ] && echo "layers: every include points downward"
exit "$status"
