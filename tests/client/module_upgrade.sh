#!/usr/bin/env bash
# The dashboard module as the real program loads it, from a copy of build/bin under Xvfb, in the test's
# network namespace (in_test_namespace.sh), where a default route lets the network check pass. Cases:
#   replaced  the module is replaced on disk (as an upgrade does) after the program started: Start still
#             brings the dashboard, from the module the program started with (the server starts)
#   missing   there is no module beside the program: Start says the dashboard could not be loaded
#
#   module_upgrade.sh BUILD_DIR
set -euo pipefail
build="$1"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
scratch="$(mktemp -d)"
xvfb_pid=""
app_pid=""
server_pid=""
stop_app() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  app_pid=""
  server_pid=""
}
cleanup() {
  stop_app
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$scratch/app.log" ] && cat "$scratch/app.log" >&2
  exit 1
}

ip route replace default via 10.77.0.2

source "$(dirname "${BASH_SOURCE[0]}")/../lib/own_xvfb.sh"
own_xvfb "$scratch"
export DISPLAY="$display" QT_QPA_PLATFORM=xcb

# Waits (at most 20 s, against a hang) until the command succeeds.
wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "norva-desktop ended"
    sleep 0.2
  done
  return 1
}
logged() { grep -q "$1" "$scratch/app.log"; }

# Starts the program in $scratch/app, shows its window, then runs $1 and presses Start (Tab walks
# Minimize, Close, Start).
start_and_press() {
  local home="$scratch/home-$2"
  mkdir -p "$home"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home" "$scratch/app/norva-desktop" \
    >"$scratch/app.log" 2>&1 &
  app_pid=$!
  local window=""
  wait_for eval 'window="$(xdotool search --onlyvisible --name "^NorvaBox$" 2>/dev/null | head -n1)"; [ -n "$window" ]' ||
    fail "$2: no window"
  "$1"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  # The X server hands the keys to the window in order; nothing to wait for between them.
  xdotool key --window "$window" Tab Tab Tab Return
}

replace_module() {
  printf 'not a library\n' >"$scratch/app/new.so"
  mv "$scratch/app/new.so" "$scratch/app/norva-dashboard.so"
}
leave_as_it_is() { :; }

for case in replaced missing; do
  rm -rf "$scratch/app"
  mkdir -p "$scratch/app"
  cp "$build/bin/norva-desktop" "$build/bin/server.exe" "$scratch/app/"
  if [ "$case" = replaced ]; then
    cp "$build/bin/norva-dashboard.so" "$scratch/app/"
    start_and_press replace_module "$case"
    wait_for logged "Server started with PID" || fail "$case: Start did not bring the dashboard"
    server_pid="$(sed -n 's/.*Server started with PID: \([0-9]*\).*/\1/p' "$scratch/app.log" | head -n1)"
    grep -q "norva-dashboard.so (deleted)" "/proc/$app_pid/maps" ||
      fail "$case: the program did not load the module it started with"
    logged "could not be loaded" && fail "$case: the replaced module was read"
  else
    start_and_press leave_as_it_is "$case"
    wait_for logged "The dashboard could not be loaded: .*norva-dashboard.so" ||
      fail "$case: no word that the dashboard could not be loaded"
    logged "Server started" && fail "$case: a server started without the dashboard"
  fi
  echo "PASS: $case"
  stop_app
done
