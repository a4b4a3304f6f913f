#!/bin/sh
# Runs a test on an X display of its own with a tray host (trayer), so tray icons and their messages are
# real. No session bus: Qt then shows a message as its own balloon beside the icon, which the test can see.
# Exit 77 (skipped) when Xvfb or trayer is missing.
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }
command -v trayer >/dev/null 2>&1 || { echo "SKIP: trayer is not installed"; exit 77; }
display=":$((200 + $$ % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY="$display" trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 28 \
  >/dev/null 2>&1 &
tray=$!
sleep 1
unset DBUS_SESSION_BUS_ADDRESS
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$tray" "$xvfb" 2>/dev/null
wait "$tray" "$xvfb" 2>/dev/null
exit $status
