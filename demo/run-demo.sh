#!/usr/bin/env bash
# Builds WandrPM, makes a fresh demo installation in demo/run (drive C:),
# runs the program there and shows what happened, the kept pair included.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
# Only a compiler and CMake are needed: the demo builds without the tests.
tools/ensure-packages.sh g++:c++ cmake:cmake make:make zlib1g-dev
echo "Building wandrpm, wandrq and wandrpm-demo in build/ (no tests; the first time takes a minute or so) ..."
cmake -S . -B build -DWANDR_TESTS=OFF >/dev/null
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target wandrpm wandrpm-demo wandrq >/dev/null

run="$top/demo/run"
rm -rf "$run"
mkdir -p "$run"
build/wandrpm-demo "$run" >/dev/null
cp build/wandrpm "$run/LURM/wandrpm"
io="$run/LURM/NET/IO"

section() { printf '\n=== %s ===\n' "$1"; }
# The system writes code page 437; show it readable on a UTF-8 terminal.
cp437() { iconv -f CP437 -t UTF-8 2>/dev/null || cat; }

section "Configuration C:\\LURM\\LURMNET.CFG"
cp437 < "$run/LURM/LURMNET.CFG" | tr -d '\r'

section "Source queue BETA0001 (messages queued for ALPHA) before the run"
DOSDRIVE_C="$run" build/wandrq list "$io/BETA0001" | cp437

section "Destination queue 0001BETA (messages queued for BETA) before the run"
DOSDRIVE_C="$run" build/wandrq list "$io/0001BETA" | cp437

section "Running C:\\LURM\\WANDRPM.EXE"
status=0
(cd "$run/LURM" && DOSDRIVE_C="$run" ./wandrpm) > "$run/console.txt" || status=$?
cp437 < "$run/console.txt" | tr -d '\r'
echo "(exit status $status)"

section "Destination queue 0001BETA after the run"
DOSDRIVE_C="$run" build/wandrq list "$io/0001BETA" | cp437

section "Kept pair WPMBEH after the run, with the identity and the reason of each message"
# Run in the installation, so that the tool reads its configuration.
tool="$PWD/build/wandrq"
(cd "$run/LURM" && DOSDRIVE_C="$run" "$tool" list WPMBEH) | cp437

section "Queue directory C:\\LURM\\NET\\IO after the run"
ls -l "$io"

section "Net log C:\\LURM\\NET\\LurmNet.Log"
cp437 < "$run/LURM/NET/LurmNet.Log" | tr -d '\r'
echo
