#!/usr/bin/env bash
# Configures and builds everything into build/ (two parallel jobs: the server's Beast code is heavy).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVA_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${NORVA_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j "${NORVA_JOBS:-2}"
