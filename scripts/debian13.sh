#!/usr/bin/env bash
# Builds the shell against Debian 13's Qt 6.8 (Chromium 122) and runs the test suite there:
# build-d13/ (GCC, warnings as errors) on an Xvfb display with openbox, and build-d13-san/
# (Clang, AddressSanitizer + UBSan, fuzz targets) for the GUI-free core.
#
# On a Debian 13 machine that happens in place. Elsewhere (Debian 12) it happens in a Debian 13
# root kept outside the checkout, in /var/cache/varnelo/debian13/ (VARNELO_D13_CACHE moves it),
# so that every clone on the machine shares it. The root is made with debootstrap from the
# mirror the machine's own apt sources name, and gets its packages from the same
# scripts/install-deps.sh; it is made again only when what made it changed. The checkout is
# bind-mounted at its own path. Everything runs in private mount, PID and (for the build and
# the tests) network namespaces: the mounts, and every process started inside (Xvfb, openbox,
# cupsd), end with the namespace on any exit, and the tests' servers see only their own
# loopback, so they cannot meet the host's X displays, ports or print scheduler.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout="$(pwd -P)"

here() {
  local status=0 t
  # Inside the root, the cache is the root's own: it goes when the root is made again.
  . scripts/compile-cache.sh
  t=$SECONDS
  cmake -S . -B build-d13 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNELO_WERROR=ON \
    "${compile_cache[@]}"
  cmake --build build-d13
  echo "debian13: build ($((SECONDS - t)) s)"
  t=$SECONDS
  cmake -S . -B build-d13-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DVARNELO_CORE_ONLY=ON -DVARNELO_SANITIZE=ON -DVARNELO_FUZZ=ON -DVARNELO_WERROR=ON \
    "${compile_cache[@]}"
  cmake --build build-d13-san
  echo "debian13: sanitizer build ($((SECONDS - t)) s)"
  t=$SECONDS
  ctest --test-dir build-d13-san --output-on-failure || status=1
  echo "debian13: sanitizer tests ($((SECONDS - t)) s)"
  t=$SECONDS
  scripts/with-display.sh ctest --test-dir build-d13 --output-on-failure || status=1
  echo "debian13: tests ($((SECONDS - t)) s)"
  return $status
}

prepare() {
  scripts/install-deps.sh
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
}

. /etc/os-release
case "${1:-}" in
  --prepare) prepare; exit 0 ;;
  --here) here; exit ;;
  "") ;;
  *) echo "usage: $0 [--prepare|--here]" >&2; exit 2 ;;
esac

if [ "${VERSION_ID:-}" = 13 ]; then
  prepare
  here
  exit
fi

[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=VARNELO_D13_CACHE "$0" "$@"

# The host's own tools: debootstrap, ip (scripts/install-deps.sh lists them).
scripts/install-deps.sh

cache="${VARNELO_D13_CACHE:-/var/cache/varnelo/debian13}"
root="$cache/root"
mkdir -p "$cache"
# One user of the root at a time: another clone's run waits here.
exec 9>"$cache/lock"
flock 9

# The Debian archive the host's apt sources name (deb822 or one-line form), not its
# security archive.
mirror_uri() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /=/ && $i !~ /\]$/) { print $i; break } }' "$f"
  done
}
mirror="$(mirror_uri | grep -v -- '-security' | grep -m1 '^https\?://' || true)"
[ -n "$mirror" ] || { echo "debian13: no Debian mirror found in the apt sources" >&2; exit 2; }

# Anything a killed earlier run could have left mounted in the host's namespace.
unmount_all() {
  local m
  for m in $(awk -v r="$root" 'index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}
child=""
cleanup() {
  # unshare ignores SIGTERM while it waits; killed, it takes its child (the namespace's first
  # process, whose end ends every process in the namespace) with it.
  [ -z "$child" ] || kill -KILL "$child" 2>/dev/null || true
  unmount_all
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
unmount_all

t=$SECONDS
base_stamp="trixie minbase $mirror"
if [ "$(cat "$root/.varnelo-base" 2>/dev/null)" != "$base_stamp" ]; then
  echo "debian13: making a Debian 13 root in $root from $mirror"
  rm -rf --one-file-system "$root" "$root.new"
  debootstrap --variant=minbase trixie "$root.new" "$mirror"
  # Package scripts must not start services (cups) in the root.
  printf '#!/bin/sh\nexit 101\n' >"$root.new/usr/sbin/policy-rc.d"
  chmod 755 "$root.new/usr/sbin/policy-rc.d"
  echo "$base_stamp" >"$root.new/.varnelo-base"
  mv "$root.new" "$root"
  echo "debian13: root made ($((SECONDS - t)) s)"
fi

# Runs a command in the root: $1 is "net" to keep the host's network (package downloads),
# "loopback" for a network of its own with only a loopback interface.
in_root() {
  local net="$1"
  shift
  local flags=(--mount --pid --fork --kill-child)
  [ "$net" = net ] || flags+=(--net)
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root$checkout"
  unshare "${flags[@]}" bash -euc '
    root=$1 checkout=$2 net=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    # After the /tmp of its own: a checkout under /tmp needs its mount point on that tmpfs.
    mkdir -p "$root$checkout"
    mount --bind "$checkout" "$root$checkout"
    [ "$net" = net ] || ip link set lo up
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd \"\$0\" && exec \"\$@\"" "$checkout" "$@"
  ' in_root "$root" "$checkout" "$net" "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return $status
}

t=$SECONDS
deps_stamp="$(sha256sum scripts/install-deps.sh | cut -d' ' -f1)"
if [ "$(cat "$root/.varnelo-deps" 2>/dev/null)" != "$deps_stamp" ]; then
  in_root net scripts/install-deps.sh
  echo "$deps_stamp" >"$root/.varnelo-deps"
  echo "debian13: packages installed ($((SECONDS - t)) s)"
fi
# The root trusts what the host trusts: a site that reaches the package registries through a
# TLS-inspecting proxy has put that proxy's authority among the host's local ones.
rm -rf "$root/usr/local/share/ca-certificates"
cp -a /usr/local/share/ca-certificates "$root/usr/local/share/" 2>/dev/null ||
  mkdir -p "$root/usr/local/share/ca-certificates"
in_root net sh -c 'update-ca-certificates --fresh >/dev/null && exec scripts/debian13.sh --prepare'
in_root loopback scripts/debian13.sh --here
