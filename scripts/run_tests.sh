#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install_deps.sh"
# The test build also checks the product's Windows code: server.exe and the client cross-built for Windows
# (the client against ../shared/toolchains/qt6-mingw-6.4.2.tar.xz) and run under wine64 (ctest -L windows).
"$here/scripts/build.sh" -DNORVA_WINDOWS_CHECKS=ON
cd "${NORVA_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j "${NORVA_JOBS:-2}" "$@"
