#!/usr/bin/env bash
# The run-end check fails on a copy of the run's folders with a program end in a helper
# and with a file operation under the automatic check.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

expect_failure() {  # case name, line to add to queue/queue.cpp, message expected
    local copy="$scratch/$1"
    mkdir -p "$copy"
    for folder in queue journal main kept; do cp -r "$root/$folder" "$copy/"; done
    printf '%s\n' "$2" >>"$copy/queue/queue.cpp"
    if out="$("$here/check_run_ends.sh" "$copy")"; then
        echo "$1: the check passed: $out"
        exit 1
    fi
    grep -qF "$3" <<<"$out" || { echo "$1: unexpected report: $out"; exit 1; }
}

"$here/check_run_ends.sh" "$root" >/dev/null || { echo "the sources themselves fail the check"; exit 1; }
expect_failure end '    FatalExit(5);' 'ends the program outside framework/run_end.cpp'
expect_failure range '    CheckRange(n, 0, 9);' 'ends the program outside framework/run_end.cpp'
expect_failure auto '    file.Seek(0);' 'a file operation with the automatic check'
expect_failure query '    n = file.Size();' 'a file query with the automatic check'
echo "run-end check: refuses a program end in a helper, a raising range check and an automatically checked file operation or query"
