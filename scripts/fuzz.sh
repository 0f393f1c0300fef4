#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers (tests/fuzz) and runs each for
# SECONDS (default 60) on its corpus, one target after the other; prints the
# executions, coverage and findings of every target and exits 1 when any
# target found a crash, a sanitizer report, a leak, a hang or ran out of
# memory.  Inputs slower than 10 s (whole-run target) are listed as slow,
# not as findings.
#   scripts/fuzz.sh [SECONDS]
#   FUZZ_TARGETS="input irf" scripts/fuzz.sh 600   (some targets only)
# The working corpora grow under build-fuzz/fuzz/<target>/corpus, seeded from
# tests/fuzz/corpus/<target>; findings land in build-fuzz/fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets="${FUZZ_TARGETS:-input settings irf vistorax background summary run pattern_text pattern_gsas pattern_ras pattern_xylib}"
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target $(printf 'fuzz_%s ' $targets) >/dev/null

# Leaks inside the libraries the readers call (xylib) are not findings.
export LSAN_OPTIONS="suppressions=$PWD/tests/pattern/xylib_lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
found_any=0
total=0
printf '%-14s %12s %8s %8s %9s %6s\n' target executions cov ft findings slow
for t in $targets; do
  work="$build/fuzz/$t"
  mkdir -p "$work/corpus" "$work/findings"
  cp -n tests/fuzz/corpus/"$t"/* "$work/corpus/" 2>/dev/null || true
  rm -f "$work/findings"/*
  max_len=8192
  [ "$t" = run ] && max_len=2048
  status=0
  "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=120 \
    -report_slow_units=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+' "$work/log" | tail -1 | awk '{print $2}')
  ft=$(grep -Eo 'ft: [0-9]+' "$work/log" | tail -1 | awk '{print $2}')
  slow=$(find "$work/findings" -name 'slow-unit-*' | wc -l)
  findings=$(find "$work/findings" -type f ! -name 'slow-unit-*' | wc -l)
  if [ "$status" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi
  printf '%-14s %12s %8s %8s %9s %6s\n' "$t" "${execs:-0}" "${cov:-?}" "${ft:-?}" "$findings" "$slow"
  total=$((total + ${execs:-0}))
  if [ "$findings" -gt 0 ]; then
    found_any=1
    echo "  log: $work/log" >&2
    grep -E '^(==[0-9]+==|SUMMARY|ERROR)' "$work/log" | head -5 >&2 || true
  fi
done
printf '%-14s %12s\n' total "$total"
exit "$found_any"
