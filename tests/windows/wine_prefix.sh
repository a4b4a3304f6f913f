#!/bin/sh
# Makes this run's wine prefix and keeps its wine server up for a few minutes, so that every test's wine64
# starts against a warm one. Headless: no display, and no Mono or Gecko installers (WINEDLLOVERRIDES).
set -e
prefix="$1"
wine64="$2"
mkdir -p "$prefix"
# The server's own output must not hold the test's pipe open after the test ends.
"$(dirname "$wine64")/wineserver" -p 300 </dev/null >/dev/null 2>&1 || true # one may run already
"$wine64" wineboot -i >"$prefix/wineboot.log" 2>&1 || { cat "$prefix/wineboot.log"; exit 1; }
# A Windows program runs in it.
"$wine64" cmd /c echo wine ready 2>/dev/null | tr -d '\r'
