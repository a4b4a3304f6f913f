#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install_deps.sh"
# The test build also checks the product's Windows code: server.exe cross-built and tested under wine64,
# and the client's sources compiled for Windows.
"$here/scripts/build.sh" -DNORVA_WINDOWS_CHECKS=ON
cd "${NORVA_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j "${NORVA_JOBS:-2}" "$@"
