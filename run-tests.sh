#!/usr/bin/env bash
# Builds the program and runs every unit and end-to-end test.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
