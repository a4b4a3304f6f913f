#!/bin/sh
# Renders the hand-drawn SVG sources in assets/svg/ to the PNGs the app embeds.
# The height follows each drawing's aspect ratio. Safe to re-run: outputs are overwritten.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
svg_dir="$root/assets/svg"
out_dir="$root/assets/images"

if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render_assets.sh: rsvg-convert not found (install librsvg2-bin)" >&2
    exit 1
fi

# source svg | output png (relative to assets/images) | on-screen width in logical pixels.
# Each picture comes twice: NAME.png at its on-screen width, for 100 %, and NAME@2x.png at twice that, for
# scales above 100 %; the client loads the one the screen needs (a 2x picture at 100 % would cost four
# times the memory and a downscale on every paint).
render() {
    src="$svg_dir/$1"
    dst="$out_dir/$2"
    mkdir -p "$(dirname "$dst")"
    rsvg-convert --width "$3" --keep-aspect-ratio --format png --output "$dst" "$src"
    double="${dst%.png}@2x.png"
    rsvg-convert --width "$(( $3 * 2 ))" --keep-aspect-ratio --format png --output "$double" "$src"
    echo "rendered svg/$1 -> images/$2 ($3 px wide) and its @2x"
}

render logo.svg   logos/logo.png         170
render link.svg   link.png               14
render bg1.svg    bg1.png                425
render win-pc.svg devices/win-pc.png     255
render phone3.svg devices/phone3.png     94
render power.svg  icons/power.png        34
render upload.svg icons/upload.png       42
render file.svg   icons/file.png         85
