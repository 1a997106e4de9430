#!/usr/bin/env bash
# Installs what is missing, builds, and starts the shell. When nothing listens on
# localhost:8000, the bundled demo POS page is served there so that the default address works.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Only the program: the test suite (scripts/test.sh) builds the rest when it is wanted.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target varnelo

demo_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; then
  python3 -m http.server 8000 --bind 127.0.0.1 --directory examples/demo-pos >/dev/null 2>&1 &
  demo_pid=$!
  echo "Demo POS page on http://localhost:8000 (pid $demo_pid)"
fi
trap '[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true' EXIT

if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses its sandbox as root; this is for trying the shell, not for a till.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the shell on a private Xvfb display (see scripts/with-display.sh)."
  exec scripts/with-display.sh build/shell/varnelo
fi
build/shell/varnelo
