#!/bin/sh
# Ends the run's wine prefix: every process wine still runs in it (servers started detached included), then
# its wine server. Fails when something of the prefix is still running afterwards.
# The tests with windows of their own have prefixes beside it (<prefix>-<test>), which they end themselves;
# whatever a failed test left there ends here too.
wineserver="$1"
prefix="$2"
status=0
for one in "$prefix" "$prefix"-*; do
  [ -d "$one" ] || continue
  WINEPREFIX="$one" "$wineserver" -k 2>/dev/null
  WINEPREFIX="$one" "$wineserver" -w
  # A wine server of this prefix answers -k only while it runs: none must be left.
  if WINEPREFIX="$one" "$wineserver" -k 2>/dev/null; then
    echo "a wine server of $one was still running" >&2
    status=1
  fi
  echo "wine prefix $one ended"
done
exit $status
