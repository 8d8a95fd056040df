#!/usr/bin/env bash
# One card into two destinations: this tree's one-read job against the
# previous release's job per destination (built from BASE_REV, default the
# last commit before the one-read job, in a worktree under /var/tmp), side by
# side. Arguments go to one_read.py (see --help).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
base_rev="${BASE_REV:-7265741}"
base="/var/tmp/tarnlow-base-$base_rev"
"$here/scripts/install-deps.sh"
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" --target tarnlow-bench tarnlow-bench-card
if [ ! -x "$base/build/release/bench/tarnlow-bench" ]; then
  git -C "$here" worktree add -f "$base" "$base_rev" >/dev/null
  cmake -S "$base" --preset release >/dev/null
  cmake --build "$base/build/release" -j "$(nproc)" --target tarnlow-bench
fi
exec python3 "$here/bench/one_read.py" --bench "$here/build/release/bench/tarnlow-bench" \
  --base-bench "$base/build/release/bench/tarnlow-bench" \
  --card-program "$here/build/release/bench/tarnlow-bench-card" "$@"
