#!/usr/bin/env bash
# What the dashboard costs while nothing happens: the app started under a private Xvfb display, Start
# pressed, the dashboard up with its server on and no phone, and SCREEN opened from it. Over
# SECONDS it prints the client's CPU seconds per minute, its wake-ups per second (the context switches of all
# its threads, from /proc) and, over a second period of the same length, its system calls per second
# (strace -c -f, which slows what it counts); the companion server's wake-ups beside them.
#
#   bench/idle_dashboard.sh [BIN_DIR] [SECONDS] [SCREEN]     BIN_DIR holds norva-desktop and server.exe
#                                                            (build/bin); SCREEN: dashboard (the default),
#                                                            connect (Connect a Phone), text, send, opened
#                                                            by a click on its tile
#
# QT_SCALE_FACTOR=1.5 in the environment runs it at 150 %.
#
# Run it against two builds to compare them. The app's server listens on port 8000, which must be free.
# Needs Xvfb, xdotool, ImageMagick (import, convert), curl, strace.
set -euo pipefail
export LC_ALL=C
bin="$(cd "${1:-build/bin}" && pwd)"
seconds="${2:-30}"
screen="${3:-dashboard}"
# The screen's tile on the dashboard, from the window's top right corner, in thousandths of the window's
# width (the layout scales with it): the tiles stand in a column at its right.
case "$screen" in
    dashboard) tile="" ;;
    connect) tile=447 ;;
    text) tile=514 ;;
    send) tile=581 ;;
    *) echo "unknown screen '$screen' (dashboard, connect, text, send)" >&2; exit 2 ;;
esac
scratch="$(mktemp -d)"
app_pid="" xvfb_pid="" server_pid=""
finish() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap finish EXIT

# A display of our own, and a profile of our own (settings, Desktop/Norvadrop Received).
exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$scratch/display")"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
mkdir -p "$HOME"

"$bin/norva-desktop" >"$scratch/app.log" 2>&1 &
app_pid=$!
xdotool search --sync --onlyvisible --name '^NorvaBox$' >/dev/null
sleep 1
# The Start button is the start page's solid teal box: the row with the longest run of teal, its middle.
import -window root "$scratch/start.png"
read -r x y < <(convert "$scratch/start.png" txt:- | awk -F'[,: ]+' '/#009688/ { n[$2]++; sx[$2] += $1 }
    END { for (row in n) if (n[row] > best) { best = n[row]; y = row }; printf "%d %d\n", sx[y] / n[y], y }')
xdotool mousemove "$x" "$y" click 1
for _ in $(seq 100); do
    curl -fs -o /dev/null http://127.0.0.1:8000/get_files && break
    sleep 0.2
done
curl -fs -o /dev/null http://127.0.0.1:8000/get_files || { import -window root "${NORVA_BENCH_SHOT:-/dev/null}" 2>/dev/null; echo "the dashboard's server did not come up" >&2; exit 1; }
server_pid="$(sed -n 's/^server_pid=//p' "$XDG_CONFIG_HOME"/*/*.conf 2>/dev/null | head -n 1)"
sleep 3 # the dashboard settles: first looks, animations
if [ -n "$tile" ]; then
    window="$(xdotool search --onlyvisible --name '^NorvaBox$' | tail -n 1)"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove "$((X + WIDTH - WIDTH * 67 / 1000))" "$((Y + WIDTH * tile / 1000))" click 1
fi
sleep 3 # the screen settles: its slide, its first look at the server
# NORVA_BENCH_SHOT=FILE keeps a picture of the settled screen (or of the screen where it failed).
if [ -n "${NORVA_BENCH_SHOT:-}" ]; then import -window root "$NORVA_BENCH_SHOT"; fi

cpu() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
# "thread-id switches" for every thread of process $1 (the app by default) now: a thread that ends between
# two readings must not count back.
switches() {
    for task in /proc/"${1:-$app_pid}"/task/*; do
        awk -v tid="${task##*/}" '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print tid, n }' \
            "$task/status" 2>/dev/null || true
    done
}
ticks="$(getconf CLK_TCK)"
cpu0="$(cpu)"
switches >"$scratch/switches0"
[ -n "$server_pid" ] && switches "$server_pid" >"$scratch/server0"
sleep "$seconds"
cpu1="$(cpu)"
switches >"$scratch/switches1"
[ -n "$server_pid" ] && switches "$server_pid" >"$scratch/server1"
# Per thread: what it did since the first reading (all of it for a thread born meanwhile).
woken="$(awk 'NR == FNR { before[$1] = $2; next } { n += $2 - ($1 in before ? before[$1] : 0) } END { print n + 0 }' \
    "$scratch/switches0" "$scratch/switches1")"
strace -c -f -p "$app_pid" -o "$scratch/strace.txt" 2>/dev/null &
strace_pid=$!
sleep "$seconds"
kill -INT "$strace_pid" && wait "$strace_pid" 2>/dev/null || true
calls="$(awk '$NF == "total" { print $(NF-2) }' "$scratch/strace.txt")"

server_woken=""
if [ -n "$server_pid" ] && [ -s "$scratch/server1" ]; then
    server_woken="$(awk 'NR == FNR { before[$1] = $2; next } { n += $2 - ($1 in before ? before[$1] : 0) } END { print n + 0 }' \
        "$scratch/server0" "$scratch/server1")"
fi

echo "build: $bin"
echo "screen: $screen"
awk -v c="$((cpu1 - cpu0))" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "CPU: %.2f s a minute\n", c / t * 60 / s }'
awk -v w="$woken" -v s="$seconds" 'BEGIN { printf "wake-ups: %.1f a second\n", w / s }'
awk -v n="${calls:-0}" -v s="$seconds" 'BEGIN { printf "system calls: %.1f a second\n", n / s }'
if [ -n "$server_woken" ]; then
    awk -v w="$server_woken" -v s="$seconds" 'BEGIN { printf "server wake-ups: %.1f a second\n", w / s }'
fi
