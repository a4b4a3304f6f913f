#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install_deps.sh"
"$here/scripts/build.sh"
cd "${NORVA_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j "${NORVA_JOBS:-2}" "$@"
