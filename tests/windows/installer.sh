#!/usr/bin/env bash
# The NSIS installer as Windows users run it, under wine64 in a prefix of its own: built (cpack -G NSIS, a
# 64-bit installer), run silently (/S); then the program folder (the client, server.exe beside it, Qt and the
# MinGW runtime), the Start-menu shortcut, the uninstall entry of the 64-bit registry view, the firewall rule
# it asked netsh for (a stand-in that records its command line), the installed app reaching the dashboard
# with the server.exe beside it; and the silent uninstall, which removes all of that but never the received
# folder. Usage: installer.sh <Windows build folder of the client> <folder of netsh.exe> <artifacts>
# Needs NORVA_WINE64, WINEPREFIX.
set -euo pipefail
build="$1"
tools="$2"
artifacts="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/gui_harness.sh"

trap finish_gui_test EXIT

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Norva Desktop'

cd "$build"
rm -f norva-desktop-*-win64.exe
cpack -G NSIS >"$artifacts/cpack-nsis.log" 2>&1 || { tail -40 "$artifacts/cpack-nsis.log"; fail "cpack -G NSIS failed"; }
installer="$(ls "$build"/norva-desktop-*-win64.exe)"
echo "installer: $installer ($(stat -c %s "$installer") bytes)"
# A 64-bit program: the PE32+ optional header (magic 0x20b) and the x86-64 machine (0x8664).
pe="$(od -An -tu4 -j60 -N4 "$installer" | tr -d ' ')"
[ "$(od -An -tx2 -j$((pe + 4)) -N2 "$installer" | tr -d ' ')" = 8664 ] || fail "the installer is not an x86-64 program"
[ "$(od -An -tx2 -j$((pe + 24)) -N2 "$installer" | tr -d ' ')" = 020b ] || fail "the installer is not PE32+"

run="$artifacts/installer-run"
rm -rf "$run"
mkdir -p "$run"
cp "$installer" "$run/setup.exe"

