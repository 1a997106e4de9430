#!/usr/bin/env bash
# Runs a command on an X display with a window manager. When DISPLAY is already set it is
# used as it is; otherwise a private Xvfb with openbox is started and stopped afterwards.
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

# Xvfb picks a free display number itself and writes it once it accepts connections. Picking
# one here by looking for its files raced with another run doing the same: both took one
# number, one Xvfb failed, and both runs shared the other's display, whose window manager the
# first run to end took away from the second.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "${wm_pid:-}" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$number_file"
}
trap cleanup EXIT

for _ in $(seq 1 300); do
  grep -q '[0-9]' "$number_file" && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
number=$(tr -dc '0-9' <"$number_file")
if [ -z "$number" ]; then
  echo "with-display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"

openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
# openbox announces itself on the root window once it manages windows.
for _ in $(seq 1 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  if ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "with-display.sh: openbox ended before it managed the display" >&2
    exit 1
  fi
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "with-display.sh: openbox did not manage the display within 60 s" >&2
  exit 1
fi

"$@"
