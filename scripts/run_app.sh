#!/usr/bin/env bash
# Installs what is missing, builds, and starts Norva Desktop.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install_deps.sh"
"$here/scripts/build.sh"
exec "${NORVA_BUILD_DIR:-$here/build}/bin/norva-desktop"
