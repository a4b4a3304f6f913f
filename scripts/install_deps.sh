#!/usr/bin/env bash
# Installs what building and testing Norva Desktop needs on Debian 12, skipping what is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-base-private-dev qt6-websockets-dev qcoro-qt6-dev xdg-utils
          libboost-dev nlohmann-json3-dev zlib1g-dev libssl-dev iproute2 util-linux
          clang libclang-rt-14-dev
          libqrencode-dev zbar-tools chromium webkit2gtk-driver firefox-esr
          python3 unzip p7zip-full libarchive-tools
          g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
          dpkg-dev xvfb xdotool imagemagick curl nsis
          at-spi2-core python3-pyatspi dbus-x11 trayer python3-pefile)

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

# The pinned Node packages of the tests: the reference Socket.IO peers, and the browser driver of the
# phone page's tests (playwright-core, which drives the installed chromium, and puppeteer-core, which drives
# the installed Firefox ESR; neither downloads a browser).
for dir in "$here/tests/conformance" "$here/tests/phone"; do
  [ -f "$dir/package-lock.json" ] || continue
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
