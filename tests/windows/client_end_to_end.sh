#!/usr/bin/env bash
# The Windows client under wine as a user meets it, on a private X display without a window manager:
# the window, the title bar from the Windows metrics, Start with the real `cmd.exe /c ipconfig` (wine's own,
# refused; then an English Windows report), the dashboard launching the real server.exe detached, the link,
# a phone stand-in (the reference socket.io-client) and the text sync screen exchanging texts, the stop with
# taskkill and a second start. State is read from the screen, the registry (the settings store), the
# process list and the server's own status route; screenshots land in <artifacts>.
# Usage: client_end_to_end.sh <folder of norva-desktop.exe> <artifacts>
# Needs NORVA_WINE64, WINEPREFIX, NORVA_NODE, NORVA_CONFORMANCE_DIR.
set -euo pipefail
bin="$1"
artifacts="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/gui_harness.sh"

settings_key='HKCU\Software\Tamsel Technologies\Norva Desktop Client'
teal=009688 green=4CAF50 grey100=F5F5F5 hover=404040
reddish='r > 150 && g < 90 && b < 90' # the error banner, drawn with a shade

trap finish_gui_test EXIT

# The id under "server_pid" in decimal; fails when none is stored. QSettings keeps a 64-bit number as
# REG_QWORD, which wine's `reg query` cannot show: regedit exports it as hex(b) bytes, lowest first.
stored_pid() {
  local exported="$artifacts/settings.reg" bytes value=0 byte i
  rm -f "$exported"
  wine_run regedit /E "$(winepath_of "$exported")" "${settings_key/HKCU/HKEY_CURRENT_USER}" >/dev/null 2>&1 || return 1
  bytes="$(iconv -f UTF-16 -t UTF-8 "$exported" 2>/dev/null | tr -d '\r' |
    sed -n 's/^"server_pid"=hex(b):\([0-9a-f,]*\)$/\1/p')"
  [ -n "$bytes" ] || return 1
  IFS=, read -r -a bytes <<<"$bytes"
  for ((i = ${#bytes[@]} - 1; i >= 0; i--)); do value=$((value * 256 + 16#${bytes[i]})); done
  echo "$value"
}
winepath_of() { echo "Z:${1//\//\\}"; }
server_status_code() {
  curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:8000/api/pc/status || true
}
# The Windows process list, as "<pid> <image>" lines (wine's tasklist lists nothing; its wmic does).
windows_processes() {
  wine_run wmic process get Name,ProcessId 2>/dev/null | iconv -f UTF-16 -t UTF-8 | tr -d '\r' |
    awk '$1 ~ /\.exe$/ { print $2, $1 }'
}
port_8000_free() { ! (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; }

# Another run's server (ours or a Linux one) may hold the port for a moment.
eventually 60 port_8000_free || fail "port 8000 stays in use: another server.exe runs on this machine"

start_display
use_private_prefix end-to-end
echo "display $DISPLAY, wine prefix $WINEPREFIX"

# A settings store without an earlier run's id, and no server of this prefix running.
wine_run reg delete "$settings_key" /v server_pid /f >/dev/null 2>&1 || true
wine_run taskkill /IM server.exe /F >/dev/null 2>&1 || true

# The window-system metrics the title bar must follow (96 DPI: Xvfb's screen), and the work area.
metrics="$(wine_run "$bin/norva_system_metrics.exe" 96 | tr -d '\r')"
echo "Windows title-bar metrics at 96 DPI: $(echo $metrics)"
metric() { echo "$metrics" | awk -v n="$1" '$1 == n { $1 = ""; print substr($0, 2) }'; }
title_height=$(($(metric sizeFrame) + $(metric caption) + $(metric paddedBorder)))
button_width=$((2 * $(metric caption)))

# The client's working folder: where cmd.exe looks for `ipconfig` first.
work="$artifacts/e2e-work"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && exec "$NORVA_WINE64" "$bin/norva-desktop.exe" >"$artifacts/e2e-console.txt" 2>"$artifacts/e2e-stderr.txt") &
started_pids+=($!)

# The window: 850 x 550, centred on the work area the window system reports.
read -r work_left work_top work_right work_bottom <<<"$(metric workArea)"
find_window 120
echo "window $window at $win_x,$win_y size ${win_w}x$win_h; work area $work_left,$work_top to $work_right,$work_bottom"
[ "$win_w" -eq 850 ] && [ "$win_h" -eq 550 ] || fail "window is ${win_w}x$win_h, not 850x550"
[ "$win_x" -eq $((work_left + (work_right - work_left - 850) / 2)) ] &&
  [ "$win_y" -eq $((work_top + (work_bottom - work_top - 550) / 2)) ] ||
  fail "window at $win_x,$win_y is not centred on the work area"

sleep 1 # the first frames
xdotool mousemove --sync $((win_x + 300)) $((win_y + 300))
shot start-page
# The title bar: below the top border (2 device pixels at 96 DPI), rows of its own colour, as many as the
# metrics say; then the page. Read left of the middle, where there is no title text and no picture.
title_colour="$(pixel start-page 300 2)"
run="$(column start-page 300 2 120 | longest_run "$title_colour")"
measured=$((${run#* } - ${run% *} + 1))
echo "title bar: $measured rows of #$title_colour from y ${run% *}; metrics say $title_height"
[ "${run% *}" -eq 2 ] && [ "$measured" -eq "$title_height" ] ||
  fail "title bar is $measured high from y ${run% *}, the metrics say $title_height from y 2"
# The close button, hovered: twice the caption height wide, against the right border.
xdotool mousemove --sync $((win_x + 845)) $((win_y + 5))
sleep 0.5
shot close-hovered
run="$(row close-hovered 4 600 850 | longest_run "$hover")"
[ -n "$run" ] || fail "the close button shows no hover colour"
hovered_width=$((${run#* } - ${run% *} + 1))
echo "close button hovered: x ${run% *} to ${run#* }, $hovered_width wide; metrics say $button_width"
[ "$hovered_width" -eq "$button_width" ] && [ "${run#* }" -eq 848 ] ||
  fail "close button is $hovered_width wide ending at x ${run#* }, expected $button_width ending at 848"
xdotool mousemove --sync $((win_x + 300)) $((win_y + 300))

# The Start button: the teal box in the left column, right of the logo (170 wide from x 40).
run="$(column start-page 240 40 540 | longest_run "$teal")"
[ -n "$run" ] || fail "no Start button on the start page"
start_y=$(((${run% *} + ${run#* }) / 2))
echo "Start button: rows ${run% *} to ${run#* }"

# 1. wine's own ipconfig writes "IPv4 address" and "Default gateway": not an English Windows report.
click 167 "$start_y"
banner_red() {
  shot banner
  [ -n "$(column banner 20 0 60 | longest_run_where "$reddish")" ]
}
eventually 30 banner_red || fail "no error banner after Start with wine's own ipconfig"
shot start-page-not-on-network
run="$(column start-page-not-on-network 20 0 60 | longest_run_where "$reddish")"
echo "error banner: rows ${run% *} to ${run#* }"
[ "$(pixel start-page-not-on-network 240 "$start_y")" = "$teal" ] || fail "the start page did not stay"
! stored_pid >/dev/null || fail "a server was started although the check failed"

# 2. An English Windows report, from ipconfig.bat in the working folder, which cmd.exe finds first.
printf '%s\r\n' '@echo off' 'echo.' 'echo Windows IP Configuration' 'echo.' 'echo.' \
  'echo Ethernet adapter Ethernet:' 'echo.' \
  'echo    Connection-specific DNS Suffix  . : home' \
  'echo    Link-local IPv6 Address . . . . . : fe80::1c2b:3d4e:5f60:7182%%12' \
  'echo    IPv4 Address. . . . . . . . . . . : 192.168.1.23' \
  'echo    Subnet Mask . . . . . . . . . . . : 255.255.255.0' \
  'echo    Default Gateway . . . . . . . . . : 192.168.1.1' >"$work/ipconfig.bat"
sleep 3 # the banner goes

# By keyboard: Tab walks Minimize, Close and Start; the ring (the accent, 2 wide, 2 outside the box, whose
# left edge is at x 40) shows on Start; Enter presses it.
[ "$(pixel start-page-not-on-network 37 "$start_y")" != "$teal" ] || fail "a ring shows before any key"
for _ in 1 2 3; do xdotool key Tab; sleep 0.3; done
sleep 0.5
shot start-page-focus
[ "$(pixel start-page-focus 37 "$start_y")" = "$teal" ] || fail "no focus ring left of Start after Tab"
[ "$(pixel start-page-focus 42 "$start_y")" = "$teal" ] || fail "the Start button lost its own fill"
xdotool key Return

# The dashboard: the power control turns green (" ONLINE") once server.exe runs. Its box is 0.06 W (51)
# wide, centred; read it left of the power symbol, which takes the middle 0.035 W, and above the bar of
# the received-files folder, whose icon is green too.
power_x=403
power_green() {
  shot dashboard
  run="$(column dashboard $power_x 200 450 | longest_run "$green")"
  [ -n "$run" ] && [ $((${run#* } - ${run% *})) -ge 30 ]
}
eventually 90 power_green || fail "the dashboard never showed the server on"
power_y=$(((${run% *} + ${run#* }) / 2))
echo "power control: rows ${run% *} to ${run#* }"
[ "$(server_status_code)" = 200 ] || fail "server.exe does not answer on 127.0.0.1:8000"
first_pid="$(eventually 20 stored_pid)" || true
[ -n "$first_pid" ] || fail "no server_pid stored after the start"
windows_processes | grep -qx "$first_pid server.exe" || fail "stored id $first_pid is no server.exe: $(windows_processes)"
echo "server.exe runs with the stored id $first_pid"
sleep 2 # the link connects
shot dashboard

# By keyboard, the two other tools: Tab walks the power control, the folder button and the tiles; Enter opens
# Connect a Phone, Tab reaches its back arrow and Enter goes back, to the tile; two more Tabs reach Upload
# Files For Sharing. Each screen covers the dashboard (the power control's green is gone).
covers_dashboard() { shot "$1"; [ "$(pixel "$1" $power_x "$power_y")" != "$green" ]; }
on_dashboard() { shot dashboard-back; [ "$(pixel dashboard-back $power_x "$power_y")" = "$green" ]; }
for _ in 1 2 3; do xdotool key Tab; sleep 0.3; done
xdotool key Return
eventually 10 covers_dashboard connect-phone || fail "Enter on the Connect a Phone tile opened nothing"
sleep 2 # the code comes
shot connect-phone
xdotool key Tab; sleep 0.3; xdotool key Return
eventually 10 on_dashboard || fail "Back by keyboard did not return to the dashboard"
for _ in 1 2; do xdotool key Tab; sleep 0.3; done
xdotool key Return
eventually 10 covers_dashboard send-to-phone || fail "Enter on the upload tile opened nothing"
sleep 1
shot send-to-phone
xdotool key Tab; sleep 0.3; xdotool key Return
eventually 10 on_dashboard || fail "Back by keyboard did not return to the dashboard"
click 425 100 # the picture: the mouse is in use again, and the ring goes

# The phone stand-in on loopback, and the text sync screen.
coproc phone { exec "$NORVA_NODE" "$NORVA_CONFORMANCE_DIR/phone_console.js" 8000; }
started_pids+=("$phone_PID")
phone_out=${phone[0]} phone_in=${phone[1]}
read -r -t 20 line <&"$phone_out" || fail "the phone stand-in said nothing"
[ "$line" = '{"ready":true}' ] || fail "the phone stand-in did not connect: $line"
# Waits until the phone receives "message" with exactly this text; other messages pass by.
phone_receives() {
  local want
  want="$(printf '{"message":[%s]}' "$(node -e 'process.stdout.write(JSON.stringify(process.argv[1]))' "$1")")"
  while read -r -t 20 line <&"$phone_out"; do
    echo "phone got: $line"
    [ "$line" = "$want" ] && return 0
  done
  return 1
}

# The tiles stand bottom right: Connect a Phone, Text Synchronization, Upload Files For Sharing; each box
# 0.055 W high with 10 between them, the last 30 above the bottom. The middle one's box centre:
click $((850 - 1 - 30 - 26)) $((550 - 1 - 30 - 47 - 10 - 23))
text_box_shown() {
  shot text-sync
  [ "$(pixel text-sync 425 300)" = "$grey100" ]
}
eventually 10 text_box_shown || fail "the text sync screen did not open"
click 425 250
xdotool type --delay 80 'Hi phone'
phone_receives 'Hi phone' || fail "the phone did not receive the PC's text"
echo '["Hello from the phone"]' >&"$phone_in"
sleep 1
# The phone's text replaced the field (and took the cursor away): a click below the text puts the cursor
# at its end, and what is sent next is that text with one more character.
click 425 300
xdotool type '!'
phone_receives 'Hello from the phone!' || fail "the field did not hold the phone's text"
sleep 0.5
shot text-sync

# Back to the dashboard (the back chevron in the header), then stop the server with the power control.
click $((20 + 10)) 30
sleep 1.5
click 425 "$power_y"
power_off() {
  shot dashboard-stopped
  [ "$(pixel dashboard-stopped $power_x "$power_y")" != "$green" ] &&
    [ -z "$(column dashboard-stopped $power_x 200 450 | longest_run "$green")" ]
}
eventually 60 power_off || fail "the status did not turn off after the stop"
eventually 20 port_8000_free || fail "server.exe still listens after the stop"
! windows_processes | grep -q ' server.exe$' || fail "a server.exe still runs after the stop"
! stored_pid >/dev/null || fail "server_pid is still stored after a stop by image name"
echo "stopped: no server.exe, no server_pid"

# A second start stores the new id.
click 425 "$power_y"
eventually 90 power_green || fail "the second start did not turn the status on"
second_pid="$(eventually 20 stored_pid)" || true
[ -n "$second_pid" ] && [ "$second_pid" != "$first_pid" ] || fail "second start stored '$second_pid' (first $first_pid)"
windows_processes | grep -qx "$second_pid server.exe" || fail "stored id $second_pid is no server.exe"
[ "$(server_status_code)" = 200 ] || fail "the second server.exe does not answer"
echo "second start: server.exe runs with the stored id $second_pid"
shot dashboard-restarted

echo "client end to end under wine: passed"
