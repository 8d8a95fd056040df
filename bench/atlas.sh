#!/usr/bin/env bash
# Builds a release build and runs the Atlas's benchmark: a cold scan against
# the exiv2 command line, a warm scan against find, plotting 20,000 entries
# and painting 1,000 markers. Arguments go to tarnlow-atlas-bench
# (--rounds N, --cold N, --warm N).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow-atlas-bench
exec "$here/build/release/bench/tarnlow-atlas-bench" "$@"
