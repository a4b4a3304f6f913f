#!/usr/bin/env bash
# Regenerates the icon font the client embeds: Material Icons (assets/fonts) cut down to the icons the client
# draws, the code points of `namespace icons` in src/client/system/styles.h, without the ligature tables
# (the client draws by code point). The font engine reads a registered font whole, and the full font is
# 348 KB of ligatures and icons never drawn. The result is committed; run this after adding an icon there.
# Needs Debian's fonttools (apt-get install fonttools).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_font="$here/assets/fonts/MaterialIcons-Regular.ttf"
out="$here/assets/fonts/subset/MaterialIcons-Regular.ttf"

# Debian's python, whatever other python comes first on PATH.
if ! /usr/bin/python3 -c 'import fontTools' 2>/dev/null; then
  echo "fonttools is missing: apt-get install --no-install-recommends fonttools" >&2
  exit 1
fi

# `inline constexpr char16_t name = 0xe5e1;` lines between `namespace icons {` and its end.
unicodes="$(sed -n '/^namespace icons {/,/^} \/\/ namespace icons/p' "$here/src/client/system/styles.h" |
  sed -n 's/^inline constexpr char16_t [A-Za-z0-9_]* = 0x\([0-9a-fA-F]*\);.*/U+\1/p' | paste -sd, -)"
[ -n "$unicodes" ] || { echo "no icon code points found in styles.h" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
/usr/bin/python3 -m fontTools.subset "$source_font" --unicodes="$unicodes" --layout-features='' --output-file="$out"
echo "$out: $(stat -c %s "$out") bytes, code points $unicodes"
