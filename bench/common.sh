# Sourced by the benchmark scripts: builds the program and the benchmark
# tools in $build, names them, and the helpers both scripts use. Expects
# $top, $build and $work.

cmake -S "$top" -B "$build" -DWANDR_BENCH=ON -DWANDR_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-4}" --target wandrpm bench_gen bench_time >/dev/null
gen="$build/bench/bench_gen"
timer="$build/bench/bench_time"
program="${BENCH_PROGRAM:-$build/wandrpm}"
mkdir -p "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
max() { sort -g | tail -n 1; }
file_size() { if [ -e "$1" ]; then stat -c %s "$1"; else echo 0; fi; }
io_dir() { echo "$run/LURM/NET/IO"; }
