#!/usr/bin/env bash
# The Windows ZIP package (cpack -G ZIP in the client's Windows build), unpacked into a scratch folder and
# started under wine on a private X display: the window shows from the unpacked folder alone, with Qt
# gathered beside it as windeployqt lays it out, server.exe beside it, and the server launched from there.
# The NSIS installer has a test of its own (installer.sh).
# Usage: package_zip.sh <Windows build folder of the client> <artifacts>
# Needs NORVA_WINE64, WINEPREFIX.
set -euo pipefail
build="$1"
artifacts="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/gui_harness.sh"

trap finish_gui_test EXIT

cd "$build"
rm -f norva-desktop-*-win64.zip
cpack -G ZIP >"$artifacts/cpack-zip.log" 2>&1 || { cat "$artifacts/cpack-zip.log"; fail "cpack -G ZIP failed"; }
zip="$(ls norva-desktop-*-win64.zip)"
echo "package: $zip ($(stat -c %s "$zip") bytes)"

unpacked="$artifacts/zip-unpacked"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$build/$zip")
folder="$(find "$unpacked" -name norva-desktop.exe -printf '%h\n' | head -n1)"
[ -n "$folder" ] || fail "no norva-desktop.exe in $zip"
for file in server.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6WebSockets.dll \
            libQCoro6Core.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll; do
  [ -f "$folder/$file" ] || fail "$zip lacks $file beside norva-desktop.exe"
done
# Nothing of the build machine's test set-up rides along.
[ ! -e "$folder/platforms/qoffscreen.dll" ] || fail "$zip carries the offscreen platform of the tests"

start_display
use_private_prefix package
(cd "$folder" && exec "$NORVA_WINE64" "$folder/norva-desktop.exe" >"$artifacts/zip-console.txt" 2>"$artifacts/zip-stderr.txt") &
started_pids+=($!)
find_window 120
echo "window from the unpacked package at $win_x,$win_y size ${win_w}x$win_h"
[ "$win_w" -eq 850 ] && [ "$win_h" -eq 550 ] || fail "window is ${win_w}x$win_h, not 850x550"
sleep 1
shot zip-start-page
# The start page is drawn (the teal Start button in the left column), not an empty window.
[ -n "$(column zip-start-page 240 40 540 | longest_run 009688)" ] || fail "the start page is not drawn"
echo "ZIP package under wine: passed"
