#!/usr/bin/env bash
# The phone page's long list (tests/phone/bench_list.js) with the CPU slowed 4x: "Show more" to 1,000 rows,
# a refresh at 1,000 rows, a scroll through them; p50/p95/worst of several runs, in a network namespace of
# its own.
#   bench/phone_list.sh [runs, default 3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
server="${NORVA_BUILD_DIR:-$here/build}/bin/server.exe"
[ -x "$server" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
exec unshare --net sh -c 'ip link set lo up; exec node "$1" "$2" "$3"' sh "$here/tests/phone/bench_list.js" "$server" "${1:-3}"
