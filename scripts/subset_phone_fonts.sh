#!/usr/bin/env bash
# Regenerates the phone page's fonts: Poppins (assets/fonts) cut down to the Latin characters and packed as
# WOFF2, one file per weight the page uses. The results are committed; run this only when the weights or the
# character range change. Installs Debian's fonttools and python3-brotli when they are missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/src/server/phone/fonts"

# Debian's python, whatever other python comes first on PATH.
if ! /usr/bin/python3 -c 'import fontTools, brotli' 2>/dev/null; then
  apt-get update
  apt-get install -y --no-install-recommends fonttools python3-brotli
fi

# Basic Latin, Latin-1 and the punctuation, currency and arrows that Latin text uses: the same range the
# page's @font-face rules declare, so other scripts fall back to the phone's own fonts.
unicodes="U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+2000-206F,U+2074,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD"

mkdir -p "$out"
for pair in 400:Regular 500:Medium 600:SemiBold; do
  weight="${pair%%:*}"
  style="${pair#*:}"
  pyftsubset "$here/assets/fonts/Poppins-$style.ttf" \
    --unicodes="$unicodes" \
    --layout-features='kern,liga,calt,ccmp,locl,mark,mkmk' \
    --flavor=woff2 --no-hinting --desubroutinize \
    --output-file="$out/poppins-$weight.woff2"
  echo "$out/poppins-$weight.woff2: $(stat -c %s "$out/poppins-$weight.woff2") bytes"
done
cp "$here/assets/fonts/Poppins-OFL.txt" "$out/OFL.txt"
