#!/usr/bin/env bash
# Benchmark of the kept-mail commands against copying the kept pair: one
# message deleted (--delete-kept) and one sent on (--send-kept) from a kept
# pair of about 1 GiB, against cp of its index and text file and a sync of
# both and of their directory, each on a fresh copy of a generated
# installation. Prints wall and CPU time, peak memory and the ratio to the
# copy, then the targets.
#
# Environment:
#   BENCH_REPEAT      timed runs per case, median taken (default 3)
#   BENCH_KEPT_CASES  kept messages per case, blank separated (default
#                     10000 and 560000, about 20 MB and 1 GiB)
#   BENCH_DIR, BENCH_BUILD, BENCH_JOBS, BENCH_PROGRAM as for run.sh
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
repeat="${BENCH_REPEAT:-3}"
build="${BENCH_BUILD:-$top/build-bench}"
work="${BENCH_DIR:-$build/work}"
cases="${BENCH_KEPT_CASES:-10000 560000}"

for tool in cmake c++ cp sync awk; do
    command -v "$tool" >/dev/null 2>&1 || { echo "kept.sh: $tool not found" >&2; exit 1; }
done
"$top/tools/ensure-packages.sh" libisal-dev
. "$top/bench/common.sh"
run="$work/kept_run"
results="$work/kept_results.txt"
: >"$results"

fresh_copy() {
    rm -rf "$run"
    cp -a "$1" "$run"
    sync
}

# The generated queue moved by a run, its pair then taken as the kept pair.
make_template() { # directory, messages
    "$gen" "$1" "$2" >/dev/null
    cp "$program" "$1/LURM/wandrpm"
    (cd "$1/LURM" && DOSDRIVE_C="$1" ./wandrpm >/dev/null)
    local io="$1/LURM/NET/IO"
    mv "$io/0001BETA.PAR" "$io/WPMBEH.IDX"
    mv "$io/0001BETA.DAT" "$io/WPMBEH.TXT"
    rm -f "$io/WPMBEH.KEN" "$1/LURM/NET/LurmNet.Log"
}

copy_limit() {
    local io
    io="$(io_dir)"
    "$timer" "$1" sh -c 'cp "$1/WPMBEH.IDX" "$1/COPY.IDX" && cp "$1/WPMBEH.TXT" "$1/COPY.TXT" &&
        sync "$1/COPY.IDX" "$1/COPY.TXT" "$1"' copy "$io"
}

echo "machine: $(nproc) cores, $(uname -sr), work dir on $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
echo "code: ${BENCH_PROGRAM:-$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)}, median of $repeat"
printf '%-18s %8s %8s %8s %8s %8s %8s %6s\n' case messages MB wall_s cpu_s rss_KiB copy_s ratio
for messages in $cases; do
    tpl="$work/kept_tpl_$messages"
    rm -rf "$tpl"
    make_template "$tpl" "$messages"
    kept_records=$(($(stat -c %s "$tpl/LURM/NET/IO/WPMBEH.IDX") / 48))
    megabytes="$(awk -v b="$(stat -c %s "$tpl/LURM/NET/IO/WPMBEH.TXT")" 'BEGIN { printf "%.1f", b / 1e6 }')"
    for command in delete send; do
        args=(--delete-kept 1)
        [ "$command" = send ] && args=(--send-kept 1 --to BETA)
        walls=() cpus=() rsss=() copies=()
        for ((i = 0; i < repeat; i++)); do
            fresh_copy "$tpl"
            copy_limit "$work/t_copy"
            copies+=("$(awk '{ print $1 }' "$work/t_copy")")
            fresh_copy "$tpl"
            (cd "$run/LURM" && DOSDRIVE_C="$run" "$timer" "$work/t_prog" ./wandrpm "${args[@]}" >/dev/null)
            read -r wall cpu rss status _ <"$work/t_prog"
            [ "$status" = 0 ] || { echo "kept.sh: $command: exit status $status" >&2; exit 1; }
            left=$(($(stat -c %s "$(io_dir)/WPMBEH.IDX") / 48))
            [ "$left" -eq $((kept_records - 1)) ] || { echo "kept.sh: $command left $left of $kept_records" >&2; exit 1; }
            walls+=("$wall") cpus+=("$cpu") rsss+=("$rss")
        done
        line="$(awk -v name="${command}_$messages" -v n="$kept_records" -v mb="$megabytes" \
            -v wall="$(printf '%s\n' "${walls[@]}" | median)" -v cpu="$(printf '%s\n' "${cpus[@]}" | median)" \
            -v rss="$(printf '%s\n' "${rsss[@]}" | max)" -v copy="$(printf '%s\n' "${copies[@]}" | median)" 'BEGIN {
            printf "%-18s %8d %8.1f %8.3f %8.3f %8d %8.3f %6.2f", name, n, mb, wall, cpu, rss, copy, wall / copy }')"
        echo "$line"
        echo "$line" >>"$results"
    done
    rm -rf "$tpl" "$run"
done

field() { awk -v c="$1" -v f="$2" '$1 == c { print $f }' "$results"; }
target() { # description, awk condition over a, a
    [ -n "$3" ] || return 0
    if awk -v a="$3" "BEGIN { exit !($2) }"; then echo "  ok    $1"; else echo "  MISS  $1"; fi
}
largest="${cases##* }"
echo
echo "targets (results in $results):"
for command in delete send; do
    target "$command one of $largest within 1.5x copying the pair (ratio $(field "${command}_$largest" 8))" \
        "a <= 1.5" "$(field "${command}_$largest" 8)"
    target "$command one of $largest within 16 MiB ($(field "${command}_$largest" 6) KiB)" \
        "a <= 16384" "$(field "${command}_$largest" 6)"
done
