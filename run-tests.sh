#!/usr/bin/env bash
# Builds the program and passes every test of the default build (unit,
# end-to-end, fault, install and package). The Debian packages the tests
# need are installed as root, or named; a test that is skipped all the same
# fails the run. Extra arguments go to the configure step (e.g.
# -DWANDR_WERROR=ON); CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL
# bound the jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"
# The compiler and build tools, zlib and ISA-L (its fast CRC-32), GoogleTest,
# faketime and strace for the
# program's tests; for the package test dpkg-dev, file and binutils (which
# CPack needs for the package and its -dbgsym), lintian and systemd
# (systemd-analyze, for the systemd units).
tools/ensure-packages.sh g++:c++ cmake:cmake make:make zlib1g-dev libisal-dev libgtest-dev faketime:faketime \
  strace:strace dpkg-dev:dpkg-shlibdeps file:file binutils:objcopy lintian:lintian systemd:systemd-analyze
cmake -S . -B build -DWANDR_TESTS=ON "$@"
cmake --build build --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
tools/ctest-all.sh build
