#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Tarnlow's
# window from the current working folder (its "logs" folder is created
# there). Without a display, use the console program instead:
#   build/release/src/app/tarnlow-console
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)"
exec "$here/build/release/src/app/tarnlow"
