#!/bin/sh
# Runs a test on an X display of its own with a tray host (trayer), so tray icons and their messages are
# real. No session bus: Qt then shows a message as its own balloon beside the icon, which the test can see.
# The test is told to expect a tray (NORVA_EXPECT_TRAY=1). Exit 77 (skipped) when Xvfb or trayer is missing.
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }
command -v trayer >/dev/null 2>&1 || { echo "SKIP: trayer is not installed"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "SKIP: xdotool is not installed"; exit 77; }
scratch="$(mktemp -d)"
# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
tries=0
while [ ! -s "$scratch/display" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
[ -s "$scratch/display" ] || { echo "FAIL: Xvfb did not start"; kill "$xvfb" 2>/dev/null; rm -rf "$scratch"; exit 1; }
display=":$(tr -d '\n' <"$scratch/display")"
DISPLAY="$display" trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 28 \
  >/dev/null 2>&1 &
tray=$!
# Up when its panel is on the display.
tries=0
until DISPLAY="$display" xdotool search --name '^panel$' >/dev/null 2>&1 || [ $tries -ge 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
unset DBUS_SESSION_BUS_ADDRESS
DISPLAY="$display" QT_QPA_PLATFORM=xcb NORVA_EXPECT_TRAY=1 "$@"
status=$?
kill "$tray" "$xvfb" 2>/dev/null
wait "$tray" "$xvfb" 2>/dev/null
rm -rf "$scratch"
exit $status
