#!/usr/bin/env bash
# Benchmark: builds the program (Release) and runs it on every examples/*.kvx,
# each copied into a scratch directory so that the examples stay clean, and
# prints one line per example: exit status, wall time, peak memory and the
# number of solutions found (lines of the .ucp summary file after its header).
#
#   bench/run.sh                 all examples
#   bench/run.sh ex_lab6 ex_ceo2 only these (names without .kvx)
#   BENCH_TIMEOUT=600 bench/run.sh   stop a run after that many seconds
#   BENCH_THREADS=1 bench/run.sh     threads of the searches (default: the
#                                    program's, every usable core)
#   BENCH_PROGRAM=path bench/run.sh  run that program instead of building one
# The column "tric (s)" is the triclinic stage alone: the report's total
# time minus its "TIME FOR SEARCH DOWN TO MONOCLINIC SYMMETRY" line.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/setup.sh
if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time
  else
    echo "/usr/bin/time is missing: install the package \"time\" (or run this script as root)" >&2
    exit 1
  fi
fi

if [ -n "${BENCH_PROGRAM:-}" ]; then
  program="$(cd "$(dirname "$BENCH_PROGRAM")" && pwd)/$(basename "$BENCH_PROGRAM")"
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)" --target korvex06 >/dev/null
  program="$root/build/korvex06"
fi
thread_args=()
if [ -n "${BENCH_THREADS:-}" ]; then thread_args=(--threads "$BENCH_THREADS"); fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/korvex-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for f in examples/*.kvx; do names+=("$(basename "$f" .kvx)"); done
fi

limit="${BENCH_TIMEOUT:-0}"
printf '%-26s %6s %10s %10s %10s %10s\n' "example" "exit" "wall (s)" "tric (s)" "peak (MB)" "solutions"
for name in "${names[@]}"; do
  src="examples/$name.kvx"
  if [ ! -f "$src" ]; then
    printf '%-26s %s\n' "$name" "no such example"
    continue
  fi
  dir="$scratch/$name"
  mkdir -p "$dir"
  cp "$src" "$dir/"
  set +e
  if [ "$limit" != 0 ]; then
    (cd "$dir" && /usr/bin/time -v -o time.txt timeout "$limit" "$program" "${thread_args[@]}" "$name.kvx" \
       </dev/null >stdout.txt 2>stderr.txt)
  else
    (cd "$dir" && /usr/bin/time -v -o time.txt "$program" "${thread_args[@]}" "$name.kvx" \
       </dev/null >stdout.txt 2>stderr.txt)
  fi
  status=$?
  set -e
  wall="$(awk -F': ' '/Elapsed \(wall clock\) time/ {print $2}' "$dir/time.txt" |
          awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')"
  peak="$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$dir/time.txt")"
  solutions="-"
  ucp="$dir/$name.ucp"
  if [ -f "$ucp" ]; then
    # Header: 6 records, 7 when the input has a "! WAVE:" line.
    header=6
    if sed -n '5p' "$ucp" | grep -q '^   \. WAVE:'; then header=7; fi
    total="$(wc -l <"$ucp")"
    solutions=$((total > header ? total - header : 0))
  fi
  tric="$(awk '/TIME FOR SEARCH DOWN TO MONOCLINIC SYMMETRY:/ { m = $(NF - 1) }
               /T O T A L   CALCULATION TIME :/ { t = $(NF - 1) }
               END { if (m != "" && t != "") printf "%.2f", t - m }' "$dir/$name.ind" 2>/dev/null)"
  printf '%-26s %6s %10s %10s %10s %10s\n' "$name" "$status" "${wall:--}" "${tric:--}" "${peak:--}" "$solutions"
done
