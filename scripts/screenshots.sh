#!/usr/bin/env bash
# Takes the pictures of the desktop window shown in the README, on a private
# virtual display:
#   scripts/screenshots.sh            writes docs/*.png
# docs/window_during_run.png   the main window while the rutile example runs
# docs/window_final_dialog.png the main window and the final dialog after the
#                              kyanite example
# docs/diffractometer_dialog.png the diffractometer dialog of the PCR export
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${KORVEX_SCREENSHOT_DISPLAY:-}" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target korvex06 >/dev/null
  exec env KORVEX_SCREENSHOT_DISPLAY=1 scripts/with_xvfb.sh "$0" "$@"
fi
root="$PWD"
prog="$root/build/korvex06"
work="$(mktemp -d)"
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p docs

# Waits for a window with exactly this title and prints its id.
window() { timeout 120 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1; }
# Picture of one window, taken from the screen (dialogs over it included).
shoot() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# During a run: the rutile example spends a long time in the triclinic search.
cp examples/ex_rutile.kvx "$work/rutile.kvx"
(cd "$work" && exec "$prog" --gui rutile.kvx </dev/null >/dev/null) &
pid=$!
main=$(window KORVEX06)
sleep 6
shoot "$main" docs/window_during_run.png
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# After a run: the final dialog over the console.
cp examples/ex_kyanite.kvx "$work/kyanite.kvx"
(cd "$work" && exec "$prog" --gui kyanite.kvx </dev/null >/dev/null) &
pid=$!
main=$(window KORVEX06)
final=$(window "KORVEX program")
sleep 0.5
shoot "$main" docs/window_final_dialog.png
xdotool windowfocus --sync "$final" key Return
wait "$pid" || true
pid=

# The diffractometer dialog: an input with an instrument line, and settings
# that ask for PCR files without naming an IRF file.
{
  echo "LaB6 pattern"
  echo "! INSTRM:  0"
  sed '2s/1$/0/' examples/ex_lab6.kvx
} >"$work/lab6.kvx"
printf 'create_PCR_input_file=y\ncreate_CRY_input_file=n\n' >"$work/redazer04.ini"
(cd "$work" && exec "$prog" --gui lab6.kvx </dev/null >/dev/null) &
pid=$!
dialog=$(window "      Select your diffractometer:      ")
sleep 0.5
shoot "$dialog" docs/diffractometer_dialog.png
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
ls -l docs/*.png
