#!/usr/bin/env bash
# Checks the source layers: a product file includes only headers of its own
# layer or a lower one, and only platform/ includes operating-system headers.
# The layers are the libraries of CMakeLists.txt, lowest first:
#   0 base       platform/, program end, heap, range checks, files, I/O
#                report, run mode, error texts, dry-run notes, fixed
#                strings, little-endian helpers
#   1 text       util/text
#   2 config     config/
#   3 framework  module registry, fatal handler, screen and disk, date and time
#   4 services   net/, log/, members/
#   5 run        main/
# Usage: check_layers.sh [source root [build's layer list]]. The list, which
# the build writes ("NUMBER SOURCE" a line), must give each source the layer
# named here.
set -u
built="${2:-}"
[ -z "$built" ] || built="$(realpath "$built")"
cd "${1:-$(dirname "$0")/../..}" || exit 2

layer_of() {
    case "$1" in
    platform/*) echo 0 ;;
    runtime/program_end.* | runtime/heap.* | runtime/range_check.* | runtime/files.* | \
        runtime/io_report.* | runtime/run_mode.* | runtime/error_text.* | runtime/dry_run_notes.* | \
        util/capped_string.h | util/le_bytes.h) echo 0 ;;
    util/text.*) echo 1 ;;
    config/*) echo 2 ;;
    runtime/module_registry.* | runtime/fatal_handler.* | runtime/screen_disk.* | util/dostime.*) echo 3 ;;
    net/* | log/* | members/*) echo 4 ;;
    main/*) echo 5 ;;
    *) echo "" ;;
    esac
}

system_headers='unistd|fcntl|sys/[a-z_]+|execinfo|dirent|signal|termios|pthread|poll|pwd|langinfo|dlfcn|link|spawn|pty|utmp|grp|sched|semaphore|syslog|elf|ucontext|setjmp'
status=0
for file in $(find platform runtime util config net log members main -name '*.cpp' -o -name '*.h' | sort); do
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
    if [[ "$file" != platform/* ]] && grep -qE "^#include <($system_headers)\.h>" "$file"; then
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
