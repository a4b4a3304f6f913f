#!/usr/bin/env bash
# The phone page's benchmark (tests/phone/bench_page.js) in a network namespace of its own, on its loopback
# as it is, or limited to a phone's Wi-Fi rate when one is given (a token bucket on that loopback only:
# nothing else on the machine is slowed, and nothing leaves the namespace).
#   bench/phone_page.sh [MiB, default 256] [rate, e.g. 300mbit]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mib="${1:-256}"
rate="${2:-}"
server="${NORVA_BUILD_DIR:-$here/build}/bin/server.exe"
[ -x "$server" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl (apt-get install curl)" >&2; exit 1; }
if [ -n "$rate" ]; then
  echo "link: loopback limited to $rate, 1500-byte packets"
else
  echo "link: loopback as it is"
fi
# The values travel as arguments, never as part of the command text.
exec unshare --net sh -c '
  set -e
  ip link set lo up
  if [ -n "$1" ]; then
    # Wi-Fi-sized packets at the given rate (this kernel has no netem, so no added delay).
    ip link set lo mtu 1500
    tc qdisc add dev lo root tbf rate "$1" burst 64kb latency 100ms
  fi
  exec node "$2" "$3" "$4"' sh "$rate" "$here/tests/phone/bench_page.js" "$server" "$mib"
