#!/usr/bin/env bash
# Installs every Debian package the shell needs to build, run and be tested.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  libgl-dev
  nlohmann-json3-dev libicu-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev libxcb-screensaver0-dev x11proto-dev
  libcups2-dev libsystemd-dev
  # tests: display, window manager, X tools, browser, resource compiler, sanitizers
  xvfb openbox xdotool wmctrl x11-utils x11-xserver-utils imagemagick
  chromium binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libclang-rt-dev
  python3 procps fonts-dejavu-core librsvg2-bin
  # tests: a session bus of the test's own, for a desktop's screen saver
  dbus-daemon
  # printing tests: a scheduler, a queue that writes PDF files, and a reader for them
  cups printer-driver-cups-pdf poppler-utils
  # tests: the shop's own certificates (made with openssl, trusted through the NSS database)
  openssl libnss3-tools
  # packaging
  dpkg-dev file desktop-file-utils
)

# On Debian 12 the test command also builds and tests in a Debian 13 root (scripts/debian13.sh),
# made with debootstrap and run in a network namespace of its own (ip, from iproute2).
. /etc/os-release
[ "${VERSION_ID:-}" = 13 ] || packages+=(debootstrap iproute2)

missing=()
# A machine that already has Node.js (often from another source than Debian) keeps it;
# Debian's npm package conflicts with such installs.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
