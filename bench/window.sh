#!/usr/bin/env bash
# Builds a release build and runs the window's benchmarks; arguments go to
# window_bench.py (see --help), e.g. --runs 20 --only startup.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
for arg in "$@"; do
  case "$arg" in
    -h|--help) exec python3 "$here/bench/window_bench.py" --help ;;
  esac
done
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow tarnlow-bare-window tarnlow-window-flood
exec python3 "$here/bench/window_bench.py" --build "$here/build/release" "$@"
