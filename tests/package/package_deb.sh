#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a scratch root, checks what it holds, and
# starts the unpacked norva-desktop under Xvfb until its window shows.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
app_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
deb="$(ls "$scratch"/out/norva-desktop_*.deb)"
echo "package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/lib/norva-desktop/norva-desktop usr/lib/norva-desktop/server.exe; do
  [ -x "$root/$f" ] || fail "missing program $f"
done
module="$root/usr/lib/norva-desktop/norva-dashboard.so"
program="$root/usr/lib/norva-desktop/norva-desktop"
[ -f "$module" ] || fail "missing the dashboard module"
# The program starts without the network stack; the module brings it.
if readelf -d "$program" | grep -Eq 'NEEDED.*(libQt6Network|libQt6WebSockets|libQCoro6)'; then
  fail "the program links the network stack itself: $(readelf -d "$program" | grep NEEDED)"
fi
# Every symbol the module leaves to the program (the shell it shares with the start page) is one the
# program exports: what its own libraries do not have, `ldd -r` lists as undefined.
needed="$(ldd -r "$module" 2>&1 | sed -n 's/^undefined symbol: \([^[:space:]]*\).*/\1/p' | sort -u)"
[ -n "$needed" ] || fail "ldd -r lists nothing the module takes from the program"
missing="$(comm -23 <(printf '%s\n' "$needed") <(nm -D --defined-only "$program" | awk '{ print $3 }' | sort -u))"
[ -z "$missing" ] || fail "the module needs what the program does not export: $missing"
echo "the module takes $(wc -l <<<"$needed") symbols from the program, all exported"
[ "$(readlink "$root/usr/bin/norva-desktop")" = "../lib/norva-desktop/norva-desktop" ] || fail "no norva-desktop command"
[ -f "$root/usr/share/applications/norva-desktop.desktop" ] || fail "no desktop entry"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/norva-desktop.svg" ] || fail "no icon"
grep -qx "Exec=norva-desktop" "$root/usr/share/applications/norva-desktop.desktop" || fail "desktop entry runs something else"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
for lib in libqt6widgets6 libqt6network6 libqt6websockets6 libqrencode4 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
"$root/usr/lib/norva-desktop/server.exe" --help | grep -q "usage: server.exe" || fail "server.exe does not run"

# The unpacked command, through its link, under a display of its own.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/own_xvfb.sh"
own_xvfb "$scratch"
mkdir -p "$scratch/home"
HOME="$scratch/home" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$root/usr/bin/norva-desktop" >"$scratch/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 150); do
  if DISPLAY="$display" xdotool search --onlyvisible --name '^NorvaBox$' >/dev/null 2>&1; then
    echo "PASS: the packaged norva-desktop shows its window"
    exit 0
  fi
  kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/app.log"; fail "norva-desktop ended"; }
  sleep 0.2
done
cat "$scratch/app.log"
fail "no window within 30 s"
