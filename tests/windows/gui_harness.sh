# Shared by the tests that drive the Windows client under wine on a private X display (sourced, bash).
# Needs: NORVA_WINE64, WINEPREFIX; sets DISPLAY. Every process it starts is ended by its own id on exit,
# and the wine prefix of its own (use_private_prefix) with everything it runs.

started_pids=()
artifacts="${artifacts:?artifacts folder not set}"
mkdir -p "$artifacts"

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/failure-$(date +%H%M%S).png" 2>/dev/null
  exit 1
}

end_started() {
  local pid
  if [ -n "${private_prefix:-}" ]; then
    WINEPREFIX="$private_prefix" "$wineserver" -k 2>/dev/null || true
    WINEPREFIX="$private_prefix" "$wineserver" -w || true
  fi
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}

# One private display, no window manager: the number Xvfb picked comes back on a pipe. 1024 x 768: the
# monitor wine's desktop reports when its prefix was made without a display, so X and Windows agree.
start_display() {
  local numberfile="$artifacts/display-number"
  rm -f "$numberfile"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$numberfile" >/dev/null 2>&1 &
  started_pids+=($!)
  local i
  for i in $(seq 100); do
    [ -s "$numberfile" ] && break
    sleep 0.1
  done
  [ -s "$numberfile" ] || fail "Xvfb gave no display number"
  export DISPLAY=":$(tr -d '\n' <"$numberfile")"
}

# A wine prefix for this test alone, made with its display: wine's desktop (explorer.exe) belongs to the
# prefix's wine server and draws on the display it was started with, so a test with windows of its own
# never shares it with another test's display, and ends it with everything it runs.
use_private_prefix() {
  export WINEPREFIX="$WINEPREFIX-$1"
  wineserver="$(dirname "$NORVA_WINE64")/wineserver"
  private_prefix="$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$NORVA_WINE64" wineboot -i >"$artifacts/wineboot-$1.log" 2>&1 || fail "wineboot failed in $WINEPREFIX"
}

wine_run() {
  "$NORVA_WINE64" "$@"
}

# Waits until the window titled exactly NorvaBox is visible; sets window, win_x, win_y, win_w, win_h.
find_window() {
  window="$(timeout "${1:-120}" xdotool search --sync --onlyvisible --name '^NorvaBox$' | head -n1)" ||
    fail "no visible window titled NorvaBox"
  local X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
  # No window manager gives it the keyboard: without it the first click only activates the window.
  xdotool windowfocus --sync "$window"
}

shot() {
  import -window root "$artifacts/$1.png" || fail "no screenshot $1"
}

# The colour (RRGGBB) of one pixel of a screenshot, at window coordinates.
pixel() {
  convert "$artifacts/$1.png" -format "%[hex:u.p{$((win_x + $2)),$((win_y + $3))}]" info:- | cut -c1-6
}

# "<y> <RRGGBB>" for each pixel of the column x (window coordinates) from y0 to y1 (excluded).
column() {
  convert "$artifacts/$1.png" -crop "1x$(($4 - $3))+$((win_x + $2))+$((win_y + $3))" +repage -depth 8 txt:- |
    sed -n 's/^0,\([0-9]*\):.*#\([0-9A-Fa-f]\{6\}\).*/\1 \2/p' | awk -v y0="$3" '{ print $1 + y0, toupper($2) }'
}

# "<x> <RRGGBB>" for the row y from x0 to x1 (excluded).
row() {
  convert "$artifacts/$1.png" -crop "$(($4 - $3))x1+$((win_x + $3))+$((win_y + $2))" +repage -depth 8 txt:- |
    sed -n 's/^\([0-9]*\),0:.*#\([0-9A-Fa-f]\{6\}\).*/\1 \2/p' | awk -v x0="$3" '{ print $1 + x0, toupper($2) }'
}

# The longest run of one colour in such a list: "<first> <last>" (nothing when absent).
longest_run() {
  awk -v c="$1" '
    $2 == c { if (start < 0 || $1 != last + 1) start = $1; last = $1; if (last - start > best) { best = last - start; b0 = start; b1 = last } ; next }
    { start = -1 }
    BEGIN { start = -1; best = -1 }
    END { if (best >= 0) print b0, b1 }'
}

# The same for pixels whose colour meets an awk condition on r, g and b (0-255), for colours drawn with
# shades or opacity: longest_run_where 'r > 150 && g < 90 && b < 90'.
longest_run_where() {
  awk '
    function hex(h) { return index("0123456789ABCDEF", substr(h, 1, 1)) * 16 + index("0123456789ABCDEF", substr(h, 2, 1)) - 17 }
    BEGIN { start = -1; best = -1 }
    { r = hex(substr($2, 1, 2)); g = hex(substr($2, 3, 2)); b = hex(substr($2, 5, 2)) }
    '"$1"' { if (start < 0 || $1 != last + 1) start = $1; last = $1; if (last - start > best) { best = last - start; b0 = start; b1 = last }; next }
    { start = -1 }
    END { if (best >= 0) print b0, b1 }'
}

click() {
  xdotool windowfocus --sync "$window" mousemove --sync $((win_x + $1)) $((win_y + $2)) click 1
}

# Retries a check (a command) every half second for up to $1 seconds.
eventually() {
  local limit="$1"
  shift
  local i
  for i in $(seq $((limit * 2))); do
    "$@" && return 0
    sleep 0.5
  done
  "$@"
}

# For `trap finish_gui_test EXIT`: the server.exe copies started in this prefix go (the prefix's own
# cleanup ends whatever else is left), then every program the script started; the script's status stays.
finish_gui_test() {
  local status=$?
  wine_run taskkill /IM server.exe /F >/dev/null 2>&1 || true
  end_started
  exit "$status"
}
