#!/usr/bin/env bash
# The layer check fails on a copy of the sources with one upward include,
# one with an operating-system header outside platform/ and one with a file
# of no layer, and on a build that links a source in another layer.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

expect_failure() {  # case name, file to change, line to add, message expected
    local copy="$scratch/$1"
    mkdir -p "$copy" "$(dirname "$copy/$2")"
    (cd "$root" && cp -r platform runtime util text config framework net log members main programs demo bench "$copy/")
    printf '%s\n' "$3" >>"$copy/$2"
    if out="$("$here/check_layers.sh" "$copy")"; then
        echo "$1: the check passed: $out"
        exit 1
    fi
    grep -qF "$4" <<<"$out" || { echo "$1: unexpected report: $out"; exit 1; }
}

"$here/check_layers.sh" "$root" >/dev/null || { echo "the sources themselves fail the check"; exit 1; }
expect_failure upward text/text.h '#include "config/config.h"' \
    'text/text.h: includes config/config.h from a higher layer (2 > 1)'
expect_failure system runtime/heap.cpp '#include <unistd.h>' \
    'runtime/heap.cpp: includes an operating-system header outside platform/'
expect_failure unplaced stray/stray.cpp '' 'stray/stray.cpp: belongs to no layer'
printf '3 runtime/heap.cpp\n' >"$scratch/built.txt"
if out="$("$here/check_layers.sh" "$root" "$scratch/built.txt")"; then
    echo "built elsewhere: the check passed: $out"
    exit 1
fi
grep -qF 'runtime/heap.cpp: built in layer 3, placed in layer 0 here' <<<"$out" ||
    { echo "built elsewhere: unexpected report: $out"; exit 1; }
echo "layer check: refuses an upward include (also into the programs), a system header, a file in no layer's folder and a source built elsewhere"
