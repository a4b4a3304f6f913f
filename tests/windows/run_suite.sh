#!/usr/bin/env bash
# Runs one QtTest suite built for Windows under wine from its own folder (where its DLLs and plugins lie)
# and shows its report. Platform "offscreen" (default), or "windows": Qt's real Windows platform, on a
# private Xvfb display without a window manager, for the window-system requests a window of its own needs.
# Wine hands no QT_* variable to the program, so cmd.exe sets it there; the report goes through a file, as
# QtTest's console output does not reach us through wine.
# Usage: run_suite.sh <wine64> <suite.exe> [offscreen|windows]
set -u
wine64="$1"
program="$2"
platform="${3:-offscreen}"
cd "$(dirname "$program")" || exit 1
name="$(basename "$program" .exe)"
report="$(mktemp "${TMPDIR:-/tmp}/$name.XXXXXX.txt")"
xvfb=
if [ "$platform" = windows ]; then
  numberfile="$report.display"
  Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$numberfile" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$numberfile" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -d '\n' <"$numberfile")"
  rm -f "$numberfile"
  # A prefix of its own, made with this display: wine's desktop draws on the display it started with.
  export WINEPREFIX="$WINEPREFIX-$name"
  mkdir -p "$WINEPREFIX"
  "$wine64" wineboot -i >/dev/null 2>&1 || echo "wineboot failed in $WINEPREFIX" >&2
fi
"$wine64" cmd /c "set QT_QPA_PLATFORM=$platform&& $name.exe -o Z:$(echo "$report" | tr / '\\'),txt"
status=$?
if [ -n "$xvfb" ]; then
  "$(dirname "$wine64")/wineserver" -k 2>/dev/null
  "$(dirname "$wine64")/wineserver" -w
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
fi
cat "$report"
rm -f "$report"
exit $status
