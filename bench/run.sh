#!/usr/bin/env bash
# Benchmark of a readdressing run against the copy limit (cat of the source
# text and index onto the destination ones, then fsync of both and of their
# directory) and against the floor (the copy limit, then the deletion of the
# synced source and a sync of its directory), each on a fresh copy of a
# generated installation.
#
# Environment:
#   BENCH_REPEAT     timed runs per case, median taken (default 5)
#   BENCH_CASES      cases as RECORDS:DESTBYTES[:flush], blank separated
#                    (default: 1000, 10000, 100000 records with an empty and
#                    a 1 GiB destination, and 100000 with FlushLog := TRUE onto
#                    an empty and a 1 GiB destination)
#   BENCH_CALLGRIND  instruction count: all (default), small (up to 10000
#                    records) or none
#   BENCH_SYSCALLS   system call count: auto (default: strace -c -f up to
#                    10000 records, perf stat above, where strace costs
#                    minutes), strace, perf or none
#   BENCH_DIR        work directory (default build-bench/work in the tree)
#   BENCH_BUILD      build directory (default build-bench in the tree)
#   BENCH_JOBS       parallel build jobs (default 4)
#   BENCH_PROGRAM    a wandrpm binary to measure instead of the one built here
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
repeat="${BENCH_REPEAT:-5}"
build="${BENCH_BUILD:-$top/build-bench}"
work="${BENCH_DIR:-$build/work}"
callgrind_mode="${BENCH_CALLGRIND:-all}"
syscalls_mode="${BENCH_SYSCALLS:-auto}"
gib=1073741824
cases="${BENCH_CASES:-1000:0 10000:0 100000:0 1000:$gib 10000:$gib 100000:$gib 100000:0:flush 100000:$gib:flush}"

# ---- tools ----
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need cmake cmake
need c++ g++
need cp coreutils
need sync coreutils
need awk gawk
[ "$callgrind_mode" = none ] || need valgrind valgrind
case "$syscalls_mode" in
auto | strace) need strace strace ;;
perf) need perf linux-perf ;;
esac
# perf counts system calls cheaply where it is installed and allowed to.
perf_works() { perf stat -e raw_syscalls:sys_enter -o /dev/null true >/dev/null 2>&1; }
if [ "$syscalls_mode" = auto ] && ! perf_works; then
    echo "run.sh: perf stat not usable (package linux-perf, or kernel.perf_event_paranoid): strace counts every case, slowly" >&2
    syscalls_mode=strace
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "run.sh: missing tools:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "install them (e.g. apt-get install -y valgrind strace), or set BENCH_CALLGRIND=none / BENCH_SYSCALLS=none" >&2
    exit 1
fi

. "$top/bench/common.sh"
run="$work/run"
results="$work/results.txt"
: >"$results"

# ---- helpers ----

# Fresh copy of the case's template (sparse files stay sparse).
fresh_copy() {
    rm -rf "$run"
    cp -a --sparse=always "$1" "$run"
}


# Runs the program in the fresh copy under a measuring command.
run_program() {
    (cd "$run/LURM" && DOSDRIVE_C="$run" "$@" ./wandrpm >"$run/console.txt")
}

# The copy limit timed into $1; with a second argument "floor", the floor:
# then the synced source is deleted and its directory synced as well.
copy_limit() {
    local io="$(io_dir)" then=true
    [ "${2:-}" = floor ] && then='rm "$1.DAT" "$1.PAR" && sync "$3"'
    "$timer" "$1" sh -c 'cat "$1.DAT" >>"$2.DAT" && cat "$1.PAR" >>"$2.PAR" && sync "$2.DAT" "$2.PAR" "$3" && '"$then" \
        copy "$io/BETA0001" "$io/0001BETA" "$io"
}

# Checks that the run moved every personal message and removed the source.
verify_run() {
    local io="$(io_dir)" expected="$1"
    local got=$(($(file_size "$io/0001BETA.PAR") / 48))
    if [ -e "$io/BETA0001.PAR" ] || [ "$got" -ne "$expected" ]; then
        echo "run.sh: unexpected result: $got destination records (expected $expected)" >&2
        exit 1
    fi
}

echo "machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
    "$(uname -sr), work dir on $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
echo "code: ${BENCH_PROGRAM:-$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)}, $(date -u '+%Y-%m-%d %H:%M UTC')," \
    "median of $repeat"
printf '%-22s %8s %7s %8s %8s %8s %8s %9s %8s %8s %6s %14s %9s %8s %8s %6s %6s\n' \
    case records MB wall_s cpu_s user_s rss_KiB msg/s MB/s copy_s ratio instructions sys/msg \
    floor_s floor_cpu f_wall f_cpu
