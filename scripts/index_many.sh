#!/usr/bin/env bash
# Indexes every input file (*.kvx, *.kvx04, *.in, any case) of a folder: one
# process per pattern, each with one thread, JOBS at a time, and one CSV line
# per pattern.
#
#   scripts/index_many.sh DIR [JOBS]    run here; JOBS parallel runs (default: number of cores)
#   scripts/index_many.sh --slurm DIR   one Slurm array task per input file (sbatch); without
#                                       Slurm, only prints the sbatch line to run on the cluster
#   scripts/index_many.sh --collect DIR the CSV of the runs done so far (after a Slurm array)
#
# Every run's files (NAME.ind, NAME.ord, NAME.ucp, NAME.json, the export files)
# stay beside its input, with NAME.log (the console text) and NAME.run.csv
# (its CSV line).  The CSV goes to standard output and to DIR/index_many.csv:
#   file,system,a,b,c,alpha,beta,gamma,volume,M,N,seconds,status
# with the solution of highest M of the summary file (empty fields without a
# solution), the wall time of the run and its exit status (0 completed, 1 error).
# Each run sees the settings file DIR/redazer04.ini, if there is one, as a run
# started in DIR would, but works on a private copy of it, so that parallel
# runs never write one file together.
# The program is $KORVEX06, or build/korvex06 of this project.
set -euo pipefail

script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
root="$(cd "$(dirname "$0")/.." && pwd)"
korvex="${KORVEX06:-$root/build/korvex06}"

usage() {
  sed -n '2,12p' "$script" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# The input files of DIR, sorted, NUL-separated.
inputs() {
  find "$1" -maxdepth 1 -type f \( -iname '*.kvx' -o -iname '*.kvx04' -o -iname '*.in' \) \
    -print0 | sort -z
}

# A CSV field in double quotes (inner quotes doubled).
quoted() {
  local s="${1//\"/\"\"}"
  printf '"%s"' "$s"
}

# Runs one input file and writes NAME.run.csv beside it.
run_one() {
  local input dir name base tmp start end status seconds best
  input="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  dir="$(dirname "$input")"
  name="$(basename "$input")"
  base="$dir/${name%%.*}"
  tmp="$(mktemp -d)"
  [ -f "$dir/redazer04.ini" ] && cp "$dir/redazer04.ini" "$tmp/"
  start="$(date +%s.%N)"
  status=0
  (cd "$tmp" && exec "$korvex" --console --quiet --threads 1 --json "$input") \
    </dev/null >"$base.log" 2>&1 || status=$?
  end="$(date +%s.%N)"
  rm -rf "$tmp"
  seconds="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')"
  # Summary line: (3F8.4,3F8.3,4X,A8,F11.2,5X,F8.4,2(1X,F10.1),2I8) after the
  # rule of 125 dashes; the highest M wins, the first one on ties.
  best=",,,,,,,,,"
  if [ -f "$base.ucp" ]; then
    best="$(awk '
      function trim(s) { gsub(/^ +| +$/, "", s); return s }
      { sub(/\r$/, "") }
      rule && length($0) > 0 {
        m = substr($0, 86, 10) + 0
        if (!found || m > best_m) { found = 1; best_m = m; line = $0 }
      }
      /^----------/ { rule = 1 }
      END {
        if (!found) { print ",,,,,,,,,"; exit }
        split("Cubic:cubic Tetrag.:tetragonal Hexag.:hexagonal Orthorh.:orthorhombic Monocl.:monoclinic Tricl.:triclinic", pairs, " ")
        for (i in pairs) { split(pairs[i], kv, ":"); names[kv[1]] = kv[2] }
        label = trim(substr(line, 53, 8))
        printf "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", (label in names ? names[label] : label),
          trim(substr(line, 1, 8)), trim(substr(line, 9, 8)), trim(substr(line, 17, 8)),
          trim(substr(line, 25, 8)), trim(substr(line, 33, 8)), trim(substr(line, 41, 8)),
          trim(substr(line, 61, 11)), trim(substr(line, 86, 10)), trim(substr(line, 107, 8))
      }' "$base.ucp")"
  fi
  printf '%s,%s,%s,%s\n' "$(quoted "$name")" "$best" "$seconds" "$status" >"$base.run.csv"
}

# The CSV of DIR: header and the line of every input that has one.
collect() {
  local dir="$1" input base
  {
    echo "file,system,a,b,c,alpha,beta,gamma,volume,M,N,seconds,status"
    while IFS= read -r -d '' input; do
      base="$(dirname "$input")/$(basename "$input" | cut -d. -f1)"
      [ -f "$base.run.csv" ] && cat "$base.run.csv"
    done < <(inputs "$dir")
  } | tee "$dir/index_many.csv"
}

need_program() {
  if [ ! -x "$korvex" ]; then
    echo "index_many: no program at $korvex (build it with scripts/run.sh, or set KORVEX06)" >&2
    exit 1
  fi
}

case "${1:-}" in
  --one)
    [ $# -eq 2 ] || usage
    run_one "$2"
    ;;
  --collect)
    [ $# -eq 2 ] && [ -d "$2" ] || usage
    collect "$2"
    ;;
  --array-task)
    # One task of the Slurm array: input number SLURM_ARRAY_TASK_ID (from 0).
    [ $# -eq 2 ] && [ -d "$2" ] || usage
    need_program
    mapfile -d '' files < <(inputs "$2")
    task="${SLURM_ARRAY_TASK_ID:?not inside a Slurm array task}"
    [ "$task" -lt "${#files[@]}" ] || exit 0
    run_one "${files[$task]}"
    ;;
  --slurm)
    [ $# -eq 2 ] && [ -d "$2" ] || usage
    dir="$(cd "$2" && pwd)"
    mapfile -d '' files < <(inputs "$dir")
    if [ "${#files[@]}" -eq 0 ]; then
      echo "index_many: no input file in $dir" >&2
      exit 1
    fi
    cmd=(sbatch --array="0-$((${#files[@]} - 1))" --ntasks=1 --cpus-per-task=1
         --job-name=korvex06 --output="$dir/slurm-%A_%a.out"
         --export=ALL,KORVEX06="$korvex" "$script" --array-task "$dir")
    if command -v sbatch >/dev/null 2>&1; then
      need_program
      "${cmd[@]}"
      echo "when the array has ended: $script --collect $dir"
    else
      echo "Slurm is not available here; on the cluster, submit:"
      printf '%q ' "${cmd[@]}"
      echo
      echo "and, when the array has ended: $script --collect $dir"
    fi
    ;;
  -h|--help|"")
    usage
    ;;
  *)
    [ $# -le 2 ] && [ -d "$1" ] || usage
    jobs="${2:-$(nproc)}"
    [[ "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
    need_program
    export KORVEX06="$korvex"
    inputs "$1" | xargs -0 -r -n 1 -P "$jobs" "$script" --one
    collect "$1"
    ;;
esac
