#!/bin/sh
# Ends the run's wine prefix: every process wine still runs in it (servers started detached included), then
# its wine server. Fails when something of the prefix is still running afterwards.
wineserver="$1"
prefix="$2"
WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null
WINEPREFIX="$prefix" "$wineserver" -w
# A wine server of this prefix answers -k only while it runs: none must be left.
if WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null; then
  echo "a wine server of $prefix was still running" >&2
  exit 1
fi
echo "wine prefix $prefix ended"
