#!/usr/bin/env bash
# Runs a command on a private virtual X display (Xvfb), which is started
# first and stopped when the command ends:
#   scripts/with_xvfb.sh COMMAND [ARGS...]
# The display number is picked at random above the low numbers that desktops
# and other tools use, and another is tried when that one is taken; Xvfb
# reports on -displayfd once it listens, and the script then waits until a
# client can talk to it.  -noreset keeps the server up between clients: by
# default Xvfb resets when its last client leaves, and a program connecting
# during that reset is refused ("Can't open display"), which happens when a
# test polls with xdotool while the program under test starts.  The
# command's exit status is returned.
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
  Xvfb ":$n" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$tmp/display" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    for _ in $(seq 200); do
      DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1 && { display=":$n"; break; }
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$display" ] && break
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
