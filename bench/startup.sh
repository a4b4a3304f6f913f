#!/usr/bin/env bash
# Start-up benchmark of the desktop client against an anchor, a bare frameless 850x550 Qt Widgets window
# (bench/bare_window.cpp, target bench_bare_window). For each program it measures
#   - the time from launch to a visible window (ms): the client's "NorvaBox", the anchor's "BareWindow";
#   - its resident memory (VmRSS, MiB) 3 s after that window became visible,
# and prints every run, the medians and the ratios client / bare. Prints figures only; no thresholds.
#
#   bench/startup.sh [RUNS] [CLIENT_BINARY]
#
#   RUNS            counted runs of each program, default 7 (also env RUNS); medians want at least 7
#   CLIENT_BINARY   the client to measure, default build/bin/norva-desktop (also env CLIENT); any build
#                   works, e.g. a copy of an older one, to compare builds. When it starts server.exe (on
#                   Start, not at start-up) it takes the one beside it, else it extracts its embedded copy.
#   env BARE        the anchor, default bench_bare_window beside the client, then build/bin/
#   env SETTLE_S    seconds between the visible window and the memory reading, default 3
#   env TIMEOUT_S   seconds a program may take to show its window, default 30
#   env NORVA_BARE_TEXT=1  the anchor also draws one line of text (see bench/bare_window.cpp): the
#                   text system's own start-up then counts on both sides
#   env KEEP_LOGS=1 keep the work folder (the programs' output) and say where it is
#
# Build the anchor with the main build (ninja -C build bench_bare_window) or on its own:
#   cmake -S bench -B /tmp/bench-build -G Ninja && cmake --build /tmp/bench-build -j1
#   BARE=/tmp/bench-build/bin/bench_bare_window bench/startup.sh
#
# How it runs: one private Xvfb (a free display, chosen by Xvfb itself), no window manager. One warm-up
# pair that is not counted (page cache, font cache), then the two programs in turn, client, bare, client,
# bare ..., so a drift of the machine's speed hits both alike. Each run gets QT_QPA_PLATFORM=xcb and the
# same fresh XDG_CONFIG_HOME (the user's own settings are neither read nor written). After each run the
# program is ended (TERM, then KILL after 2 s) and so is every server.exe that the client started: they
# are recognised by a marker in their environment, which the client passes on to the server it starts,
# so a server.exe of anything else running on the machine (a test suite, say) is left alone.
#
# Resolution of the time to a visible window: no polling. A single `xev -root -event substructure` stays
# connected to the X server for the whole benchmark, and the X server sends it a MapNotify as soon as
# a top-level window is mapped (without a window manager a mapped top-level window is viewable, which
# is what `xdotool search --onlyvisible` checks). The start time is taken in this shell right before the
# program is forked, the end time when xev's MapNotify line is read ($EPOCHREALTIME, microseconds).
# The end is late by xev's wake-up plus one pipe read, well under 1 ms on an idle machine and a few ms
# on a busy one; the start is early by the fork and exec of the program, which both programs pay alike.
# Quote the figures to the millisecond. (Polling `xdotool search` instead costs a fork, an exec and an X
# round trip per look, tens of ms on a small loaded machine, and `xdotool search --sync` looks only
# every 500 ms.) Only after the time is taken, the window is checked to be the program's: its id must be
# among those of `xdotool search --onlyvisible --name '^TITLE$'`.
set -euo pipefail
export LC_NUMERIC=C # a decimal point in $EPOCHREALTIME and in the figures

root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-${RUNS:-7}}"
client="${2:-${CLIENT:-$root/build/bin/norva-desktop}}"
settle="${SETTLE_S:-3}"
timeout_s="${TIMEOUT_S:-30}"
client_title='NorvaBox'
bare_title='BareWindow'

