#!/usr/bin/env bash
# Builds a release build and runs the benchmark suite; arguments go to
# bench.py (see --help), e.g. --ingest-mb 512 --runs 5 --only ingest,hash.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
for arg in "$@"; do
  case "$arg" in
    -h|--help) exec python3 "$here/bench/bench.py" --help ;;
  esac
done
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow-bench
exec python3 "$here/bench/bench.py" --bench "$here/build/release/bench/tarnlow-bench" "$@"
