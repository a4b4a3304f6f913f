#!/usr/bin/env bash
# Installs what is missing, builds, and starts Norva Desktop.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install_deps.sh"
# The Windows checks are the test build's business (scripts/run_tests.sh).
"$here/scripts/build.sh" -DNORVA_WINDOWS_CHECKS=OFF
exec "${NORVA_BUILD_DIR:-$here/build}/bin/norva-desktop"