die() {
    echo "startup.sh: $*" >&2
    exit 1
}

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive whole number, not '$runs'"
[[ "$settle" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "SETTLE_S must be a number of seconds, not '$settle'"
[[ "$timeout_s" =~ ^[1-9][0-9]*$ ]] || die "TIMEOUT_S must be a whole number of seconds, not '$timeout_s'"
[[ -f "$client" && -x "$client" ]] || die "no client program at $client (build it, or pass CLIENT_BINARY)"
client="$(cd "$(dirname "$client")" && pwd)/$(basename "$client")"
if [[ -n "${BARE:-}" ]]; then
    bare="$BARE"
elif [[ -x "$(dirname "$client")/bench_bare_window" ]]; then
    bare="$(dirname "$client")/bench_bare_window"
else
    bare="$root/build/bin/bench_bare_window"
fi
[[ -f "$bare" && -x "$bare" ]] || die "no anchor program at $bare: build the target bench_bare_window
  (ninja -C build bench_bare_window, or cmake -S bench -B /tmp/bench-build -G Ninja &&
  cmake --build /tmp/bench-build -j1) and pass it as BARE=/tmp/bench-build/bin/bench_bare_window"
((runs >= 7)) || echo "note: $runs runs; medians of fewer than 7 runs are not worth quoting" >&2

# Tools: Xvfb (xvfb), xev and xprop (x11-utils), xdotool; installed with apt-get when missing.
missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xev >/dev/null && command -v xprop >/dev/null || missing+=(x11-utils)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v stdbuf >/dev/null || missing+=(coreutils)
if ((${#missing[@]})); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    echo "installing ${missing[*]}" >&2
    { "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
        { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null; }; } ||
        die "could not install ${missing[*]} (apt-get install ${missing[*]})"
fi

if [[ ! -e "$(dirname "$client")/server.exe" ]]; then
    echo "note: no server.exe beside $client: the client extracts its embedded copy on every start" >&2
fi
if command -v ss >/dev/null && ss -Hltn 'sport = :8000' 2>/dev/null | grep -q .; then
    echo "note: port 8000 is already taken on this machine: a server.exe that the client starts cannot" \
        "listen there" >&2
fi

work="$(mktemp -d /tmp/norva-startup.XXXXXX)"
xvfb_pid=""
xev_pid=""
prog_pid=""
marker_value="$$-$RANDOM"
marker="NORVA_STARTUP_BENCH=$marker_value"

# The server.exe processes started by the client under this benchmark: they carry the marker.
own_servers() {
    local pid
    for pid in $(pgrep -x server.exe || true); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "$marker"; then
            echo "$pid"
        fi
    done
}

# Ends the given processes: TERM, then KILL after 2 s; returns once they are gone.
end_processes() {
    local pid i
    (($#)) || return 0
    kill -TERM "$@" 2>/dev/null || true
    for ((i = 0; i < 200; i++)); do
        for pid in "$@"; do
            kill -0 "$pid" 2>/dev/null && break
            pid=""
        done
        [[ -z "$pid" ]] && return 0
        sleep 0.01
    done
    kill -KILL "$@" 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [[ -n "$prog_pid" ]]; then
        end_processes "$prog_pid"
        wait "$prog_pid" 2>/dev/null || true
    fi
    # shellcheck disable=SC2046
    end_processes $(own_servers)
    [[ -n "$xev_pid" ]] && end_processes "$xev_pid"
    [[ -n "$xvfb_pid" ]] && end_processes "$xvfb_pid"
    if [[ "${KEEP_LOGS:-0}" == 1 ]]; then
        echo "programs' output kept in $work" >&2
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A private X server on a display number that Xvfb picks itself (-displayfd), so it never collides.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 1000; i++)); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(tail -3 "$work/xvfb.log")"
    sleep 0.01
done
display_number="$(tr -dc '0-9' <"$work/display")"
[[ -n "$display_number" ]] || die "Xvfb did not say its display within 10 s"
export DISPLAY=":$display_number"

# The watcher: every top-level window's creation, mapping and destruction (substructure), one event in
# a few lines; root property changes too, only to learn when it listens: it prints nothing before.
coproc XEV { exec stdbuf -oL xev -root -event substructure -event property 2>&1; }
# shellcheck disable=SC2153 # set by coproc
xev_pid=$XEV_PID
exec {xev_out}<&"${XEV[0]}"
listening=""
for ((i = 0; i < 100 && !listening; i++)); do
    kill -0 "$xev_pid" 2>/dev/null || die "xev did not start"
    xprop -root -format _NORVA_STARTUP_PROBE 8s -set _NORVA_STARTUP_PROBE "$i" 2>/dev/null || true
    while IFS= read -r -t 0.1 -u "$xev_out" line; do
        [[ "$line" == PropertyNotify* ]] && listening=1
    done
done
[[ -n "$listening" ]] || die "xev did not start listening on $DISPLAY"

export XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Reads and drops whatever the watcher has said so far.
drain_events() {
    local line
    while IFS= read -r -t 0.05 -u "$xev_out" line; do :; done
    return 0
}

# One run: launches PROGRAM, waits for its visible window titled TITLE, waits SETTLE_S, reads its
# VmRSS, ends it. Sets run_ms, run_rss_kib and run_server_kib (the servers it started, 0 when none).
measure() {
    local program="$1" title="$2" log="$3"
    local line window="" started now deadline ids elapsed_us rss server_rss pid
    run_ms="" run_rss_kib="" run_server_kib=0 run_servers=0
    drain_events

    started=$EPOCHREALTIME
    QT_QPA_PLATFORM=xcb NORVA_STARTUP_BENCH="$marker_value" "$program" >"$log" 2>&1 &
    prog_pid=$!
    started=${started//[!0-9]/}
    deadline=$((started + timeout_s * 1000000))

    while :; do
        now=$EPOCHREALTIME
        if ((${now//[!0-9]/} >= deadline)); then
            echo "startup.sh: no visible window '$title' from $program within ${timeout_s} s; its output:" >&2
            tail -20 "$log" >&2
            return 1
        fi
        if ! IFS= read -r -t 1 -u "$xev_out" line; then
            if ! kill -0 "$prog_pid" 2>/dev/null; then
                echo "startup.sh: $program ended before showing its window; its output:" >&2
                tail -20 "$log" >&2
                return 1
            fi
            # A second without a window event: is its window there all the same, titled after mapping?
            if [[ -n "$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)" ]]; then
                echo "startup.sh: $program titled its window '$title' only after showing it; this" \
                    "benchmark needs the title set before show()" >&2
                return 1
            fi
            continue
        fi
        [[ "$line" == MapNotify* ]] || continue
        now=$EPOCHREALTIME
        # The next line names the mapped window: "    event 0x..., window 0x400006, override NO".
        IFS= read -r -t 5 -u "$xev_out" line || continue
        [[ "$line" =~ window\ (0x[0-9a-fA-F]+) ]] || continue
        window=$((BASH_REMATCH[1]))
        # Is it the program's window? The same test as `xdotool search --onlyvisible --name`.
        ids="$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null || true)"
        if grep -qxF "$window" <<<"$ids"; then
            break
        fi
    done
    elapsed_us=$((${now//[!0-9]/} - started))
    run_ms="$(awk -v us="$elapsed_us" 'BEGIN { printf "%.1f", us / 1000 }')"

    sleep "$settle"
    kill -0 "$prog_pid" 2>/dev/null || {
        echo "startup.sh: $program ended within ${settle} s of showing its window; its output:" >&2
        tail -20 "$log" >&2
        return 1
    }
    rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$prog_pid/status")"
    [[ -n "$rss" ]] || return 1
    run_rss_kib="$rss"
    for pid in $(own_servers); do
        server_rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)"
        run_server_kib=$((run_server_kib + ${server_rss:-0}))
        run_servers=$((run_servers + 1))
    done

    end_processes "$prog_pid"
    wait "$prog_pid" 2>/dev/null || true
    prog_pid=""
    # shellcheck disable=SC2046
    end_processes $(own_servers)
    return 0
}

median() {
    tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        if (NR % 2) printf "%.10g\n", v[(NR + 1) / 2]; else printf "%.10g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "client: $client"
echo "bare:   $bare"
echo "display $DISPLAY (Xvfb 1920x1080x24, no window manager); $runs runs each after one warm-up pair," \
    "alternated; memory read ${settle} s after the window is visible"
echo

client_ms=() client_rss=() bare_ms=() bare_rss=() server_kib=() ratio_ms=() ratio_rss=()
servers_seen=0
printf '%-7s %-6s %11s %10s   %s\n' run program visible_ms VmRSS_MiB "server.exe started by the client"
for ((run = 0; run <= runs; run++)); do
    label="$run"
    ((run == 0)) && label="warm-up"
    measure "$client" "$client_title" "$work/client-$run.log" || die "client run $label failed"
    c_ms="$run_ms" c_rss="$run_rss_kib" c_server="$run_server_kib"
    servers="none"
    ((run_servers == 0)) || servers="$run_servers, VmRSS $(mib "$c_server") MiB (not counted)"
    printf '%-7s %-6s %11s %10s   %s\n' "$label" client "$c_ms" "$(mib "$c_rss")" "$servers"
    measure "$bare" "$bare_title" "$work/bare-$run.log" || die "bare run $label failed"
    b_ms="$run_ms" b_rss="$run_rss_kib"
    printf '%-7s %-6s %11s %10s\n' "$label" bare "$b_ms" "$(mib "$b_rss")"
    ((run == 0)) && continue
    servers_seen=$((servers_seen + run_servers))
    client_ms+=("$c_ms") client_rss+=("$c_rss") bare_ms+=("$b_ms") bare_rss+=("$b_rss")
    server_kib+=("$c_server")
    ratio_ms+=("$(awk -v a="$c_ms" -v b="$b_ms" 'BEGIN { printf "%.4f", a / b }')")
    ratio_rss+=("$(awk -v a="$c_rss" -v b="$b_rss" 'BEGIN { printf "%.4f", a / b }')")
done

m_client_ms="$(median <<<"${client_ms[*]}")"
m_bare_ms="$(median <<<"${bare_ms[*]}")"
m_client_rss="$(median <<<"${client_rss[*]}")"
m_bare_rss="$(median <<<"${bare_rss[*]}")"
range() { tr ' ' '\n' | grep . | sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%s..%s", $1, $2 }'; }
range_mib() {
    tr ' ' '\n' | grep . | sort -g | sed -n '1p;$p' | paste -sd' ' |
        awk '{ printf "%.1f..%.1f", $1 / 1024, $2 / 1024 }'
}

echo
echo "medians of $runs runs [min..max]:"
printf '  time to a visible window   client %7.1f ms    bare %7.1f ms    [client %s, bare %s]\n' \
    "$m_client_ms" "$m_bare_ms" "$(range <<<"${client_ms[*]}")" "$(range <<<"${bare_ms[*]}")"
printf '  VmRSS %s s later            client %7s MiB   bare %7s MiB   [client %s, bare %s]\n' "$settle" \
    "$(mib "$m_client_rss")" "$(mib "$m_bare_rss")" "$(range_mib <<<"${client_rss[*]}")" \
    "$(range_mib <<<"${bare_rss[*]}")"
if ((servers_seen)); then
    printf '  server.exe started by the client, not counted above: VmRSS %s MiB\n' \
        "$(mib "$(median <<<"${server_kib[*]}")")"
else
    echo "  the client started no server.exe during its runs"
fi
echo "ratios client / bare, of the medians [median of the ratios run pair by run pair]:"
awk -v a="$m_client_ms" -v b="$m_bare_ms" -v p="$(median <<<"${ratio_ms[*]}")" \
    'BEGIN { printf "  time to a visible window   %.2f   [%.2f]\n", a / b, p }'
awk -v a="$m_client_rss" -v b="$m_bare_rss" -v p="$(median <<<"${ratio_rss[*]}")" \
    'BEGIN { printf "  resident memory            %.2f   [%.2f]\n", a / b, p }'
