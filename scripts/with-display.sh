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
cleanup() {
  kill "${wm_pid:-}" 2>/dev/null || true
  kill "${xvfb_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$number_file"
}
trap cleanup EXIT

# One Xvfb with openbox on it; false when openbox ended before it managed that display.
start_display() {
  : >"$number_file"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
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
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  echo "with-display.sh: openbox did not manage the display within 60 s" >&2
  exit 1
}

# With other runs starting and ending their own Xvfb beside this one, the number an Xvfb
# writes can be one that another Xvfb, on its way out, still holds or takes back: no client
# opens it, and openbox ends at once. That display is given up and another one started.
for attempt in 1 2 3 4 5; do
  start_display && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  if [ "$attempt" = 5 ]; then
    echo "with-display.sh: openbox ended before it managed the display" >&2
    exit 1
  fi
done

"$@"
