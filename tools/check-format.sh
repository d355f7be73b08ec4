#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says
# (clang-format 14); names the files that are not. To mend them:
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-packages.sh clang-format:clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: every C++ file as .clang-format says"
