#!/usr/bin/env bash
# Messages per second and round-trip latency of the client link against the reference Socket.IO server
# (npm socket.io@4, echoing the event "echo"). Prints figures only; no thresholds.
#
#   bench/run_client_bench.sh [BUILD_DIR] [bench options...]     (BUILD_DIR defaults to ./build)
# Needs the target bench_client_link built in BUILD_DIR and `npm ci` done in tests/conformance.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
bench="$build/bin/bench_client_link"
[[ -x "$bench" ]] || { echo "missing $bench (ninja -C $build bench_client_link)" >&2; exit 1; }

coproc SERVER { exec node "$root/tests/conformance/client/reference_server.js" --port 0 --no-report-events; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
read -r -t 15 listening <&"${SERVER[0]}"
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$listening")"
[[ -n "$port" ]] || { echo "reference server did not start: $listening" >&2; exit 1; }

"$bench" --url "http://127.0.0.1:$port" "$@"
