#!/usr/bin/env bash
# Builds a release build and runs the Reports page's benchmark: one page
# rendered at 1,200 px against mutool draw, and refreshing a folder of
# 5,000 reports. Arguments go to tarnlow-reports-bench (--rounds N,
# --reports N, --keep DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow-reports-bench
exec "$here/build/release/bench/tarnlow-reports-bench" "$@"
