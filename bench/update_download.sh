#!/usr/bin/env bash
# Builds a release build and runs the update download's benchmark: 256 MiB
# over loopback HTTPS by Tarnlow's download and by curl, side by side.
# Arguments go to tarnlow-update-download-bench (--rounds N, --mib N).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow-update-download-bench
exec "$here/build/release/bench/tarnlow-update-download-bench" "$@"