start_display
# A fresh prefix: no earlier run's installation, registry or recorded calls.
rm -rf "$WINEPREFIX-installer"
use_private_prefix installer
drive_c="$WINEPREFIX/drive_c"
# The prefix's netsh (wine's does not keep rules) is the stand-in that records how it was called.
cp "$tools/netsh.exe" "$drive_c/windows/system32/netsh.exe"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}netsh.exe=n"
calls="$drive_c/windows/system32/netsh-calls.txt"
folder="$drive_c/Program Files/Norva Desktop"
user_profile="$(wine_run cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')"
received="$drive_c/users/$(basename "${user_profile//\\//}")/Desktop/Norvadrop Received"

# 1. The silent install.
(cd "$run" && wine_run setup.exe /S) >"$artifacts/installer-console.txt" 2>&1 || fail "the silent install failed"
eventually 60 test -f "$folder/Uninstall.exe" || fail "nothing installed in $folder"
for file in norva-desktop.exe server.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6WebSockets.dll \
            libQCoro6Core.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll; do
  [ -f "$folder/$file" ] || fail "the program folder lacks $file"
done
[ ! -e "$folder/bin" ] || fail "the program folder has a bin folder: the programs belong at its top"
shortcut="$(find "$drive_c" -name 'Norva Desktop.lnk' -path '*Start Menu*' | head -n1)"
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
echo "shortcut: ${shortcut#$drive_c/}"
# The shortcut points at the installed client.
{ strings -el "$shortcut"; strings "$shortcut"; } | grep -qiE 'Program Files[\\/]Norva Desktop[\\/]norva-desktop\.exe' ||
  fail "the shortcut does not start the installed client"

# The uninstall entry, in the 64-bit view (wine64's reg reads it).
entry="$(wine_run reg query "$uninstall_key" 2>/dev/null | tr -d '\r')"
echo "$entry" >"$artifacts/uninstall-entry.txt"
value() { echo "$entry" | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
[ "$(value DisplayName)" = "Norva Desktop" ] || fail "DisplayName is '$(value DisplayName)'"
[ -n "$(value DisplayVersion)" ] || fail "no DisplayVersion"
[ "$(value Publisher)" = "Tamsel Technologies" ] || fail "Publisher is '$(value Publisher)'"
[ "$(value DisplayIcon)" = 'C:\Program Files\Norva Desktop\norva-desktop.exe' ] ||
  fail "DisplayIcon is '$(value DisplayIcon)', not the installed program"
value UninstallString | grep -q 'Uninstall.exe' || fail "UninstallString is '$(value UninstallString)'"
size="$(value EstimatedSize)"
[ -n "$size" ] && [ $((size)) -gt 10000 ] || fail "EstimatedSize is '$size' (KiB expected, the folder is tens of MB)"
echo "uninstall entry: $(value DisplayName) $(value DisplayVersion), $(value Publisher), $((size)) KiB"
# None in the 32-bit view, where a 32-bit installer would have put it.
! wine_run reg query "$uninstall_key" /reg:32 >/dev/null 2>&1 || fail "an uninstall entry in the 32-bit view"

# The firewall rule for the installed server.exe, on private networks.
grep -q 'advfirewall firewall add rule' "$calls" 2>/dev/null || fail "netsh was not asked for a rule"
grep 'add rule' "$calls" | grep -q 'program="C:\\Program Files\\Norva Desktop\\server.exe"' ||
  fail "the rule is not for the installed server.exe: $(cat "$calls")"
grep 'add rule' "$calls" | grep -q 'profile=private' || fail "the rule is not for private networks"
echo "firewall: $(grep 'add rule' "$calls" | tr -d '\r')"

# 2. The installed app, started as its shortcut does, reaches the dashboard with server.exe from beside it.
# (An English Windows ipconfig report, from ipconfig.bat in its working folder, which cmd.exe finds first.)
work="$artifacts/installer-work"
rm -rf "$work"
mkdir -p "$work"
printf '%s\r\n' '@echo off' 'echo.' 'echo Windows IP Configuration' 'echo.' 'echo.' \
  'echo Ethernet adapter Ethernet:' 'echo.' \
  'echo    IPv4 Address. . . . . . . . . . . : 192.168.1.23' \
  'echo    Subnet Mask . . . . . . . . . . . : 255.255.255.0' \
  'echo    Default Gateway . . . . . . . . . : 192.168.1.1' >"$work/ipconfig.bat"
port_8000_free() { ! (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; }
eventually 60 port_8000_free || fail "port 8000 stays in use: another server.exe runs on this machine"
(cd "$work" && exec "$NORVA_WINE64" "$folder/norva-desktop.exe" >"$artifacts/installed-console.txt" 2>&1) &
started_pids+=($!)
find_window 120
# Keys once the start page is drawn (the teal Start button in the left column).
start_drawn() { shot installed-start; [ -n "$(column installed-start 240 40 540 | longest_run 009688)" ]; }
eventually 30 start_drawn || fail "the installed app drew no start page"
xdotool key Tab Tab Tab Return # Start, by keyboard
launched() { grep -q 'Server started with PID' "$artifacts/installed-console.txt"; }
eventually 60 launched || fail "the installed app started no server: $(cat "$artifacts/installed-console.txt")"
grep -qE 'Production server found at: C:\\Program Files\\Norva Desktop[\\/]server\.exe' "$artifacts/installed-console.txt" ||
  fail "the server was not the one beside the installed client: $(grep -i server "$artifacts/installed-console.txt")"
shot installed-dashboard

# Another program's server.exe, elsewhere (a copy on port 8123): the installer must leave it running.
decoy="$run/decoy"
mkdir -p "$decoy/received" "$decoy/config"
cp "$folder/server.exe" "$decoy/server.exe"
"$NORVA_WINE64" "$decoy/server.exe" --port 8123 --received "Z:${decoy//\//\\}\\received" \
  --config "Z:${decoy//\//\\}\\config" >"$artifacts/decoy-console.txt" 2>&1 &
started_pids+=($!)
decoy_answers() { [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:8123/ || true)" != 000 ]; }
eventually 60 decoy_answers || fail "the other server.exe does not answer"
# The installed programs that run, as the system lists their images.
# (Started from here they show under their Linux path, started by the client under their Windows one.)
installed_running() { ps -eo args | grep -E 'Program Files[\\/]Norva Desktop[\\/]' | grep -v grep || true; }
none_running() { [ -z "$(installed_running)" ]; }
[ -n "$(installed_running)" ] || fail "the installed app does not run"

# 3. An upgrade, while the installed app and its server.exe run: the same installer under a newer version,
# run silently over the installed one. It ends them (only them) first; one entry, the newer version in it;
# the settings ("server_pid") and the received folder stay.
settings_key='HKEY_CURRENT_USER\Software\Tamsel Technologies\Norva Desktop Client'
has_server_pid() {
  rm -f "$artifacts/settings-upgrade.reg"
  wine_run regedit /E "Z:${artifacts//\//\\}\\settings-upgrade.reg" "$settings_key" >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$artifacts/settings-upgrade.reg" 2>/dev/null | grep -q '^"server_pid"='
}
has_server_pid || fail "the app stored no server_pid"
mkdir -p "$received"
echo "the phone's photo" >"$received/IMG_0042.jpg"
rm -f norva-desktop-*-win64.exe
cpack -G NSIS -D CPACK_PACKAGE_VERSION=9.9.9 -D CPACK_PACKAGE_FILE_NAME=norva-desktop-9.9.9-win64 \
  >"$artifacts/cpack-nsis-upgrade.log" 2>&1 || { tail -20 "$artifacts/cpack-nsis-upgrade.log"; fail "the newer installer failed"; }
cp norva-desktop-9.9.9-win64.exe "$run/setup-newer.exe"
rm -f norva-desktop-9.9.9-win64.exe
(cd "$run" && wine_run setup-newer.exe /S) >"$artifacts/upgrade-console.txt" 2>&1 || fail "the upgrade failed"
upgraded() { wine_run reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q '9\.9\.9'; }
eventually 60 upgraded || fail "the entry does not name the newer version"
eventually 30 none_running || fail "the upgrade left the installed programs running: $(installed_running)"
decoy_answers || fail "the upgrade ended another program's server.exe"
[ "$(wine_run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | tr -d '\r' |
     grep -c 'Norva Desktop')" -eq 1 ] || fail "more than one uninstall entry after the upgrade"
[ -f "$folder/norva-desktop.exe" ] && [ -f "$folder/server.exe" ] || fail "the upgrade left no program"
has_server_pid || fail "the upgrade lost server_pid"
[ -f "$received/IMG_0042.jpg" ] || fail "the upgrade touched the received folder"
# Each install deletes a rule of the same name first (a reinstall adds no second one); the old version's
# uninstall deletes it too.
[ "$(grep -c 'add rule' "$calls")" -eq 2 ] && [ "$(grep -c 'delete rule' "$calls")" -eq 3 ] ||
  fail "the upgrade did not renew the firewall rule: $(cat "$calls")"
echo "upgrade: one entry, $(wine_run reg query "$uninstall_key" /v DisplayVersion | tr -d '\r' | awk '/DisplayVersion/ { print $3 }'), settings and received files kept"

# 4. The silent uninstall, while the app runs again, ends it and leaves the user's received files alone.
(cd "$work" && exec "$NORVA_WINE64" "$folder/norva-desktop.exe" >"$artifacts/installed-console-2.txt" 2>&1) &
started_pids+=($!)
find_window 120
eventually 30 start_drawn || fail "the upgraded app drew no start page"
xdotool key Tab Tab Tab Return
launched_again() { grep -q 'Server started with PID' "$artifacts/installed-console-2.txt"; }
eventually 60 launched_again || fail "the upgraded app started no server"
[ "$(installed_running | wc -l)" -ge 2 ] || fail "the upgraded app and its server do not both run: $(installed_running)"
(cd "$run" && wine_run "$folder/Uninstall.exe" /S) >"$artifacts/uninstall-console.txt" 2>&1 || fail "the uninstall failed"
gone() { [ ! -e "$folder" ]; }
eventually 60 gone || fail "the program folder stays: $(ls -A "$folder")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut stays"
! wine_run reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry stays"
[ -f "$received/IMG_0042.jpg" ] || fail "the uninstall touched the received folder"
eventually 30 none_running || fail "the uninstall left the installed programs running: $(installed_running)"
decoy_answers || fail "the uninstall ended another program's server.exe"
[ "$(grep -c 'delete rule' "$calls")" -eq 4 ] || fail "the uninstall left the firewall rule"
echo "firewall: $(grep 'delete rule' "$calls" | tail -n1 | tr -d '\r')"
# Without netsh at all (a Windows without the firewall's tools) the install still completes.
rm -f "$drive_c/windows/system32/netsh.exe"
(cd "$run" && wine_run setup.exe /S) >>"$artifacts/installer-console.txt" 2>&1 || fail "the install failed without netsh"
eventually 60 test -f "$folder/Uninstall.exe" || fail "nothing installed without netsh"
(cd "$run" && wine_run "$folder/Uninstall.exe" /S) >>"$artifacts/uninstall-console.txt" 2>&1 || fail "the uninstall failed"
eventually 60 gone || fail "the program folder stays after the second uninstall"
echo "installer under wine: passed"
