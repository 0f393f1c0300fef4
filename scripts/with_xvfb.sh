#!/usr/bin/env bash
# Runs a command on a private virtual X display (Xvfb), which is started
# first and stopped when the command ends:
#   scripts/with_xvfb.sh COMMAND [ARGS...]
# The display number is picked at random above the low numbers that desktops
# and other tools use, and another is tried when that one is taken; Xvfb
# reports on -displayfd when it accepts clients.  The command's exit status
# is returned.
set -uo pipefail
tmp="$(mktemp -d)"
xvfb_pid=
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap stop_xvfb EXIT
display=
for _ in $(seq 20); do
  n=$((100 + RANDOM % 900))
  [ -e "/tmp/.X$n-lock" ] && continue
  : >"$tmp/display"
  Xvfb ":$n" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$tmp/display" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=":$n"
    break
  fi
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
if [ -z "$display" ]; then
  echo "with_xvfb: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY="$display"
unset WAYLAND_DISPLAY
"$@"
