#!/usr/bin/env bash
# Builds a release build and runs the hostile-files benchmark: the window's
# longest stall and peak memory while files built to hurt it are opened,
# beside the well-formed file of each kind. Arguments go to
# tarnlow-hostile-bench (--places N).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow-hostile-bench
exec "$here/build/release/bench/tarnlow-hostile-bench" "$@"
