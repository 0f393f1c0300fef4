#!/usr/bin/env bash
# ThreadSanitizer check of the triclinic thread pool: builds the program with
# clang's -fsanitize=thread (console only) and runs a few examples with two
# threads, each bounded by --time-limit, with KORVEX06_POOL_STATS on so that
# the run shows that workers searched tokens.  Exits 1 when ThreadSanitizer
# reports anything (a data race, a lock-order inversion), when a run fails,
# or when no worker searched a token.
#   scripts/tsan.sh [SECONDS]      time limit of each run (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-25}"
build=build-tsan
cases="ex_lab6 ex_zincite_d ex_uranium"

CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TSAN=ON \
  -DKORVEX_TESTS=OFF -DKORVEX_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvex06 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
for c in $cases; do
  mkdir -p "$work/$c"
  cp "examples/$c.kvx" "$work/$c/"
  status=0
  (cd "$work/$c" &&
   TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" KORVEX06_POOL_STATS=1 \
     "$OLDPWD/$build/korvex06" --console --quiet --threads 2 --time-limit "$seconds" "$c.kvx" \
     </dev/null >window.txt 2>stderr.txt) || status=$?
  workers=$({ grep -Eo '[0-9]+ by workers' "$work/$c/stderr.txt" || true; } |
            awk '{s += $1} END {print s + 0}')
  if grep -q 'ThreadSanitizer' "$work/$c/stderr.txt"; then
    echo "$c: ThreadSanitizer report:"
    cat "$work/$c/stderr.txt"
    failed=1
  elif [ "$status" -ne 0 ]; then
    echo "$c: exit status $status"
    tail -20 "$work/$c/stderr.txt"
    failed=1
  elif [ "$workers" -eq 0 ]; then
    echo "$c: no token searched by a worker (the pool was not exercised)"
    failed=1
  else
    echo "$c: no report; $workers tokens searched by workers"
  fi
done
exit "$failed"
