#!/usr/bin/env bash
# Installs what building and testing Norva Desktop needs on Debian 12, skipping what is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-base-private-dev qt6-websockets-dev qcoro-qt6-dev xdg-utils
          libboost-dev nlohmann-json3-dev iproute2 util-linux
          clang libclang-rt-14-dev)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# The reference Socket.IO peers of the tests run on Node.js; keep a node/npm that is already there.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The pinned reference peers.
if [ ! -d "$here/tests/conformance/node_modules" ] || \
   [ "$here/tests/conformance/package-lock.json" -nt "$here/tests/conformance/node_modules/.package-lock.json" ]; then
  (cd "$here/tests/conformance" && npm ci --no-audit --no-fund)
fi
