#!/usr/bin/env bash
# Checks the source layers: a product file includes only headers of its own
# layer or a lower one, and only platform/ includes operating-system headers.
# Layers, lowest first:
#   0 base       platform/, program end, heap, range checks, files, I/O
#                report, run mode, fixed strings, little-endian helpers
#   1 text       util/text
#   2 config     config/
#   3 framework  module registry, fatal handler, screen and disk, date and time
#   4 services   net/, log/, members/
#   5 run        main/
set -u
cd "$(dirname "$0")/../.."

layer_of() {
    case "$1" in
    platform/*) echo 0 ;;
    runtime/program_end.* | runtime/heap.* | runtime/range_check.* | runtime/files.* | \
        runtime/io_report.* | runtime/run_mode.* | util/capped_string.h | util/le_bytes.h) echo 0 ;;
    util/text.*) echo 1 ;;
    config/*) echo 2 ;;
    runtime/* | util/*) echo 3 ;;
    net/* | log/* | members/*) echo 4 ;;
    main/*) echo 5 ;;
    *) echo "" ;;
    esac
}

system_headers='unistd|fcntl|sys/[a-z_]+|execinfo|dirent|signal|termios|pthread|poll|pwd|langinfo|dlfcn|link|spawn|pty|utmp|grp|sched|semaphore|syslog'
status=0
for file in $(git ls-files 'platform/*' 'runtime/*' 'util/*' 'config/*' 'net/*' 'log/*' 'members/*' 'main/*' | grep -E '\.(cpp|h)$'); do
    own=$(layer_of "$file")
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
[ "$status" = 0 ] && echo "layers: every include points downward"
exit "$status"
