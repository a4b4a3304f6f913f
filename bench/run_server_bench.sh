#!/usr/bin/env bash
# Companion server benchmark: Socket.IO relay with 50 clients, server.exe against the reference node
# socket.io server (same relay), and GET /get_files with 100,000 offered paths. Prints figures only.
#
#   bench/run_server_bench.sh [BUILD_DIR] [bench options...]     (BUILD_DIR defaults to ./build)
# Needs the target `server` built in BUILD_DIR and `npm ci` done in tests/conformance.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
server="$build/bin/server.exe"
[[ -x "$server" ]] || { echo "missing $server (ninja -C $build server)" >&2; exit 1; }
exec node "$root/bench/server_relay.js" --server "$server" "$@"
