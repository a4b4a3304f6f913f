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
shape=""
if [ -n "$rate" ]; then
  # Wi-Fi-sized packets at the given rate (this kernel has no netem, so no added delay).
  shape="ip link set lo mtu 1500 && tc qdisc add dev lo root tbf rate $rate burst 64kb latency 100ms &&"
  echo "link: loopback limited to $rate, 1500-byte packets"
else
  echo "link: loopback as it is"
fi
exec unshare --net sh -c "ip link set lo up && $shape exec node '$here/tests/phone/bench_page.js' '$server' '$mib'"
