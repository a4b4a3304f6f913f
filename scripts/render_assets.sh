#!/bin/sh
# Renders the hand-drawn SVG sources in assets/svg/ to the PNGs the app embeds.
# PNGs are rendered at twice their on-screen width so they stay sharp on HiDPI displays;
# the height follows each drawing's aspect ratio. Safe to re-run: outputs are overwritten.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
svg_dir="$root/assets/svg"
out_dir="$root/assets/images"

if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render_assets.sh: rsvg-convert not found (install librsvg2-bin)" >&2
    exit 1
fi

# source svg | output png (relative to assets/images) | pixel width (2x display width)
render() {
    src="$svg_dir/$1"
    dst="$out_dir/$2"
    mkdir -p "$(dirname "$dst")"
    rsvg-convert --width "$3" --keep-aspect-ratio --format png --output "$dst" "$src"
    echo "rendered svg/$1 -> images/$2 ($3 px wide)"
}

render logo.svg   logos/logo.png         340
render link.svg   link.png               28
render bg1.svg    bg1.png                850
render win-pc.svg devices/win-pc.png     510
render phone3.svg devices/phone3.png     187
render power.svg  icons/power.png        68
render upload.svg icons/upload.png       84
render file.svg   icons/file.png         170
