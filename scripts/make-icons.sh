#!/usr/bin/env bash
# Regenerates the raster icons in shell/icons/ from the two vector sources there.
# The outputs are committed; the build only reads them. Run again after changing an .svg.
#   icon.svg     the icon: scalable, and every raster size from 32 px up
#   icon-16.svg  the same drawing on the 16-pixel grid, for the 16 px images
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail

icons="$(cd "$(dirname "$0")/../shell/icons" && pwd)"
app_id=com.tessivar.varnelo
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# At 48 px one drawing unit is 1.5 px and the 3 px vertical strokes would straddle pixel
# edges; a third of a unit to the right puts them on whole pixels.
sed 's/translate(4 4)/translate(4.3333 4)/' "$icons/icon.svg" >"$work/icon-48.svg"
grep -q 'translate(4.3333 4)' "$work/icon-48.svg"

# rsvg-convert always writes 8-bit RGBA and no time stamps, so the outputs only change
# when a drawing does.
render() { # size output
    local source="$icons/icon.svg"
    case "$1" in
        16) source="$icons/icon-16.svg" ;;
        48) source="$work/icon-48.svg" ;;
    esac
    rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$source"
}

for size in 16 32 48 64 128 256; do
    render "$size" "$work/$size.png"
done

# Window icon, compiled into the program.
cp "$work/256.png" "$icons/icon-256.png"

# Windows: largest first; the 256 px image is stored PNG-compressed, the others as 32-bit
# bitmaps with alpha, as the ICO writer does by default.
convert "$work/256.png" "$work/64.png" "$work/48.png" "$work/32.png" "$work/16.png" \
    "$icons/icon.ico"

# Linux: the freedesktop icon theme layout, installed under share/icons/hicolor.
for size in 16 32 48 64 128 256; do
    mkdir -p "$icons/hicolor/${size}x${size}/apps"
    cp "$work/$size.png" "$icons/hicolor/${size}x${size}/apps/$app_id.png"
done
mkdir -p "$icons/hicolor/scalable/apps"
cp "$icons/icon.svg" "$icons/hicolor/scalable/apps/$app_id.svg"

echo "icons written to $icons"
