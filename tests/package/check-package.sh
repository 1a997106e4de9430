#!/usr/bin/env bash
# Builds the Debian package from a configured build tree, checks its control fields and
# contents, then starts the packaged binary once on the current X display and closes it.
#   check-package.sh BUILD_DIR CMAKE CPACK
# Needs DISPLAY with an EWMH window manager (the close request goes through it), dpkg-deb,
# desktop-file-validate, identify, xdotool, xprop and wmctrl.
set -euo pipefail

build_dir=$1
cmake=$2
cpack=$3
app_id=com.tessivar.varnelo

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/varnelo-package.XXXXXX")"
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# ------------------------------------------------------------------ build the package
# The package holds the program, so it must be current; this is a no-op in a built tree.
"$cmake" --build "$build_dir" --target varnelo >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; die "the program does not build"; }
(cd "$build_dir" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; die "cpack -G DEB failed"; }
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    die "expected one .deb, found: ${debs[*]}"
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"

# ------------------------------------------------------------------ control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnelo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.0.0 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
[ "$(field Description | head -n 1)" = "Varnelo desktop shell" ] ||
    fail "Description starts with '$(field Description | head -n 1)'"
depends="$(field Depends)"
echo "Depends: $depends"
[ -n "$depends" ] || fail "Depends is empty"
# The web view, its helper process and its data all hang off the WebEngine packages.
for lib in libqt6webenginewidgets6 libqt6webenginecore6 libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    # Debian 13 renamed the libraries whose ABI the 64-bit time_t move changed (…t64).
    grep -Eq "(^|, )$lib(t64)?( |,|$)" <<<"$depends" || fail "Depends lacks $lib"
done

# Every dependency names a real package whose version is met here, where the program was
# built and runs: the simulated install brings in nothing but the package itself.
if simulated="$(apt-get -s install "$deb" 2>&1)"; then
    others="$(grep '^Inst ' <<<"$simulated" | grep -v '^Inst varnelo ' || true)"
    [ -z "$others" ] || fail "installing the package would also install: $others"
else
    fail "the package does not install: $simulated"
fi

# Nothing outside /usr: in particular no autostart entry under /etc.
outside="$(dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -Ev '^\./(usr(/.*)?)?$' || true)"
[ -z "$outside" ] || fail "files outside /usr: $outside"

# ------------------------------------------------------------------ contents
root="$work/root"
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/varnelo"
[ -x "$binary" ] || fail "usr/bin/varnelo missing or not executable"
file -b "$binary" | grep -q '^ELF' || fail "usr/bin/varnelo is not an ELF program"

desktop="$root/usr/share/applications/$app_id.desktop"
autostart="$root/usr/share/doc/varnelo/examples/varnelo-autostart.desktop"
copyright="$root/usr/share/doc/varnelo/copyright"
for f in "$desktop" "$autostart" "$copyright"; do
    [ -f "$f" ] || fail "${f#"$root"/} missing"
done
for f in "$desktop" "$autostart"; do
    [ -f "$f" ] && { desktop-file-validate "$f" || fail "${f#"$root"/} is not a valid desktop entry"; }
done
key() { sed -n "s/^$1=//p" "$2"; }
if [ -f "$desktop" ]; then
    [ "$(key Exec "$desktop")" = varnelo ] || fail "desktop entry runs '$(key Exec "$desktop")'"
    [ "$(key Icon "$desktop")" = "$app_id" ] || fail "desktop entry icon is '$(key Icon "$desktop")'"
fi
[ -f "$copyright" ] && { head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "copyright is not in the machine-readable format"; }

