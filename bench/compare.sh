#!/usr/bin/env bash
# Identity check: runs two builds of the program (or one build with two
# thread counts) on every example and on the generated inputs of
# bench/gen_inputs.py, and compares every file each run writes (.ind, .ucp,
# .ord and the exports) and the window lines, with the lines that print an
# elapsed time masked.  Any other difference is a fault.
#
#   bench/compare.sh BUILD_A BUILD_B      the two builds, each with 1 thread
#   bench/compare.sh BUILD                the build with 1 and with 2 threads
#   options (before the builds):
#     --quick           examples with the triclinic search switched off and
#                       the quick generated set (seconds, for the tests)
#     --threads-a N     threads of the first run  (default 1)
#     --threads-b N     threads of the second run (default 1 with two
#                       builds, 2 with one build)
#     --only PATTERN    only the cases whose name contains PATTERN
#     --keep DIR        keep the run directories in DIR (DIR/a/NAME, DIR/b/NAME)
#     --reference DIR   the first side is not run but read from DIR, which
#                       holds one run directory per case as --keep leaves
#                       them (DIR/NAME); then one BUILD is given, the second
#                       side (threads: --threads-b, default 1).  A case whose
#                       input differs from the one kept in DIR is not compared.
# A BUILD is the program itself or a build directory holding korvex06.
# COMPARE_TIMEOUT=seconds bounds each run (default 900; 120 with --quick).
# Exit status: 0 when every case is identical, 1 otherwise, 2 on misuse.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

quick=0
threads_a=1
threads_b=
only=
keep=
reference=
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --threads-a) threads_a="$2"; shift 2 ;;
    --threads-b) threads_b="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --reference) reference="$2"; shift 2 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ] || { [ -n "$reference" ] && [ $# -ne 1 ]; }; then
  sed -n '2,26p' "$0" >&2
  exit 2
fi
if [ -n "$reference" ]; then
  if [ ! -d "$reference" ]; then echo "compare.sh: no directory $reference" >&2; exit 2; fi
  reference="$(cd "$reference" && pwd)"
fi

program_of() {
  if [ -d "$1" ]; then echo "$(cd "$1" && pwd)/korvex06"; else echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; fi
}
prog_a="$(program_of "$1")"
if [ -n "$reference" ]; then
  prog_b="$prog_a"
  threads_b="${threads_b:-1}"
elif [ $# -eq 2 ]; then
  prog_b="$(program_of "$2")"
  threads_b="${threads_b:-1}"
else
  prog_b="$prog_a"
  threads_b="${threads_b:-2}"
fi
for p in "$prog_a" "$prog_b"; do
  if [ ! -x "$p" ]; then echo "compare.sh: no program $p" >&2; exit 2; fi
done
limit="${COMPARE_TIMEOUT:-$([ $quick = 1 ] && echo 120 || echo 900)}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/korvex-compare.XXXXXX")"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  scratch_keep="$(cd "$keep" && pwd)"
  rm -rf "$scratch"
  scratch="$scratch_keep"
else
  trap 'rm -rf "$scratch"' EXIT
fi

# The inputs: the examples (triclinic search switched off in the quick set:
# eighth value of the control line, the line after the title) and the
# generated set.
inputs="$scratch/inputs"
mkdir -p "$inputs"
for f in "$root"/examples/*.kvx; do
  name="$(basename "$f")"
  if [ $quick = 1 ]; then
    awk 'NR == 2 && NF == 8 { $8 = 0 } { print }' "$f" >"$inputs/$name"
  else
    cp "$f" "$inputs/$name"
  fi
done
if [ $quick = 1 ]; then
  python3 "$root/bench/gen_inputs.py" --quick "$inputs" || exit 2
else
  python3 "$root/bench/gen_inputs.py" "$inputs" || exit 2
fi

# Elapsed times, and the date and time of the Crysfire summary line, are
# the only texts allowed to differ; and the folder the run was made in
# (named by the summary file and the window), which differs between a kept
# run and a new one.
mask() {
  sed -E -e 's/(TIME[^:]*:) *[0-9.]+ *SEC/\1 <elapsed> SEC/' \
    -e 's#[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}#<date>#' \
    -e 's#(input  file: |output file: |Working directory : ).*/#\1<folder>/#' "$1"
}

# Both runs use the same directory (the reports name their files), then the
# results move to DIR.
run_one() { # program threads input dir
  local work="$scratch/run"
  rm -rf "$work"
  mkdir -p "$work" "$(dirname "$4")"
  cp "$3" "$work/"
  (cd "$work" && timeout "$limit" nice -n 10 "$1" --quiet --threads "$2" "$(basename "$3")" \
     </dev/null >window.txt 2>stderr.txt)
  echo $? >"$work/status.txt"
  rm -rf "$4"
  mv "$work" "$4"
}

failed=0
count=0
printf '%-28s %8s %8s  %s\n' "case" "A (s)" "B (s)" "result"
for f in "$inputs"/*.kvx; do
  name="$(basename "$f" .kvx)"
  if [ -n "$only" ] && [[ "$name" != *"$only"* ]]; then continue; fi
  count=$((count + 1))
  da="$scratch/a/$name"
  db="$scratch/b/$name"
  t0=$(date +%s.%N)
  if [ -n "$reference" ]; then
    da="$reference/$name"
    if ! cmp -s "$f" "$da/$name.kvx"; then
      failed=$((failed + 1))
      printf '%-28s %8s %8s  %s\n' "$name" "-" "-" "NOT COMPARED: no run of this input in the reference"
      continue
    fi
  else
    run_one "$prog_a" "$threads_a" "$f" "$da"
  fi
  t1=$(date +%s.%N)
  run_one "$prog_b" "$threads_b" "$f" "$db"
  t2=$(date +%s.%N)
  result="identical"
  if [ "$(cat "$da/status.txt")" = 124 ] || [ "$(cat "$db/status.txt")" = 124 ]; then
    result="TIMEOUT"
  fi
  files_a="$(cd "$da" && ls | grep -v '^stderr.txt$' | sort)"
  files_b="$(cd "$db" && ls | grep -v '^stderr.txt$' | sort)"
  if [ "$result" = "TIMEOUT" ]; then
    : # a run stopped by the limit is not compared (its reports end early)
  elif [ "$files_a" != "$files_b" ]; then
    result="DIFFERENT FILES: $(diff <(echo "$files_a") <(echo "$files_b") | grep '^[<>]' | tr '\n' ' ')"
  else
    for g in $files_a; do
      if ! cmp -s <(mask "$da/$g") <(mask "$db/$g"); then
        result="DIFFERENT: $g"
        break
      fi
    done
  fi
  if [ "$result" != "identical" ]; then failed=$((failed + 1)); fi
  printf '%-28s %8.2f %8.2f  %s\n' "$name" "$(awk "BEGIN { print $t1 - $t0 }")" "$(awk "BEGIN { print $t2 - $t1 }")" "$result"
done
if [ -n "$reference" ]; then
  echo "A: the runs kept in $reference"
else
  echo "A: $prog_a (threads $threads_a)"
fi
echo "B: $prog_b (threads $threads_b)"
echo "$count cases, $failed not identical (different, timed out or not compared)"
[ $failed = 0 ] && [ $count -gt 0 ]
