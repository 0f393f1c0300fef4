#!/usr/bin/env bash
# Builds and runs every test twice: in the Release build and in the
# sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer); then runs
# every fuzz target of the readers for 20 s, and a ThreadSanitizer build of the
# program on a few examples whose triclinic stage runs on two threads.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
# The libFuzzer targets of the readers: a short run of each (clang build).
scripts/fuzz.sh 20
# Data races of the thread pool: ThreadSanitizer on two threads (clang build).
scripts/tsan.sh