# The systemd user unit: installed where the user manager looks, valid for systemd, and
# restarting the shell only after a failure (an operator's exit, status 0, stays an exit).
unit="$root/usr/lib/systemd/user/varnelo.service"
if [ -f "$unit" ]; then
    unit_key() { sed -n "/^\[$1\]/,/^\[/s/^$2=//p" "$unit"; }
    [ "$(unit_key Service ExecStart)" = /usr/bin/varnelo ] || fail "the unit runs '$(unit_key Service ExecStart)'"
    [ "$(unit_key Service Restart)" = on-failure ] || fail "the unit's Restart is '$(unit_key Service Restart)'"
    # The shell tells the user manager it is up and alive; a hung one is restarted.
    [ "$(unit_key Service Type)" = notify ] || fail "the unit's Type is '$(unit_key Service Type)'"
    [ -n "$(unit_key Service WatchdogSec)" ] || fail "the unit has no WatchdogSec"
    [ "$(unit_key Install WantedBy)" = graphical-session.target ] ||
        fail "the unit is wanted by '$(unit_key Install WantedBy)'"
    [ "$(unit_key Unit PartOf)" = graphical-session.target ] || fail "the unit is part of '$(unit_key Unit PartOf)'"
    [ "$(unit_key Unit After)" = graphical-session.target ] || fail "the unit starts after '$(unit_key Unit After)'"
    # Only the shell gets SIGTERM; its engine helpers must not die before it has flushed.
    [ "$(unit_key Service KillMode)" = mixed ] || fail "the unit's KillMode is '$(unit_key Service KillMode)'"
    if command -v systemd-analyze >/dev/null; then
        # The user manager's verifier, on a copy that runs the extracted program (it checks that
        # the command exists); any complaint, even one it only warns about, fails the check.
        mkdir -p "$work/unit" "$work/runtime"
        chmod 700 "$work/runtime"
        sed "s|^ExecStart=/usr/bin/varnelo\$|ExecStart=$binary|" "$unit" >"$work/unit/varnelo.service"
        if ! verify="$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify \
            "$work/unit/varnelo.service" 2>&1)" || [ -n "$verify" ]; then
            fail "systemd-analyze verify: $verify"
        fi
    fi
else
    fail "usr/lib/systemd/user/varnelo.service missing"
fi

for size in 16 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    if [ -f "$icon" ]; then
        # ImageMagick 7 (Debian 13) adds the channel count: "srgba 4.0".
        got="$(identify -format '%wx%h %[channels]' "$icon" | sed 's/ [0-9.]*$//')"
        [ "$got" = "${size}x${size} srgba" ] || fail "${icon#"$root"/} is $got"
    else
        fail "${icon#"$root"/} missing"
    fi
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "scalable icon missing"

# ------------------------------------------------------------------ run the packaged program
[ -n "${DISPLAY:-}" ] || die "DISPLAY is not set: the program needs an X display"
wmctrl -m >/dev/null 2>&1 || die "no EWMH window manager on $DISPLAY"

home="$work/home"
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
run_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_CACHE_HOME="$home/.cache")
# Chromium's sandbox refuses to start as root.
[ "$(id -u)" -ne 0 ] || run_env+=(QTWEBENGINE_DISABLE_SANDBOX=1)

started=$SECONDS
env "${run_env[@]}" "$binary" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
deadline=$((SECONDS + 60))
while [ -z "$window" ]; do
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; die "the program ended before showing its window"; }
    ((SECONDS < deadline)) || { cat "$work/app.log" >&2; die "no window titled 'Varnelo' after 60 s"; }
    window="$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Varnelo$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] || sleep 0.2
done
echo "window $window is up after $((SECONDS - started)) s"

# The desktop entry is matched to the running window by its WM_CLASS class part.
wm_class="$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\2/p')"
if [ -f "$desktop" ]; then
    [ "$wm_class" = "$(key StartupWMClass "$desktop")" ] ||
        fail "window class '$wm_class' does not match StartupWMClass '$(key StartupWMClass "$desktop")'"
fi
# The window icon is the 256 px image compiled into the program: width and height lead the
# property's first image.
icon_size="$(xprop -id "$window" -notype 32c _NET_WM_ICON | sed -n 's/^_NET_WM_ICON = \([0-9]*\), \([0-9]*\),.*/\1x\2/p')"
[ "$icon_size" = 256x256 ] || fail "the window's icon is '${icon_size:-missing}', expected 256x256"

wmctrl -i -c "$window"
deadline=$((SECONDS + 30))
while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS < deadline)) || { cat "$work/app.log" >&2; die "the program did not end within 30 s of closing its window"; }
    sleep 0.1
done
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { cat "$work/app.log" >&2; fail "the program ended with status $status"; }

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
