#!/usr/bin/env bash
# Builds the program (Release) and runs it on an input file:
#   scripts/run.sh [FILE]        default: examples/ex_lab6.kvx
# or FILE=path scripts/run.sh.  Reports are written beside the input file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target korvex06 >/dev/null
input="${1:-${FILE:-examples/ex_lab6.kvx}}"
exec build/korvex06 "$input" </dev/null