for entry in $cases; do
    IFS=: read -r records dest flush <<<"$entry"
    name="n${records}_d${dest}${flush:+_flush}"
    tpl="$work/tpl_$name"
    rm -rf "$tpl"
    summary="$("$gen" "$tpl" "$records" --dest-bytes "$dest" ${flush:+--flush-log})"
    cp "$program" "$tpl/LURM/wandrpm"
    personal="$(awk '{ print $4 }' <<<"$summary")"
    dest_records=$(($(file_size "$tpl/LURM/NET/IO/0001BETA.PAR") / 48))
    expected=$((dest_records + personal))

    walls=() cpus=() users=() rsss=() copies=() floors=() floor_cpus=()
    for ((i = 0; i < repeat; i++)); do
        fresh_copy "$tpl"
        copy_limit "$work/t_copy"
        copies+=("$(awk '{ print $1 }' "$work/t_copy")")
        fresh_copy "$tpl"
        copy_limit "$work/t_floor" floor
        floors+=("$(awk '{ print $1 }' "$work/t_floor")")
        floor_cpus+=("$(awk '{ print $2 }' "$work/t_floor")")
        fresh_copy "$tpl"
        run_program "$timer" "$work/t_prog"
        read -r wall cpu rss status user <"$work/t_prog"
        [ "$status" = 0 ] || { echo "run.sh: $name: exit status $status" >&2; exit 1; }
        verify_run "$expected"
        walls+=("$wall") cpus+=("$cpu") users+=("$user") rsss+=("$rss")
    done
    moved=$(($(file_size "$(io_dir)/0001BETA.DAT") - dest))
    wall="$(printf '%s\n' "${walls[@]}" | median)"
    cpu="$(printf '%s\n' "${cpus[@]}" | median)"
    user="$(printf '%s\n' "${users[@]}" | median)"
    rss="$(printf '%s\n' "${rsss[@]}" | max)"
    copy="$(printf '%s\n' "${copies[@]}" | median)"
    floor_wall="$(printf '%s\n' "${floors[@]}" | median)"
    floor_cpu="$(printf '%s\n' "${floor_cpus[@]}" | median)"

    instructions=-
    if [ "$callgrind_mode" = all ] || { [ "$callgrind_mode" = small ] && [ "$records" -le 10000 ]; }; then
        fresh_copy "$tpl"
        run_program valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$name.out" 2>"$work/callgrind.$name.log"
        instructions="$(awk '/^(summary|totals):/ { print $2 }' "$work/callgrind.$name.out" | tail -n 1)"
    fi
    per_message=-
    counter="$syscalls_mode"
    [ "$counter" = auto ] && counter=$([ "$records" -le 10000 ] && echo strace || echo perf)
    if [ "$counter" = strace ]; then
        fresh_copy "$tpl"
        run_program strace -c -f -o "$work/strace.$name.txt"
        calls="$(awk '$NF == "total" { print $4 }' "$work/strace.$name.txt")"
    elif [ "$counter" = perf ]; then
        fresh_copy "$tpl"
        run_program perf stat -e raw_syscalls:sys_enter -o "$work/perf.$name.txt"
        calls="$(awk '/raw_syscalls:sys_enter/ { gsub(",", "", $1); print $1 }' "$work/perf.$name.txt")"
    fi
    [ "$counter" = none ] || per_message="$(awk -v c="$calls" -v n="$records" 'BEGIN { printf "%.2f", c / n }')"

    line="$(awk -v name="$name" -v n="$records" -v moved="$moved" -v wall="$wall" -v cpu="$cpu" -v user="$user" \
        -v rss="$rss" -v copy="$copy" -v ins="$instructions" -v spm="$per_message" \
        -v fwall="$floor_wall" -v fcpu="$floor_cpu" 'BEGIN {
        printf "%-22s %8d %7.1f %8.3f %8.3f %8.3f %8d %9.0f %8.1f %8.3f %6.2f %14s %9s %8.3f %8.3f %6.2f %6.2f",
            name, n, moved / 1e6, wall, cpu, user, rss, n / wall, moved / 1e6 / wall, copy, wall / copy, ins, spm,
            fwall, fcpu, wall / fwall, cpu / fcpu }')"
    echo "$line"
    echo "$line" >>"$results"
    rm -rf "$tpl" "$run"
done

# ---- targets, from the cases that were run ----
field() { awk -v c="$1" -v f="$2" '$1 == c { print $f }' "$results"; }
target() { # description, awk condition over a and b, a, b
    [ -n "$3" ] && [ -n "$4" ] && [ "$3" != - ] || return 0
    if awk -v a="$3" -v b="$4" "BEGIN { exit !($2) }"; then echo "  ok    $1"; else echo "  MISS  $1"; fi
}
echo
echo "targets (results in $results):"
target "100000 records within 2x the copy limit (ratio $(field n100000_d0 11))" "a <= 2" "$(field n100000_d0 11)" 0
target "FlushLog within 3x the copy limit (ratio $(field n100000_d0_flush 11))" "a <= 3" "$(field n100000_d0_flush 11)" 0
target "linear: 100000 at most 11x the wall of 10000" "a <= 11 * b" "$(field n100000_d0 4)" "$(field n10000_d0 4)"
target "peak memory of 100000 at most 2 MiB above 1000" "a <= b + 2048" "$(field n100000_d0 7)" "$(field n1000_d0 7)"
target "1 GiB destination costs no more than an empty one (within 10%)" "a <= 1.1 * b" \
    "$(field n100000_d${gib} 4)" "$(field n100000_d0 4)"
target "fewer than 2 system calls per message (100000 records)" "a < 2" "$(field n100000_d0 13)" 0
target "100000 records onto 1 GiB within 1.5x the floor's CPU time (ratio $(field n100000_d${gib} 17))" "a <= 1.5" \
    "$(field n100000_d${gib} 17)" 0
target "FlushLog within 1.5x the floor's wall time (ratio $(field n100000_d${gib}_flush 16))" "a <= 1.5" \
    "$(field n100000_d${gib}_flush 16)" 0
target "peak memory of 100000 records within 8 MiB ($(field n100000_d${gib} 7) KiB)" "a <= 8192" \
    "$(field n100000_d${gib} 7)" 0
