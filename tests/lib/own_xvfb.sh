# Sourced by the shell tests that show a window. own_xvfb FOLDER starts an Xvfb of the test's own on a free
# display (Xvfb picks it and tells it once it is ready) and sets xvfb_pid and display (":N"); it ends the
# test through the caller's `fail` when Xvfb does not start. FOLDER is the test's scratch folder.
own_xvfb() {
  exec 5>"$1/display"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || fail "Xvfb did not start"
  display=":$(head -n1 "$1/display")"
}
